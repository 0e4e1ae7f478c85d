// Reading a file at any offset on Windows: ReadFile with the offset in an OVERLAPPED on a
// synchronous handle, opened by its "\\?\" wide path without following a reparse point;
// temporary files removed by the system when closed (FILE_FLAG_DELETE_ON_CLOSE).
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>

#include "platform/random_file.h"
#include "platform/scan_open.h"
#include "platform/win32_text.h"

namespace ardyx::platform {
namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

RandomFile::RandomFile(const std::string& path) {
  const ScanOpen opened = open_for_scan(path, false, false);
  handle_ = opened.handle;
  error_ = opened.error;
  size_ = opened.size;
  identity_ = opened.identity;
}

RandomFile::~RandomFile() {
  if (handle_ != -1) ::CloseHandle(handle_of(handle_));
}

RandomFile::RandomFile(RandomFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      error_(other.error_),
      size_(other.size_),
      identity_(other.identity_) {}

RandomFile& RandomFile::operator=(RandomFile&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(error_, other.error_);
  std::swap(size_, other.size_);
  std::swap(identity_, other.identity_);
  return *this;
}

std::optional<RandomFile> RandomFile::temporary(const std::string& folder) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name =
        folder + "\\ardyx-member-" + std::to_string(random()) + std::to_string(random()) + ".tmp";
    const std::wstring wide = win32::long_path(name);
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return std::nullopt;
    }
    RandomFile file;
    file.handle_ = reinterpret_cast<std::intptr_t>(h);
    return file;
  }
  return std::nullopt;
}

bool RandomFile::is_open() const { return handle_ != -1; }

std::ptrdiff_t RandomFile::read_at(std::uint64_t offset, unsigned char* buffer, std::size_t n) {
  if (handle_ == -1) return -1;
  std::size_t got = 0;
  while (got < n) {
    const std::uint64_t at = offset + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
    DWORD read = 0;
    if (!::ReadFile(handle_of(handle_), buffer + got, want, &read, &where)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (read == 0) break;
    got += read;
  }
  return static_cast<std::ptrdiff_t>(got);
}

bool RandomFile::append(const unsigned char* bytes, std::size_t n) {
  if (handle_ == -1) return false;
  std::size_t done = 0;
  while (done < n) {
    const std::uint64_t at = size_ + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle_of(handle_), bytes + done, want, &written, &where) || written == 0) {
      return false;
    }
    done += written;
  }
  size_ += n;
  return true;
}

}  // namespace ardyx::platform
