/*
 * Folds detailed failure codes into the few that a file-system walk tells apart. Those few map to
 * themselves, so applying it twice changes nothing.
 */
#include "platform/error.h"

namespace ardyx::platform {

ErrorCode walk_class(ErrorCode code) {
  switch (code) {
    case ErrorCode::kNone:
    case ErrorCode::kNotFound:
    case ErrorCode::kDenied:
    case ErrorCode::kNameTooLong:
    case ErrorCode::kLoop:
    case ErrorCode::kNotRegular:
      return code;
    case ErrorCode::kPathNotFound:
    case ErrorCode::kNotDirectory:
    case ErrorCode::kNoDrive:
    case ErrorCode::kNoNetworkPath:
    case ErrorCode::kBadName:
    case ErrorCode::kAbsent:
      return ErrorCode::kNotFound;
    case ErrorCode::kInUse:
      return ErrorCode::kDenied;
    // An enumerator added later lands here too, without a compiler warning.
    default:
      return ErrorCode::kOther;
  }
}

}  // namespace ardyx::platform
