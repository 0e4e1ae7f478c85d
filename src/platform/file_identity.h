// What the file system says about a file's identity and its last change: enough to tell, without
// reading it, that a file is the same one, with the same content, as when it was last seen.
//
// Linux: the device and inode numbers, the size and the modification and status-change times
// (st_mtim, st_ctim) in nanoseconds. Windows, later: the volume serial number and the 64- or
// 128-bit file index (GetFileInformationByHandleEx with FileIdInfo, or
// GetFileInformationByHandle), the size, and the last-write and change times
// (FILE_BASIC_INFO.LastWriteTime and ChangeTime, converted to nanoseconds).
//
// Threading: free functions without shared state; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ardyx::platform {

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
#else
using NativeFile = int;  // a file descriptor
#endif

struct FileIdentity {
  std::uint64_t device = 0;   // the file system holding the file
  std::uint64_t inode = 0;    // the file within that file system
  std::uint64_t size = 0;     // bytes
  std::int64_t mtime_ns = 0;  // last change of the content, ns since 1970-01-01 UTC
  std::int64_t ctime_ns = 0;  // last change of the content or the metadata; any write moves it

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Which file an entry is, whatever its content: the file system and the file's number on it (on
// Windows the volume's serial number and the file's index). It stays the same when the file is
// written, renamed or given another mode, and two names of one file (hard links) share it.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const FileId&, const FileId&) = default;
};

inline FileId id_of(const FileIdentity& identity) { return {identity.device, identity.inode}; }

// The identity of the file that `path` names, following symbolic links (what an open of the path
// would read). No value when the file cannot be examined or is not a regular file.
std::optional<FileIdentity> file_identity(const std::string& path);

// The identity of an open file. No value on failure or when it is not a regular file.
std::optional<FileIdentity> file_identity(NativeFile file);

}  // namespace ardyx::platform
