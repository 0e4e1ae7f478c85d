/*
 * Implements the journal file on POSIX calls. open() accepts a path only after fstat on the opened
 * descriptor shows a regular file, and the object then owns that descriptor until close(), a move
 * or destruction. append() loops over write(2), and failures reach the caller as an Error made
 * from errno.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/append_file.h"

namespace ardyx::platform {
namespace {

// The descriptor is stored plus one, because 0 is a valid descriptor but a null handle means "no
// file": descriptor 0 is kept as 1, and 3 as 4.
void* to_handle(int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1); }
int to_fd(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - 1); }

void set_error(Error* error, int code) { platform::set_error(error, Error::from_errno(code)); }

}  // namespace

std::optional<AppendFile> AppendFile::open(const std::string& path, bool create, Error* error) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (create) flags |= O_CREAT;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking open for writing with ENXIO.
    if (errno == ENXIO) {
      platform::set_error(
          error, Error(ErrorCode::kNotRegular, ErrorSystem::kNone, 0, "Not a regular file"));
    } else {
      set_error(error, errno);
    }
    return std::nullopt;
  }
  struct stat st {};
  // A FIFO that has a reader opens without ENXIO, so the type is checked on the descriptor itself,
  // which a rename of the path cannot change.
  if (::fstat(fd, &st) != 0) {
    set_error(error, errno);
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    platform::set_error(error,
                        Error(ErrorCode::kNotRegular, ErrorSystem::kNone, 0, "Not a regular file"));
    return std::nullopt;
  }
  return AppendFile(to_handle(fd));
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  // Without this test a self-move would close the file and leave the object empty.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

AppendFile::~AppendFile() { close(); }

void AppendFile::close() noexcept {
  if (handle_ != nullptr) ::close(to_fd(handle_));
  handle_ = nullptr;
}

bool AppendFile::append(std::string_view bytes, Error* error) {
  const int fd = to_fd(handle_);
  // write may take only part of the bytes, so the rest goes round again; empty input returns true
  // without a call.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error(error, errno);
      return false;
    }
    if (n == 0) {
      set_error(error, ENOSPC);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool rename_replacing(const std::string& from, const std::string& to, Error* error) {
  // rename(2) works only within one file system; across two it fails with EXDEV.
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  set_error(error, errno);
  return false;
}

}  // namespace ardyx::platform
