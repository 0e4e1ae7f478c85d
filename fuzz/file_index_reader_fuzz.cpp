// Feeds arbitrary bytes to the rescan index's file reader, twice: as they are, and with the
// checksum field set to the right value, so that mutated headers and records get past the
// checksum and reach the rest of the reader. Whatever the decoder accepts must survive a round
// trip (encoding the decoded records gives back the very same bytes), and the index loaded from
// the same bytes as a file must agree with it: empty when the decoder refuses, otherwise one
// record per distinct file, up to the cap, on devices whose numbers fit 32 bits.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "engine/file_index.h"

namespace {

constexpr std::size_t CAP = 8;

void remove_scratch_file();

const std::string& scratch_file() {
  static const std::string path = "/tmp/file_index_reader_fuzz." + std::to_string(::getpid());
  static const bool removed_at_exit = std::atexit(remove_scratch_file) == 0;
  (void)removed_at_exit;
  return path;
}

void remove_scratch_file() { ::unlink(scratch_file().c_str()); }

void check(std::string_view bytes) {
  using namespace ardyx::file_index_format;
  const auto header_count = check_header(bytes, bytes.size());
  const auto decoded = decode(bytes);
  if (decoded) {
    if (!header_count || *header_count != decoded->size()) std::abort();
    if (encode(*decoded) != bytes) std::abort();
  }

  {
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const ardyx::FileIndex index(scratch_file(), CAP, [] { return INT64_MAX; });
  std::size_t expected = 0;
  if (decoded) {
    // The loader keeps the last CAP records of the file, one per device and inode, leaving out
    // those whose device number needs more than 32 bits.
    std::set<std::pair<std::uint64_t, std::uint64_t>> keys;
    const std::size_t first = decoded->size() > CAP ? decoded->size() - CAP : 0;
    for (std::size_t i = first; i < decoded->size(); ++i) {
      const ardyx::platform::FileIdentity& id = (*decoded)[i].identity;
      if (id.device <= UINT32_MAX) keys.emplace(id.device, id.inode);
    }
    expected = keys.size();
  }
  if (index.size() != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ardyx::file_index_format;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  if (bytes.size() >= kHeaderSize) {
    const std::uint64_t sum = checksum_of(bytes);
    for (int i = 0; i < 8; ++i) bytes[24 + i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
    check(bytes);
  }
  return 0;
}
