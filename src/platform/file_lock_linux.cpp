#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/file_lock.h"

namespace ardyx::platform {
namespace {

void* to_handle(int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1); }
int to_fd(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - 1); }

}  // namespace

std::optional<FileLock> FileLock::acquire(const std::string& path, Error* error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    set_error(error, Error::from_errno(errno, path));
    return std::nullopt;
  }
  // Each open is a hold of its own: flock excludes two descriptions of one file even in one
  // process.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    set_error(error, Error::from_errno(errno, path));
    ::close(fd);
    return std::nullopt;
  }
  return FileLock(to_handle(fd));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
  if (handle_ == nullptr) return;
  ::close(to_fd(handle_));  // the lock goes with the last descriptor of its description
  handle_ = nullptr;
}

}  // namespace ardyx::platform
