// Appending to a journal file: each append is one write at the file's end (O_APPEND on Linux,
// FILE_APPEND_DATA on Windows), so what append() has handed to the system is in the file even
// if the process is killed the next instant. No flush to disk per append: a process that dies
// loses nothing, a machine that loses power may lose the last appends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace ardyx::platform {

class AppendFile {
 public:
  // Opens `path` for appending, creating it (mode 0600) when `create` is set. Only a regular
  // file is accepted, and the open never blocks (a FIFO at the path fails with "Not a regular
  // file"). No value on failure, with the reason in `error` when given.
  static std::optional<AppendFile> open(const std::string& path, bool create,
                                        Error* error = nullptr);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Writes `bytes` at the end of the file. False, with the reason in `error`, when not all of
  // them could be written (some may have been).
  bool append(std::string_view bytes, Error* error = nullptr);

 private:
  explicit AppendFile(void* handle) : handle_(handle) {}
  void close() noexcept;
  void* handle_ = nullptr;  // a descriptor (as an integer) on Linux, a HANDLE on Windows
};

// Renames `from` to `to`, replacing a file at `to`. False on failure, with the reason in `error`
// (kNotFound or kPathNotFound when `from` does not exist).
bool rename_replacing(const std::string& from, const std::string& to, Error* error = nullptr);

}  // namespace ardyx::platform
