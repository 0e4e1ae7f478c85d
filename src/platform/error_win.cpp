#include "platform/error.h"
#include "platform/win32_text.h"
#include "platform/win_status.h"

namespace ardyx::platform {
namespace win32 {

ErrorCode code_of(DWORD err) {
  switch (err) {
    case ERROR_SUCCESS:
      return ErrorCode::kNone;
    case ERROR_FILE_NOT_FOUND:
      return ErrorCode::kNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return ErrorCode::kPathNotFound;
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
      return ErrorCode::kNoDrive;
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ErrorCode::kNoNetworkPath;
    case ERROR_INVALID_NAME:
      return ErrorCode::kBadName;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorCode::kDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return ErrorCode::kInUse;
    case ERROR_WRITE_PROTECT:
      return ErrorCode::kWriteProtected;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ErrorCode::kNameTooLong;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ErrorCode::kLoop;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorCode::kExists;
    case ERROR_DIR_NOT_EMPTY:
      return ErrorCode::kNotEmpty;
    case ERROR_NOT_SAME_DEVICE:
      return ErrorCode::kCrossDevice;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorCode::kNoSpace;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ErrorCode::kNoMemory;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
      return ErrorCode::kIo;
    default:
      return ErrorCode::kOther;
  }
}

}  // namespace win32

Error Error::from_win32(unsigned long err, std::string subject) {
  const DWORD code = static_cast<DWORD>(err);
  return Error(win32::code_of(code), ErrorSystem::kWin32, static_cast<long>(code), win32::error_text(code),
               std::move(subject));
}

}  // namespace ardyx::platform
