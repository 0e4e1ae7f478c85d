// The parts of files.h that are the same on every system: the read loops over InputFile and the
// forms of the whole-file replacement.
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/files_internal.h"

namespace ardyx::platform {

bool InputFile::read_rest(std::string& data, std::uint64_t max_bytes, Error* error) {
  if (size_ > max_bytes) {
    set_error(error, file_too_large());
    return false;
  }
  // The size at open is a hint: the file may still grow or shrink while it is read.
  const std::size_t start = data.size();
  data.reserve(start + static_cast<std::size_t>(size_));
  char buffer[65536];
  for (;;) {
    std::optional<std::size_t> n = read(buffer, sizeof buffer, error);
    if (!n) return false;
    if (*n == 0) return true;
    if (data.size() - start + *n > max_bytes) {
      set_error(error, file_too_large());
      return false;
    }
    data.append(buffer, *n);
  }
}

bool read_file(const std::string& path, std::string& data, Error* error, std::uint64_t max_bytes) {
  data.clear();
  std::optional<InputFile> file = InputFile::open(path, error);
  if (!file) return false;
  if (!file->read_rest(data, max_bytes, error)) {
    data.clear();
    return false;
  }
  return true;
}

bool write_file_atomic(const std::string& path, std::string_view bytes, Error* error,
                       bool no_replace) {
  return write_atomic(
      path, [bytes](const PieceWriter& write) { return write(bytes); }, error, no_replace);
}

bool write_file_atomic_pieces(const std::string& path,
                              const std::function<bool(const PieceWriter&)>& produce,
                              Error* error) {
  return write_atomic(path, produce, error, false);
}

std::string partial_copy_name(const std::string& name) { return "." + name + ".ardyx-partial"; }

bool is_temp_name(std::string_view name, std::string_view prefix) {
  constexpr std::size_t kSuffixLength = 6;
  if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

}  // namespace ardyx::platform
