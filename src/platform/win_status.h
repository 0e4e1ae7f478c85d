// The platform's file status from the Win32 calls, shared by the Windows files of this layer
// (private to src/platform/). The device is the volume's serial number and the inode the file's
// index on that volume, which together name one file as device and inode do on Linux.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/win32_text.h"

namespace ardyx::platform::win32 {

// The code of a Win32 failure.
inline ErrorCode code_of(DWORD err) {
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

// The class of a Win32 failure that the walk acts on.
inline FileError file_error_from(DWORD err) { return walk_class(code_of(err)); }

// Whether a reparse tag stands for a link to elsewhere (a symbolic link or a junction), rather
// than for a file the file system keeps in another form (compressed, cloud or deduplicated).
inline bool is_link_tag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// The permission bits shown for a file: read-only files have no write bit.
inline unsigned mode_from_attributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return 0777;
  return (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
}

inline FileStatus status_from(const BY_HANDLE_FILE_INFORMATION& info, DWORD file_type, bool link) {
  FileStatus out;
  if (link) {
    out.type = EntryType::kSymlink;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    out.type = EntryType::kDirectory;
  } else if (file_type == FILE_TYPE_DISK) {
    out.type = EntryType::kRegular;
  } else {
    out.type = EntryType::kOther;
  }
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.device = info.dwVolumeSerialNumber;
  out.ino = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.mode = mode_from_attributes(info.dwFileAttributes);
  out.uid = 0;
  return out;
}

// The reparse tag of a file opened with FILE_FLAG_OPEN_REPARSE_POINT, or 0.
inline DWORD reparse_tag(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return 0;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
}

// The status of the open file `h`; `opened_link` when it was opened without following a link.
inline std::optional<FileStatus> status_of_handle(HANDLE h, bool opened_link, DWORD* err) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) {
    *err = ::GetLastError();
    return std::nullopt;
  }
  const bool link = opened_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                    is_link_tag(reparse_tag(h));
  return status_from(info, ::GetFileType(h), link);
}

// The status of `path`, following a final link when `follow`. The file is opened for its
// attributes only, sharing everything, so that no one else's use of it is disturbed.
inline std::optional<FileStatus> status_of(const std::wstring& path, bool follow, DWORD* err) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr));
  if (h) return status_of_handle(h.get(), !follow, err);
  *err = ::GetLastError();
  // A file that another process holds without sharing still has attributes to show.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (*err == ERROR_SHARING_VIOLATION &&
      ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwFileAttributes = data.dwFileAttributes;
    info.nFileSizeHigh = data.nFileSizeHigh;
    info.nFileSizeLow = data.nFileSizeLow;
    return status_from(info, FILE_TYPE_DISK, false);
  }
  return std::nullopt;
}

}  // namespace ardyx::platform::win32
