#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/any_length_linux.h"

namespace ardyx::platform {
namespace {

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

}  // namespace

int open_any_length(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags);
  std::size_t rest = 0;
  const int dir = open_long_prefix(path, rest);
  if (dir < 0) return -1;
  const int fd = ::openat(dir, path.c_str() + rest, flags);
  if (dir != AT_FDCWD) close_keeping_errno(dir);
  return fd;
}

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

}  // namespace ardyx::platform
