// The one error type of the platform layer: what went wrong, as a code the caller can act on,
// with the system's own detail (its error number and message) where the system said it. The
// platform never words a failure for the user; engine/error_text.h does, in one place.
//
// Threading: plain values.
#pragma once

#include <string>
#include <utility>

namespace ardyx::platform {

enum class ErrorCode {
  kNone,  // no failure
  // Failures the system reports (from errno on Linux, GetLastError on Windows).
  kNotFound,        // the file does not exist (any more)
  kPathNotFound,    // a folder on the way does not exist (Windows tells it apart)
  kNoDrive,         // the drive does not exist or is not ready
  kNoNetworkPath,   // the network path or share cannot be found
  kBadName,         // the name is not valid on this system
  kDenied,          // access is denied
  kInUse,           // another program holds the file
  kWriteProtected,  // the medium is write-protected (or mounted read-only)
  kNameTooLong,     // the path or one of its names is too long
  kLoop,            // too many symbolic links, or a link where none is allowed
  kNotRegular,      // it is not a regular file
  kIsDirectory,     // a folder where a file was wanted
  kNotDirectory,    // something else where a folder was wanted
  kExists,          // the target already exists
  kNotEmpty,        // the folder is not empty
  kCrossDevice,     // a rename across volumes
  kNoSpace,         // the disk (or the quota) is full
  kNoMemory,
  kIo,           // a read or write error of the device
  kTooLarge,     // the file is larger than the caller takes in
  kInterrupted,  // a stop was asked for
  // Conditions the platform finds itself, with no system error number.
  kAbsent,        // nothing exists at the path itself (no link followed yet)
  kChanged,       // the file was replaced under us by another one
  kNotPutBack,    // replaced under us, and the moved file could not be put back (subject: name)
  kVerifyFailed,  // a copy does not read back as the original
  kNotAbsolute,   // a relative path where an absolute one is required
  kDotDot,        // a ".." where none is allowed
  kLinkOnWay,     // a symbolic link on the way (subject: where)
  kOtherOwner,    // another user owns the folder (subject: which, where known)
  kOpenToOthers,  // the folder can be written by other users
  kIsLink,        // a symbolic link in the place of a folder
  kNotPrivate,    // the folder could not be made private to the user (system detail: why)
  kNoName,        // the path has no file name
  kNoDataDir,     // the user's data folder is not known
  kOther,         // another failure of the system; its message tells
};

// Which system the error number belongs to.
enum class ErrorSystem { kNone, kPosix, kWin32 };

class Error {
 public:
  Error() = default;  // no failure
  explicit Error(ErrorCode code, std::string subject = {})
      : code_(code), subject_(std::move(subject)) {}
  Error(ErrorCode code, ErrorSystem system, long number, std::string system_text,
        std::string subject = {})
      : code_(code),
        system_(system),
        number_(number),
        system_text_(std::move(system_text)),
        subject_(std::move(subject)) {}

  // From an errno value (Linux) or a GetLastError() value (Windows): the code, the number and
  // the system's message. Defined on the system the number belongs to.
  static Error from_errno(int err, std::string subject = {});
  static Error from_win32(unsigned long err, std::string subject = {});

  bool ok() const { return code_ == ErrorCode::kNone; }
  ErrorCode code() const { return code_; }
  ErrorSystem system() const { return system_; }
  long number() const { return number_; }  // 0 where the system gave none
  // The system's message, or for a failure the platform finds on a file's content or type
  // the system's way of saying it ("Not a regular file", "File too large"); empty where there
  // is none.
  const std::string& system_text() const { return system_text_; }
  // What the failure is about where the condition names it (a folder, a name).
  const std::string& subject() const { return subject_; }

  // The same failure, about `subject`.
  Error about(std::string subject) const {
    Error out = *this;
    out.subject_ = std::move(subject);
    return out;
  }

  void clear() { *this = Error(); }

 private:
  ErrorCode code_ = ErrorCode::kNone;
  ErrorSystem system_ = ErrorSystem::kNone;
  long number_ = 0;
  std::string system_text_;
  std::string subject_;
};

// Stores `e` in `*out` when `out` is given; for the optional out-parameters of this layer.
inline void set_error(Error* out, Error e) {
  if (out) *out = std::move(e);
}

// The class of a failure that a walk of the file system acts on: every kind of missing is
// kNotFound, a file held by another program kDenied, and any code other than those of a walk
// (kNone, kNotFound, kDenied, kNameTooLong, kLoop, kNotRegular) kOther.
ErrorCode walk_class(ErrorCode code);

// Whether a failure says that nothing of that name exists (the file, or a folder on its way).
constexpr bool is_missing(ErrorCode code) {
  return code == ErrorCode::kNotFound || code == ErrorCode::kPathNotFound;
}

// Whether a failure means a file that was there could not be read: denied, gone, or too long a
// path. Dangling links and non-regular files are not such files.
constexpr bool is_unreadable(ErrorCode code) {
  return code == ErrorCode::kNotFound || code == ErrorCode::kDenied ||
         code == ErrorCode::kNameTooLong || code == ErrorCode::kOther;
}

}  // namespace ardyx::platform
