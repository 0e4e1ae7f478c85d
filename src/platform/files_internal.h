// What the two systems' files.h implementations share with files.cpp (private to src/platform/).
#pragma once

#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/files.h"

namespace ardyx::platform {

// The failures that the reads of this layer find on a file's type or size, said as the
// system says its own.
inline Error not_regular_file() {
  return Error(ErrorCode::kNotRegular, ErrorSystem::kNone, 0, "Not a regular file");
}
inline Error file_too_large() {
  return Error(ErrorCode::kTooLarge, ErrorSystem::kNone, 0, "File too large");
}
inline Error is_a_directory() {
  return Error(ErrorCode::kIsDirectory, ErrorSystem::kNone, 0, "Is a directory");
}

// The system's whole-file replacement behind write_file_atomic and write_file_atomic_pieces.
bool write_atomic(const std::string& path, const std::function<bool(const PieceWriter&)>& produce,
                  Error* error, bool no_replace);

// Whether `name` is `prefix` followed by the six letters or digits of a temporary file's name.
bool is_temp_name(std::string_view name, std::string_view prefix);

}  // namespace ardyx::platform
