/*
 * Implements the journal file on Win32 calls. open() turns the path into a checked disk file
 * handle, which the object owns until close(), a move or destruction. append() hands the bytes to
 * WriteFile in pieces, and failures are reported from GetLastError.
 */
#include <utility>

#include "platform/append_file.h"
#include "platform/win32_text.h"

namespace ardyx::platform {
namespace {

void set_error(Error* error, DWORD code) { platform::set_error(error, Error::from_win32(code)); }

}  // namespace

std::optional<AppendFile> AppendFile::open(const std::string& path, bool create, Error* error) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file. Others may
  // read, and the file may be renamed or removed while it is open.
  HANDLE h = ::CreateFileW(win32::long_path(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           create ? OPEN_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_error(error, ::GetLastError());
    return std::nullopt;
  }
  // Owns the handle during the checks, so the early return closes it; release() then passes it to
  // the AppendFile.
  win32::Handle owned(h);
  BY_HANDLE_FILE_INFORMATION info{};
  // Pipes and consoles fail the disk test first. Since the open does not follow a reparse point, a
  // symbolic link shows its own attribute here and is refused, not its target.
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    platform::set_error(error,
                        Error(ErrorCode::kNotRegular, ErrorSystem::kNone, 0, "Not a regular file"));
    return std::nullopt;
  }
  return AppendFile(owned.release());
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

AppendFile::~AppendFile() { close(); }

void AppendFile::close() noexcept {
  // Null alone marks an object without a file; open() returns before INVALID_HANDLE_VALUE could be
  // stored.
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool AppendFile::append(std::string_view bytes, Error* error) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so one call gets at most 0x10000000 bytes (256 MiB): 600 MiB
    // go out as 256, 256 and 88.
    const DWORD piece = bytes.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(static_cast<HANDLE>(handle_), bytes.data(), piece, &written, nullptr)) {
      set_error(error, ::GetLastError());
      return false;
    }
    if (written == 0) {
      set_error(error, ERROR_DISK_FULL);
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

bool rename_replacing(const std::string& from, const std::string& to, Error* error) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy and
  // delete.
  if (::MoveFileExW(win32::long_path(from).c_str(), win32::long_path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  const DWORD code = ::GetLastError();
  set_error(error, code);
  return false;
}

}  // namespace ardyx::platform
