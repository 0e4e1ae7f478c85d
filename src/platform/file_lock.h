// A lock that threads and processes take in turn, held on a file: an advisory lock (flock on
// Linux, LockFileEx on Windows), which the system drops when its holder ends, however it ends.
// For work on shared files that must not interleave, as the window and the command-line scanner
// both working in one quarantine folder.
//
// Threading: each FileLock is one hold; two holds of one file exclude each other whether they
// are in one process or in two.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace ardyx::platform {

class FileLock {
 public:
  // Waits until the lock on `path` (made, mode 0600, where missing; never through a symbolic
  // link) is held. No value, with the reason in `error`, when the file cannot be opened or
  // locked.
  static std::optional<FileLock> acquire(const std::string& path, Error* error = nullptr);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock.
  ~FileLock();

 private:
  explicit FileLock(void* handle) : handle_(handle) {}
  void release() noexcept;
  void* handle_ = nullptr;  // a descriptor (as an integer, plus one) on Linux, a HANDLE on Windows
};

}  // namespace ardyx::platform
