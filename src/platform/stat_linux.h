// The platform's file status from a struct stat, shared by the Linux files of this layer (private
// to src/platform/).
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "platform/files.h"

namespace ardyx::platform {

inline EntryType type_from_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kRegular;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

// A time of struct stat in nanoseconds since 1970-01-01 UTC.
inline std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline FileStatus status_from(const struct stat& st) {
  FileStatus out;
  out.type = type_from_mode(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.ino = static_cast<std::uint64_t>(st.st_ino);
  out.mode = st.st_mode & 07777;
  out.uid = st.st_uid;
  out.mtime_ns = nanoseconds(st.st_mtim);
  out.ctime_ns = nanoseconds(st.st_ctim);
  out.times_known = true;
  return out;
}

// The class of a failure that the walk acts on, for an errno value.
inline FileError walk_error(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return FileError::kNotFound;
    case EACCES:
    case EPERM:
      return FileError::kDenied;
    case ENAMETOOLONG:
      return FileError::kNameTooLong;
    case ELOOP:
      return FileError::kLoop;
    default:
      return FileError::kOther;
  }
}

}  // namespace ardyx::platform
