// Feeds arbitrary bytes to the system-path tests: the input's first line is the value of WINDIR
// (the other variables unset), the rest a path. Windows rules: the directory named by the
// variable is itself a system path, the path's answer is the answer for its normalised form and
// for its ASCII letters in either case, and what lies below a system path is one too. Linux
// rules: the same for the normalised form and what lies below, and '\' never separates: a name
// such as "..\..\usr\x" below a directory is inside exactly when the directory is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "engine/posixpath.h"
#include "engine/system_dirs.h"
#include "engine/winpath.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string windir(input.substr(0, nl));
  const std::string_view path = nl == std::string_view::npos ? "" : input.substr(nl + 1);
  const auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "WINDIR") return windir;
    return std::nullopt;
  };

  // Windows rules.
  const auto dirs = ardyx::windows_system_dirs(env);
  if (!windir.empty()) check(ardyx::is_under_system_dir(windir, dirs));
  const bool under = ardyx::is_under_system_dir(path, dirs);
  check(under == ardyx::is_under_system_dir(ascii_upper(path), dirs));
  if (!path.empty()) {
    check(under == ardyx::is_under_system_dir(ardyx::winpath::normalize(path), dirs));
    // Only for absolute directories: a relative one ("." or "a\.." from a variable set to such
    // a text) has no fixed place for a path to be below.
    bool relative = false;
    for (const std::string& dir : dirs) {
      relative |= !(dir.starts_with('\\') || (dir.size() >= 3 && dir[1] == ':' && dir[2] == '\\'));
    }
    if (under && !relative) {
      check(ardyx::is_under_system_dir(std::string(path) + "\\x", dirs));
      check(ardyx::is_under_system_dir(std::string(path) + "/x", dirs));
    }
  }

  // Linux rules.
  const auto linux_dirs = ardyx::linux_system_dirs(env);
  if (!windir.empty()) check(ardyx::is_under_linux_system_dir(windir, linux_dirs));
  if (path.empty()) return 0;
  const bool linux_under = ardyx::is_under_linux_system_dir(path, linux_dirs);
  check(linux_under ==
        ardyx::is_under_linux_system_dir(ardyx::posixpath::normalize(path), linux_dirs));
  bool linux_relative = false;
  for (const std::string& dir : linux_dirs) linux_relative |= !dir.starts_with('/');
  if (linux_relative) return 0;
  if (linux_under) check(ardyx::is_under_linux_system_dir(std::string(path) + "/x", linux_dirs));
  // A name holding '\' and "..": on Linux it is one name inside `path`, never a way out of it,
  // so it is inside a system directory exactly when `path` is (directories whose own names hold
  // a '\' aside, since the name could then be one of them).
  bool plain = true;
  for (const std::string& dir : linux_dirs) plain &= dir.find('\\') == std::string::npos;
  if (plain) {
    const std::string hostile = std::string(path) + "/..\\..\\usr\\x";
    check(ardyx::is_under_linux_system_dir(hostile, linux_dirs) == linux_under);
  }
  return 0;
}
