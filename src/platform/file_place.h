// Where a file's data lies on its device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ardyx::platform {

// The position on the device (in bytes from its start) of the first piece of the file at
// `path`, for reading files in the device's order. No value where the file system does not say:
// a file system without block mapping (tmpfs, network and FUSE file systems), an empty file, data
// kept in the inode or not yet given blocks, anything that is not a regular file, or any error.
// Opens the file without waiting (a FIFO swapped in cannot hang it) and reads none of its data.
std::optional<std::uint64_t> file_place(const std::string& path);

}  // namespace ardyx::platform
