// Feeds arbitrary bytes to the cache file reader. Whatever it accepts must survive a round trip:
// writing the decoded map and reading it back gives the same keys, in the same order, with
// bit-identical values.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/cache_format.h"

namespace {

bool same(const ardyx::cache_format::Entries& a, const ardyx::cache_format::Entries& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first) return false;
    // Compared as bits so that NaN values count as equal to themselves.
    if (std::bit_cast<std::uint64_t>(a[i].second) != std::bit_cast<std::uint64_t>(b[i].second)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ardyx::cache_format;
  const auto decoded = decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded) return 0;
  const auto again = decode(encode(*decoded));
  if (!again || !same(*decoded, *again)) std::abort();
  return 0;
}
