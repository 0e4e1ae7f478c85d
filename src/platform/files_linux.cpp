#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"

namespace ardyx::platform {
namespace {

constexpr const char* kNotRegular = "Not a regular file";
constexpr const char* kTooLarge = "File too large";
// mkstemp's suffix: six characters from this set.
constexpr std::size_t kTempSuffixLength = 6;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void set_error(std::string* error, const char* text) {
  if (error) *error = text;
}

// The directory part of a path: "." for a bare name, "/" for a name in the root.
std::string parent_dir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Flushes a directory's entries to disk. File systems that cannot flush a directory (EINVAL)
// count as done.
bool sync_dir(const std::string& dir, int* err) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  if (!ok) *err = errno;
  ::close(fd);
  return ok;
}

bool is_temp_suffix_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::optional<InputFile> InputFile::open(const std::string& path, std::string* error,
                                         Failure* failure) {
  Failure ignored;
  Failure& kind = failure ? *failure : ignored;
  kind = Failure::kOther;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It has no effect
  // on the reads of a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) kind = Failure::kMissing;
    if (error) *error = std::strerror(err);
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    if (error) *error = std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    kind = Failure::kNotRegular;
    if (S_ISDIR(st.st_mode)) {
      if (error) *error = std::strerror(EISDIR);
    } else {
      set_error(error, kNotRegular);
    }
    ::close(fd);
    return std::nullopt;
  }
  kind = Failure::kNone;
  return InputFile(fd, static_cast<std::uint64_t>(st.st_size));
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> InputFile::read(char* buffer, std::size_t n, std::string* error) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
}

bool InputFile::read_rest(std::string& data, std::uint64_t max_bytes, std::string* error) {
  if (size_ > max_bytes) {
    set_error(error, kTooLarge);
    return false;
  }
  // The size at open is a hint: the file may still grow or shrink while it is read.
  const std::size_t start = data.size();
  data.reserve(start + static_cast<std::size_t>(size_));
  char buffer[65536];
  for (;;) {
    std::optional<std::size_t> n = read(buffer, sizeof buffer, error);
    if (!n) return false;
    if (*n == 0) return true;
    if (data.size() - start + *n > max_bytes) {
      set_error(error, kTooLarge);
      return false;
    }
    data.append(buffer, *n);
  }
}

bool read_file(const std::string& path, std::string& data, std::string* error,
               std::uint64_t max_bytes) {
  data.clear();
  std::optional<InputFile> file = InputFile::open(path, error);
  if (!file) return false;
  if (!file->read_rest(data, max_bytes, error)) {
    data.clear();
    return false;
  }
  return true;
}

bool write_file_atomic(const std::string& path, std::string_view bytes, std::string* error,
                       bool no_replace) {
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  // mkstemp's mode 0600 is kept: these files are the user's own records.
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok) {
    int rc = no_replace
                 ? ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
                 : ::rename(temp.c_str(), path.c_str());
    if (rc != 0) ok = false, err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    if (error) *error = std::strerror(err);
    return false;
  }
  // The rename lives in the directory: until its entry is on disk a power cut may bring back
  // the old file, or leave none.
  if (!sync_dir(parent_dir(path), &err)) {
    if (error) *error = std::strerror(err);
    return false;
  }
  return true;
}

std::size_t remove_stale_temp_files(const std::string& path) {
  const std::string dir = parent_dir(path);
  const std::string prefix = base_name(path) + ".";
  if (prefix.size() == 1) return 0;
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  DIR* listing = ::fdopendir(dir_fd);
  if (!listing) {
    ::close(dir_fd);
    return 0;
  }
  const uid_t me = ::geteuid();
  std::size_t removed = 0;
  while (struct dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + kTempSuffixLength || name.substr(0, prefix.size()) != prefix)
      continue;
    bool shape = true;
    for (char c : name.substr(prefix.size())) shape = shape && is_temp_suffix_char(c);
    if (!shape) continue;
    // Judged by the entry itself, not what a link points to: a link is never ours to remove.
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

std::optional<std::string> keep_aside(const std::string& path, std::string_view tag,
                                      std::string* error) {
  const std::string base = path + "." + std::string(tag);
  for (int n = 1; n < 1000; ++n) {
    const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      int err = 0;
      sync_dir(parent_dir(path), &err);  // the move is done either way; a flush failure is moot
      return target;
    }
    if (errno != EEXIST) {
      if (error) *error = std::strerror(errno);
      return std::nullopt;
    }
  }
  if (error) *error = std::strerror(EEXIST);
  return std::nullopt;
}

}  // namespace ardyx::platform
