// Feeds arbitrary bytes to the rescan index's file reader, twice: as they are, and with the
// checksum field set to the right value, so that mutated headers and records get past the
// checksum and reach the rest of the reader. Whatever it accepts must survive a round trip:
// encoding the decoded records gives back the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/file_index.h"

namespace {

void check(std::string_view bytes) {
  using namespace ardyx::file_index_format;
  const auto header_count = check_header(bytes, bytes.size());
  const auto decoded = decode(bytes);
  if (!decoded) return;
  if (!header_count || *header_count != decoded->size()) std::abort();
  if (encode(*decoded) != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ardyx::file_index_format;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  if (bytes.size() >= HEADER_SIZE) {
    const std::uint64_t sum = checksum_of(bytes);
    for (int i = 0; i < 8; ++i) bytes[24 + i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
    check(bytes);
  }
  return 0;
}
