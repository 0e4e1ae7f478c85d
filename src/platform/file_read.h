// Reading a file that a scan judges: opened without ever blocking, and read only when what was
// opened is a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/dir_list.h"
#include "platform/file_identity.h"

namespace ardyx::platform {

// Told by a read that has to wait for the device (its bytes are not in memory yet) before it
// waits and after it has returned, so that the caller can hand its processor to another thread
// meanwhile. Neither call may throw.
class ReadWait {
 public:
  virtual void before_wait() noexcept = 0;
  virtual void after_wait() noexcept = 0;

 protected:
  ~ReadWait() = default;
};

// Whether reads on this system can tell a read that would wait from one that would not; where
// they cannot, no ReadWait is ever told anything.
bool reads_tell_waits();

// Makes room at once for `count` open files in the process's table of descriptors, as far as
// the process's limit allows, so that a scan that opens hundreds of files at once does not grow
// it step by step. On Linux each growth of the table in a process with several threads waits
// for every processor to pass a quiescent point, during which every thread that opens a file
// waits too: a scan of 45 workers stood still for about 20 ms that way. Called before the other
// threads exist, the growth waits for nothing. Elsewhere nothing needs doing.
void reserve_open_files(std::size_t count) noexcept;

// Threading: one object belongs to one thread at a time.
class ScanReader {
 public:
  // Opens `path` for reading. The open never waits (a FIFO or a device swapped in cannot hang
  // it), with `follow_links` false a symbolic link in the last component is refused, and the
  // opened file itself is checked to be a regular file. is_open() tells whether all went well;
  // error() why not. A path longer than the system takes in one call is opened a piece at a
  // time, as DirReader opens one.
  ScanReader(const std::string& path, bool follow_links);
  ~ScanReader();
  ScanReader(const ScanReader&) = delete;
  ScanReader& operator=(const ScanReader&) = delete;

  bool is_open() const;
  FileError error() const;
  // The size of the opened file.
  std::uint64_t size() const;
  // The opened file's identity, taken when it was opened (before any read), from the same
  // status query that checked it is a regular file.
  const FileIdentity& identity() const { return identity_; }
  // Reads up to `size` bytes, retrying short reads, so that only the last piece of the file is
  // shorter. Returns the count (0 at the end), or -1 when a read fails. `wait`, when given, is
  // told about each read that has to wait for the device.
  std::ptrdiff_t read_full(unsigned char* buffer, std::size_t size, ReadWait* wait = nullptr);
  // Reads up to `size` bytes at `offset` without moving the position that read_full() reads
  // from: the count (0 at or past the end), or -1 when the read fails. For a look at a file's
  // first bytes before it is read through.
  std::ptrdiff_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t size);
  // Asks the system to start bringing the file's first `size` bytes into memory and returns at
  // once, so that the device works on this file while the caller waits for another one. Only a
  // hint: where the system has no such request it does nothing.
  void prefetch(std::size_t size) noexcept;

 private:
  std::intptr_t handle_ = -1;  // the system's descriptor or handle
  FileError error_ = FileError::kNone;
  std::uint64_t size_ = 0;
  FileIdentity identity_;
};

// Memory that reads go into: address space taken at once, pages brought in on request. A read
// into a page that is not there yet takes a page fault inside the read, and under many threads
// those faults queue behind each other's address-space changes; prepare() brings a whole range
// in with one request before it is read into.
//
// Threading: one object belongs to one thread at a time.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  // Takes `capacity` bytes of address space; none of it is brought in yet. Throws std::bad_alloc.
  explicit ReadBuffer(std::size_t capacity);
  ~ReadBuffer();
  ReadBuffer(ReadBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  ReadBuffer& operator=(ReadBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }

  unsigned char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  // Brings the `size` bytes at `offset` (cut at the capacity) into memory with one request to
  // the system, so that reads into them take no page faults. Bytes already there keep their
  // content. Only a hint: where the system cannot do it, pages come in at their first write.
  void prepare(std::size_t offset, std::size_t size);

 private:
  unsigned char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace ardyx::platform
