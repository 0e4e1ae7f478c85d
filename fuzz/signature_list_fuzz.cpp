// Feeds arbitrary bytes to the signature-list parser. The first byte chooses the size of the
// pieces the rest is fed in; the outcome must not depend on it: the same digests, or the same
// failure at the same offset, as when the list is fed whole. Every digest found is 32 lower-case
// hexadecimal characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/virus_db.h"

namespace {

struct Outcome {
  bool ok;
  std::string error;
  std::unordered_set<std::string> digests;
};

Outcome run(std::string_view list, std::size_t piece) {
  ardyx::SignatureListParser parser;
  for (std::size_t i = 0; i < list.size(); i += piece) {
    if (!parser.feed(list.substr(i, piece))) break;
  }
  Outcome out;
  out.ok = parser.finish(&out.error);
  out.digests = parser.take();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 17 + 1;
  const std::string_view list(reinterpret_cast<const char*>(data + 1), size - 1);
  const Outcome whole = run(list, list.size() + 1);
  const Outcome pieces = run(list, piece);
  if (whole.ok != pieces.ok || whole.error != pieces.error || whole.digests != pieces.digests) {
    std::abort();
  }
  if (!whole.ok && !whole.digests.empty()) std::abort();
  for (const std::string& d : whole.digests) {
    if (d.size() != 32 || d.find_first_not_of("0123456789abcdef") != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
