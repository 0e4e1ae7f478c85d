#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/dir_list.h"
#include "platform/file_read.h"
#include "platform/stat_linux.h"

namespace ardyx::platform {
namespace {

FileError error_from(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return FileError::kNotFound;
    case EACCES:
    case EPERM:
      return FileError::kDenied;
    case ENAMETOOLONG:
      return FileError::kNameTooLong;
    case ELOOP:
      return FileError::kLoop;
    default:
      return FileError::kOther;
  }
}

EntryType type_from_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryType::kRegular;
    case DT_DIR:
      return EntryType::kDirectory;
    case DT_LNK:
      return EntryType::kSymlink;
    case DT_UNKNOWN:
      return EntryType::kUnknown;
    default:
      return EntryType::kOther;
  }
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

constexpr std::string_view kPseudoFsTypes[] = {
    "proc",       "sysfs",  "devtmpfs", "devpts", "cgroup",   "cgroup2", "tracefs",     "debugfs",
    "securityfs", "pstore", "bpf",      "mqueue", "configfs", "fusectl", "binfmt_misc",
};
// Their statfs magic numbers, for a mount made after the table was read; devtmpfs has none of
// its own (it reports tmpfs's) and is found through the table only.
constexpr unsigned long kPseudoFsMagic[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x74726163,  // tracefs
    0x64626720,  // debugfs
    0x73636673,  // securityfs
    0x6165676c,  // pstore
    0xcafe4a11,  // bpf
    0x19800202,  // mqueue
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x42494e4d,  // binfmt_misc
};

// The next space-separated field of `line` from `pos`; empty at the end.
std::string_view next_field(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ') ++pos;
  return line.substr(start, pos - start);
}

bool parse_unsigned(std::string_view text, unsigned& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Closes a descriptor without changing errno.
void close_keeping_errno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// The folder that holds the end of `path` open (O_PATH), and where in `path` the rest that is
// short enough for one call begins. A path that the system takes in one call needs no folder:
// AT_FDCWD and 0. Each piece but the last ends at a separator and is opened relative to the
// folder the piece before it opened, so that no call sees more than PATH_MAX bytes. -1 with
// errno set on failure.
int open_long_prefix(const std::string& path, std::size_t& rest) {
  rest = 0;
  int dir = AT_FDCWD;
  while (path.size() - rest >= PATH_MAX) {
    // The last separator that keeps this piece, and its terminator, within the limit.
    const std::size_t cut = path.rfind('/', rest + PATH_MAX - 2);
    if (cut == std::string::npos || cut < rest) {
      if (dir != AT_FDCWD) close_keeping_errno(dir);
      errno = ENAMETOOLONG;  // one name longer than any file system takes
      return -1;
    }
    // A path that starts at the root keeps its '/' in the first piece.
    const std::string piece = path.substr(rest, cut == rest ? 1 : cut - rest);
    const int next = ::openat(dir, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir != AT_FDCWD) close_keeping_errno(dir);
    if (next < 0) return -1;
    dir = next;
    rest = cut + 1;
    while (rest < path.size() && path[rest] == '/') ++rest;
  }
  return dir;
}

// open(2) of a path of any length.
int open_any_length(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags);
  std::size_t rest = 0;
  const int dir = open_long_prefix(path, rest);
  if (dir < 0) return -1;
  const int fd = ::openat(dir, path.c_str() + rest, flags);
  if (dir != AT_FDCWD) close_keeping_errno(dir);
  return fd;
}

// stat(2) or lstat(2) of a path of any length.
int stat_any_length(const std::string& path, struct stat& st, bool follow_links) {
  if (path.size() < PATH_MAX) {
    return follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  }
  std::size_t rest = 0;
  const int dir = open_long_prefix(path, rest);
  if (dir < 0) return -1;
  const int rc = ::fstatat(dir, path.c_str() + rest, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
  if (dir != AT_FDCWD) close_keeping_errno(dir);
  return rc;
}

}  // namespace

std::optional<FileStatus> file_status(const std::string& path, bool follow_links,
                                      FileError* error) {
  struct stat st;
  const int rc = stat_any_length(path, st, follow_links);
  if (rc != 0) {
    if (error) *error = error_from(errno);
    return std::nullopt;
  }
  if (error) *error = FileError::kNone;
  return status_from(st);
}

bool path_exists(const std::string& path) { return file_status(path, true).has_value(); }

struct DirReader::Impl {
  DIR* dir = nullptr;
  FileError error = FileError::kNone;
};

DirReader::DirReader(const std::string& dir, bool follow_links) : impl_(std::make_unique<Impl>()) {
  const int flags =
      O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = open_any_length(dir, flags);
  if (fd < 0) {
    impl_->error = error_from(errno);
    // O_DIRECTORY answers "not a directory" for a link it may not follow.
    struct stat st;
    if (!follow_links && errno == ENOTDIR && stat_any_length(dir, st, false) == 0 &&
        S_ISLNK(st.st_mode)) {
      impl_->error = FileError::kLoop;
    }
    return;
  }
  impl_->dir = ::fdopendir(fd);
  if (impl_->dir == nullptr) {
    impl_->error = error_from(errno);
    ::close(fd);
  }
}

DirReader::~DirReader() {
  if (impl_->dir != nullptr) ::closedir(impl_->dir);
}

bool DirReader::is_open() const { return impl_->dir != nullptr; }

FileError DirReader::error() const { return impl_->error; }

bool DirReader::read_all(std::vector<DirEntry>& entries) {
  entries.clear();
  if (impl_->dir == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(impl_->dir);
    if (entry == nullptr) break;
    if (is_dot_or_dotdot(entry->d_name)) continue;
    entries.push_back({entry->d_name, type_from_dirent(entry->d_type)});
  }
  if (errno != 0) {
    impl_->error = error_from(errno);
    entries.clear();
    return false;
  }
  return true;
}

std::optional<FileStatus> DirReader::status(const std::string& name, bool follow_links,
                                            FileError* error) const {
  if (impl_->dir == nullptr) {
    if (error) *error = FileError::kNotFound;
    return std::nullopt;
  }
  struct stat st;
  if (::fstatat(::dirfd(impl_->dir), name.c_str(), &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) !=
      0) {
    if (error) *error = error_from(errno);
    return std::nullopt;
  }
  if (error) *error = FileError::kNone;
  return status_from(st);
}

std::vector<std::uint64_t> pseudo_fs_devices(std::string_view mountinfo) {
  std::vector<std::uint64_t> devices;
  while (!mountinfo.empty()) {
    const std::size_t eol = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, eol);
    mountinfo.remove_prefix(eol == std::string_view::npos ? mountinfo.size() : eol + 1);
    // "id parent major:minor root mount-point options [optional...] - type source options"
    std::size_t pos = 0;
    unsigned id = 0;
    unsigned parent = 0;
    if (!parse_unsigned(next_field(line, pos), id)) continue;
    if (!parse_unsigned(next_field(line, pos), parent)) continue;
    const std::string_view dev = next_field(line, pos);
    const std::size_t colon = dev.find(':');
    unsigned major = 0;
    unsigned minor = 0;
    if (colon == std::string_view::npos || !parse_unsigned(dev.substr(0, colon), major) ||
        !parse_unsigned(dev.substr(colon + 1), minor)) {
      continue;
    }
    const std::size_t dash = line.find(" - ", pos);
    if (dash == std::string_view::npos) continue;
    std::size_t type_pos = dash + 3;
    const std::string_view type = next_field(line, type_pos);
    if (std::find(std::begin(kPseudoFsTypes), std::end(kPseudoFsTypes), type) !=
        std::end(kPseudoFsTypes)) {
      devices.push_back(static_cast<std::uint64_t>(makedev(major, minor)));
    }
  }
  return devices;
}

PseudoFsFilter::PseudoFsFilter() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  devices_ = pseudo_fs_devices(text.str());
}

bool PseudoFsFilter::excludes(const std::string& dir, const FileStatus& st,
                              std::uint64_t parent_device) const {
  // Only a directory on another device than its parent can be a mount point.
  if (st.device == parent_device) return false;
  if (std::find(devices_.begin(), devices_.end(), st.device) != devices_.end()) return true;
  struct statfs fs;
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return std::find(std::begin(kPseudoFsMagic), std::end(kPseudoFsMagic), type) !=
         std::end(kPseudoFsMagic);
}

ScanReader::ScanReader(const std::string& path, bool follow_links) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (!follow_links) flags |= O_NOFOLLOW;
  const int fd = open_any_length(path, flags);
  if (fd < 0) {
    error_ = error_from(errno);
    return;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error_ = error_from(errno);
    ::close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = FileError::kNotRegular;
    ::close(fd);
    return;
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  identity_ = *identity_of(status_from(st));  // a regular file's status carries its times here
}

ScanReader::~ScanReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool ScanReader::is_open() const { return handle_ >= 0; }
FileError ScanReader::error() const { return error_; }
std::uint64_t ScanReader::size() const { return size_; }

namespace {

// Cleared when the kernel or the file system turns down reads that return rather than wait.
std::atomic<bool> nowait_reads{true};

// Whether the `size` bytes at the file's position (those before `file_size`) are all in the
// page cache. A read that would
// not wait is refused as one that would when it reaches a page marked for read-ahead, since
// starting that read-ahead is itself I/O; asking the cache tells the two apart. False where the
// system cannot say (the call is newer than some kernels).
bool all_cached(int fd, std::size_t size, std::uint64_t file_size) {
#if defined(__linux__)
  struct Range {
    std::uint64_t offset;
    std::uint64_t length;
  };
  struct Counts {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
  };
  constexpr long kCachestat = 451;  // the same number on every architecture
  static std::atomic<bool> known{true};
  if (!known.load(std::memory_order_relaxed) || size == 0) return false;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || static_cast<std::uint64_t>(at) >= file_size) return false;
  size = static_cast<std::size_t>(
      std::min<std::uint64_t>(size, file_size - static_cast<std::uint64_t>(at)));
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  const auto first = static_cast<std::uint64_t>(at) / static_cast<std::uint64_t>(page);
  const auto last = (static_cast<std::uint64_t>(at) + size - 1) / static_cast<std::uint64_t>(page);
  Range range{first * static_cast<std::uint64_t>(page),
              (last - first + 1) * static_cast<std::uint64_t>(page)};
  Counts counts{};
  if (::syscall(kCachestat, fd, &range, &counts, 0) != 0) {
    if (errno == ENOSYS) known.store(false, std::memory_order_relaxed);
    return false;
  }
  return counts.cached >= last - first + 1;
#else
  (void)fd;
  (void)size;
  (void)file_size;
  return false;
#endif
}

// One read at the file's position; with `wait`, one that would wait for the device is first
// tried without waiting and `wait` is told before and after the read that does wait.
ssize_t read_some(int fd, unsigned char* buffer, std::size_t size, std::uint64_t file_size,
                  ReadWait* wait) {
  if (wait == nullptr || !nowait_reads.load(std::memory_order_relaxed)) {
    return ::read(fd, buffer, size);
  }
  iovec piece{buffer, size};
  const ssize_t n = ::preadv2(fd, &piece, 1, -1, RWF_NOWAIT);
  if (n >= 0) return n;
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
    nowait_reads.store(false, std::memory_order_relaxed);
    return ::read(fd, buffer, size);
  }
  if (errno != EAGAIN) return n;
  if (all_cached(fd, size, file_size)) return ::read(fd, buffer, size);
  wait->before_wait();
  const ssize_t waited = ::read(fd, buffer, size);
  const int error = errno;
  wait->after_wait();
  errno = error;
  return waited;
}

}  // namespace

bool reads_tell_waits() { return nowait_reads.load(std::memory_order_relaxed); }

void reserve_open_files(std::size_t count) noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t highest = std::min<rlim_t>(count, limit.rlim_cur);
  if (highest < 2) return;
  // The table grows to hold the highest descriptor in use; one duplicated that high, and closed
  // again, leaves it that large (it never shrinks).
  const int any = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (any < 0) return;
  const int high = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(highest - 1));
  if (high >= 0) ::close(high);
  ::close(any);
}

std::ptrdiff_t ScanReader::read_full(unsigned char* buffer, std::size_t size, ReadWait* wait) {
  if (handle_ < 0) return -1;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read_some(static_cast<int>(handle_), buffer + got, size - got, size_, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(got);
}

}  // namespace ardyx::platform
