// Reading the files a scan judges on Windows: a scan opens a file without waiting and reads it
// only when it is a regular file on a disk.
#include <windows.h>

#include <cstdint>
#include <limits>
#include <new>

#include "platform/file_read.h"
#include "platform/scan_open.h"
#include "platform/win_status.h"

namespace ardyx::platform {
namespace {

// A file time (100 ns steps since 1601-01-01 UTC) as nanoseconds since 1970-01-01 UTC.
std::int64_t ns_since_1970(std::int64_t file_time) {
  constexpr std::int64_t kSteps1601To1970 = 116444736000000000;
  return (file_time - kSteps1601To1970) * 100;
}

}  // namespace

ScanOpen open_for_scan(const std::string& path, bool follow_links, bool sequential) {
  ScanOpen opened;
  const std::wstring wide = win32::long_path(path);
  // Opening a file on Windows never waits for a writer; named pipes and devices are told apart
  // by their type before anything is read.
  DWORD flags = (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0) |
                (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  win32::Handle h(::CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr));
  if (!h) {
    DWORD err = ::GetLastError();
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // A directory cannot be opened as a file and answers "access denied".
    if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      opened.error = FileError::kNotRegular;
    } else {
      opened.error = win32::file_error_from(err);
    }
    return opened;
  }
  DWORD err = 0;
  auto st = win32::status_of_handle(h.get(), !follow_links, &err);
  if (!st) {
    opened.error = win32::file_error_from(err);
    return opened;
  }
  if (st->type == EntryType::kSymlink) {
    opened.error = FileError::kLoop;
    return opened;
  }
  if (st->type != EntryType::kRegular) {
    opened.error = FileError::kNotRegular;
    return opened;
  }
  opened.size = st->size;
  // The identity the rescan index keys a digest on: the volume and the file's index on it, with
  // the size and the times that any change of the content moves.
  opened.identity.device = st->device;
  opened.identity.inode = st->ino;
  opened.identity.size = st->size;
  FILE_BASIC_INFO times{};
  if (::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &times, sizeof times)) {
    opened.identity.mtime_ns = ns_since_1970(times.LastWriteTime.QuadPart);
    opened.identity.ctime_ns = ns_since_1970(times.ChangeTime.QuadPart);
  } else {
    // Without the times the file cannot be told unchanged: a change time that never settles
    // keeps it out of the index, so it is always read.
    opened.identity.mtime_ns = 0;
    opened.identity.ctime_ns = std::numeric_limits<std::int64_t>::max();
  }
  opened.handle = reinterpret_cast<std::intptr_t>(h.release());
  return opened;
}

ScanReader::ScanReader(const std::string& path, bool follow_links) {
  const ScanOpen opened = open_for_scan(path, follow_links, true);
  handle_ = opened.handle;
  error_ = opened.error;
  size_ = opened.size;
  identity_ = opened.identity;
}

ScanReader::~ScanReader() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ScanReader::is_open() const { return handle_ != -1; }
FileError ScanReader::error() const { return error_; }
std::uint64_t ScanReader::size() const { return size_; }

// A read here cannot be asked to return rather than wait.
bool reads_tell_waits() { return false; }

// Handles are not kept in a table that grows under the process's threads.
void reserve_open_files(std::size_t) noexcept {}

// Reads here are synchronous and the system's read-ahead starts with the first one: nothing to ask.
void ScanReader::prefetch(std::size_t) noexcept {}

std::ptrdiff_t ScanReader::read_full(unsigned char* buffer, std::size_t size, ReadWait*) {
  if (handle_ == -1) return -1;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  std::size_t got = 0;
  while (got < size) {
    const std::size_t left = size - got;
    const DWORD piece = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!::ReadFile(h, buffer + got, piece, &n, nullptr)) return -1;
    if (n == 0) break;
    got += n;
  }
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t ScanReader::read_at(std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  if (handle_ == -1) return -1;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // A read at an offset moves a synchronous handle's position: it is put back afterwards.
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(h, zero, &position, FILE_CURRENT)) return -1;
  std::size_t got = 0;
  bool failed = false;
  while (got < size) {
    const std::size_t left = size - got;
    const DWORD piece = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    const std::uint64_t at = offset + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    if (!::ReadFile(h, buffer + got, piece, &n, &where)) {
      failed = ::GetLastError() != ERROR_HANDLE_EOF;
      break;
    }
    if (n == 0) break;
    got += n;
  }
  if (!::SetFilePointerEx(h, position, nullptr, FILE_BEGIN)) return -1;
  return failed ? -1 : static_cast<std::ptrdiff_t>(got);
}

// Committed whole at once: Windows backs committed pages only as they are first touched, and a
// fault there does not wait on other threads' address-space changes as it does on Linux.
ReadBuffer::ReadBuffer(std::size_t capacity) : capacity_(capacity) {
  if (capacity_ == 0) return;
  void* p = ::VirtualAlloc(nullptr, capacity_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<unsigned char*>(p);
}

ReadBuffer::~ReadBuffer() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
}

void ReadBuffer::prepare(std::size_t, std::size_t) {}

}  // namespace ardyx::platform
