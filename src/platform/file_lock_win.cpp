/*
 * Holds an exclusive lock on a file's first byte through one open handle, which the FileLock owns.
 * A move leaves null behind, which release() takes as nothing held.
 */
#include "platform/file_lock.h"

#include <utility>

#include "platform/win32_text.h"

namespace ardyx::platform {

std::optional<FileLock> FileLock::acquire(const std::string& path, Error* error) {
  // Full sharing lets a second taker open the file and wait at the lock, rather than fail here
  // with a sharing violation.
  HANDLE h =
      ::CreateFileW(win32::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_error(error, Error::from_win32(::GetLastError(), path));
    return std::nullopt;
  }
  // Each handle is a hold of its own: two handles of one file exclude each other.
  OVERLAPPED at{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    // The error is read before CloseHandle(), which may replace it.
    set_error(error, Error::from_win32(::GetLastError(), path));
    ::CloseHandle(h);
    return std::nullopt;
  }
  return FileLock(h);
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
  // Offset 0 and length 1 must match the range locked in acquire().
  OVERLAPPED at{};
  ::UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
  ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

}  // namespace ardyx::platform
