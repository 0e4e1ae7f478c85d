// The open that every read of a judged file starts with (private to src/platform/): without
// waiting, a symbolic link in the last component refused unless followed, only a regular file
// accepted, and the file's identity taken from the same status query that checked its type.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dir_list.h"
#include "platform/file_identity.h"

namespace ardyx::platform {

struct ScanOpen {
  std::intptr_t handle = -1;  // the system's descriptor or handle; -1 when the open failed
  FileError error = FileError::kNone;
  std::uint64_t size = 0;
  FileIdentity identity;
};

// `sequential`: the file is read from its start to its end, which the system may read ahead for.
ScanOpen open_for_scan(const std::string& path, bool follow_links, bool sequential);

}  // namespace ardyx::platform
