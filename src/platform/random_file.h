// Files read at any offset: a container file opened again for the reading of its members, and
// the self-removing temporary files that hold members too large to keep in memory.
//
// Threading: one object belongs to one thread at a time; any number may exist at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_identity.h"
#include "platform/files.h"

namespace ardyx::platform {

class RandomFile {
 public:
  // Opens `path` for reading. A symbolic link in the last component is refused, the open never
  // waits (a FIFO or device swapped in cannot hang it), and what was opened must be a regular
  // file. is_open() tells whether all went well, error() why not.
  explicit RandomFile(const std::string& path);
  ~RandomFile();
  RandomFile(RandomFile&& other) noexcept;
  RandomFile& operator=(RandomFile&& other) noexcept;
  RandomFile(const RandomFile&) = delete;
  RandomFile& operator=(const RandomFile&) = delete;

  // A new, empty file in `folder` that no other name reaches and that the system removes when
  // it is closed (also when the process ends without closing it). No value when none can be
  // made there.
  static std::optional<RandomFile> temporary(const std::string& folder);

  bool is_open() const;
  FileError error() const { return error_; }
  // The file's size: as opened, grown by append() for a temporary file.
  std::uint64_t size() const { return size_; }
  // The identity taken when the file was opened, from the same status query that checked it
  // is a regular file.
  const FileIdentity& identity() const { return identity_; }

  // Reads up to `n` bytes at `offset`, retrying short reads: the count (0 at or past the end),
  // or -1 when a read fails.
  std::ptrdiff_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t n);
  // Writes `n` bytes at the end of a temporary file. False when the write fails.
  bool append(const unsigned char* bytes, std::size_t n);

 private:
  RandomFile() = default;

  std::intptr_t handle_ = -1;  // the system's descriptor or handle
  FileError error_ = FileError::kNone;
  std::uint64_t size_ = 0;
  FileIdentity identity_;
};

}  // namespace ardyx::platform
