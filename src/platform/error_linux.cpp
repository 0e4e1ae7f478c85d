/*
 * Turns an errno value into an Error: a switch picks the code, while the raw number and strerror's
 * text go along, so that values sharing one code can still be told apart.
 */
#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace ardyx::platform {
namespace {

ErrorCode code_of(int err) {
  switch (err) {
    // Gives an Error whose ok() is true, though it still carries kPosix and a message.
    case 0:
      return ErrorCode::kNone;
    case ENOENT:
      return ErrorCode::kNotFound;
    case ENOTDIR:
      return ErrorCode::kNotDirectory;
    case EACCES:
    case EPERM:
      return ErrorCode::kDenied;
    case EBUSY:
    case ETXTBSY:
      return ErrorCode::kInUse;
    case EROFS:
      return ErrorCode::kWriteProtected;
    case ENAMETOOLONG:
      return ErrorCode::kNameTooLong;
    case ELOOP:
      return ErrorCode::kLoop;
    case EISDIR:
      return ErrorCode::kIsDirectory;
    case EEXIST:
      return ErrorCode::kExists;
    case ENOTEMPTY:
      return ErrorCode::kNotEmpty;
    case EXDEV:
      return ErrorCode::kCrossDevice;
    case ENOSPC:
    case EDQUOT:
      return ErrorCode::kNoSpace;
    case ENOMEM:
      return ErrorCode::kNoMemory;
    case EIO:
      return ErrorCode::kIo;
    case EFBIG:
      return ErrorCode::kTooLarge;
    case EINTR:
      return ErrorCode::kInterrupted;
    // EMFILE, for example, becomes kOther and is known only by its number, 24, and its message.
    default:
      return ErrorCode::kOther;
  }
}

}  // namespace

Error Error::from_errno(int err, std::string subject) {
  return Error(code_of(err), ErrorSystem::kPosix, err, std::strerror(err), std::move(subject));
}

}  // namespace ardyx::platform
