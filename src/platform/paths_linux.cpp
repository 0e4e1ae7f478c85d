/*
 * Finds the user's and the program's folders, and makes a directory private to its owner. The
 * lookups start from the environment or a system record and mostly fall back on a fixed place,
 * often below the home directory; Downloads and Desktop also go through the text of
 * user-dirs.dirs. They return a path without testing that the folder exists, whereas
 * ensure_private_dir creates and checks one. Nothing is cached, so a change of the environment
 * shows in the next call.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"

#include "platform/paths.h"

namespace ardyx::platform {

std::string temp_dir() {
  const char* value = std::getenv("TMPDIR");
  if (value != nullptr && *value != '\0') return value;
  return "/tmp";
}

std::optional<std::string> executable_dir() {
  std::string buffer(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long target silently and adds no closing zero, so a result that fills the
  // buffer may be incomplete and counts as a failure.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  auto slash = buffer.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // For "/init" the slash is at 0, and cutting there would leave an empty text instead of the
  // root. For "/usr/bin/ardyx" it is at 8, which leaves "/usr/bin".
  if (slash == 0) return std::string("/");
  buffer.resize(slash);
  return buffer;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string join(const std::string& dir, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  // An empty `dir` must not add a separator, which would turn the relative "a" into "/a". An empty
  // `name` leaves the separator at the end: "/x" gives "/x/".
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + '/' + name;
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string parent_dir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at the end counts as the last separator: "/a/b/" gives "/a/b" here and an empty text
  // in base_name.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> home_dir() {
  const char* value = std::getenv("HOME");
  if (value != nullptr && *value != '\0') return std::string(value);
  std::vector<char> buffer(16384);
  struct passwd record;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &record, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  // pw_dir points into `buffer`, so the text is copied before the buffer goes. A HOME that is set
  // is returned above even when it is relative; callers that need an absolute path must test for
  // it.
  return std::string(found->pw_dir);
}

namespace {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::optional<std::string> config_home() {
  const char* value = std::getenv("XDG_CONFIG_HOME");
  if (value != nullptr && value[0] == '/') return std::string(value);
  std::optional<std::string> home = home_dir();
  if (!home) return std::nullopt;
  return join(*home, ".config");
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The carriage return is trimmed at the end only, for lines that end in CR LF.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<std::string> user_dir(std::string_view key, const char* fallback) {
  std::optional<std::string> home = home_dir();
  if (!home) return std::nullopt;
  std::optional<std::string> folder;
  if (std::optional<std::string> config = config_home()) {
    std::string text;
    // A file that cannot be read and a file without a usable entry both leave `folder` empty and
    // lead to the fallback.
    if (read_file(join(*config, "user-dirs.dirs"), text)) folder = parse_user_dir(text, key, *home);
  }
  if (!folder) return join(*home, fallback);
  // The tool that writes the file turns a folder off by naming the home directory itself.
  std::string_view f = *folder;
  std::string_view h = *home;
  while (f.size() > 1 && f.back() == '/') f.remove_suffix(1);
  while (h.size() > 1 && h.back() == '/') h.remove_suffix(1);
  // Compared without slashes at the end, so an entry "$HOME/" also turns the folder off. Only the
  // views were shortened; the folder is returned as it was written.
  if (f == h) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<std::string> parse_user_dir(std::string_view text, std::string_view key,
                                          const std::string& home) {
  const std::string name = "XDG_" + std::string(key) + "_DIR";
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, eol));
    // The line is taken off before any test, so each `continue` below goes on with the next one.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.starts_with(name)) continue;
    line = trim_blanks(line.substr(name.size()));
    if (!line.starts_with('=')) continue;
    line = trim_blanks(line.substr(1));
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);
    std::string value;
    if (line.starts_with("$HOME")) {
      line.remove_prefix(5);
      // $HOME must be the whole first part: "$HOME/x" and "$HOME" pass, "$HOMEX/x" does not.
      if (!line.empty() && line.front() != '/' && line.front() != '"') continue;
      value = home;
    } else if (!line.starts_with('/')) {
      continue;
    }
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // With the home "/home/a", the entry "$HOME/a\"b" gives /home/a/a"b: the escaped quote joins
      // the value and does not end it.
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    // A line without its closing quote is dropped, and a value found earlier stays. A later good
    // line replaces it, so the last one counts.
    if (!closed || value.empty()) continue;
    found = std::move(value);
  }
  return found;
}

std::optional<std::string> autostart_dir() {
  std::optional<std::string> config = config_home();
  if (!config) return std::nullopt;
  return join(*config, "autostart");
}

std::optional<std::string> downloads_dir() { return user_dir("DOWNLOAD", "Downloads"); }
std::optional<std::string> desktop_dir() { return user_dir("DESKTOP", "Desktop"); }

}  // namespace ardyx::platform

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstring>

namespace ardyx::platform {
namespace {

// mkdir -p for the parents of a directory; the last component is left to the caller.
void make_parents(const std::string& path) {
  // Starts at 1 to pass over the root: "/a/b/c" makes "/a" and then "/a/b". Those that exist
  // already fail harmlessly.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string part = path.substr(0, i);
    ::mkdir(part.c_str(), 0700);  // failures show up when the directory itself is checked
  }
}

}  // namespace

Error ensure_private_dir(const std::string& path) {
  make_parents(path);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Error::from_errno(errno);
  // Opened without following a link, then checked through the descriptor, so that what is
  // checked is what was opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    struct stat st;
    // The failed open does not reliably tell a link from a plain file, so lstat is asked, only to
    // choose the error returned. `err` was saved first because lstat may change errno.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Error(ErrorCode::kIsLink);
    if (err == ENOTDIR) return Error(ErrorCode::kNotDirectory);
    return Error::from_errno(err);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Error::from_errno(err);
  }
  Error problem;
  // The owner is tested before the mode, so fchmod is tried only on the user's own directory. The
  // mask 07777 takes in the set-id and sticky bits: 0755 and 02700 are both set to 0700.
  if (!S_ISDIR(st.st_mode)) {
    problem = Error(ErrorCode::kNotDirectory);
  } else if (st.st_uid != ::geteuid()) {
    problem = Error(ErrorCode::kOtherOwner);
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    const int err = errno;
    problem = Error(ErrorCode::kNotPrivate, ErrorSystem::kPosix, err, std::strerror(err));
  }
  ::close(fd);
  return problem;
}

std::optional<std::string> data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  std::string home;
  // Stricter than home_dir: a relative HOME is passed over here and the account's record is used
  // instead.
  if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') {
    home = value;
  } else {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      return std::nullopt;
    }
    home = found->pw_dir;
  }
  return join(home, ".local/share");
}

std::optional<std::string> state_dir() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return join(xdg, "ardyx");
  const std::optional<std::string> home = home_dir();
  // home_dir may return a relative HOME, which would make the folder depend on the working
  // directory.
  if (!home || !is_absolute_path(*home)) return std::nullopt;
  return join(*home, ".local/state/ardyx");
}

}  // namespace ardyx::platform
