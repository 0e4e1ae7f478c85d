// Fuzz target for the hand-over message that a later start sends to the running instance: the
// decoder never reads past its input or the limits, a message it takes whole encodes back to the
// same bytes, and every shorter prefix of it is only incomplete.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/path_handover.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ardyx::platform::DecodedPaths;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const DecodedPaths decoded = ardyx::platform::decode_paths(bytes);
  if (decoded.state != DecodedPaths::State::kComplete) return 0;
  if (decoded.size > size || decoded.paths.size() > ardyx::platform::kHandoverMaxPaths)
    std::abort();
  const auto again = ardyx::platform::encode_paths(decoded.paths);
  if (!again || *again != bytes.substr(0, decoded.size)) std::abort();
  for (std::size_t n = 0; n < decoded.size; n += 1 + decoded.size / 16) {
    if (ardyx::platform::decode_paths(bytes.substr(0, n)).state !=
        DecodedPaths::State::kIncomplete) {
      std::abort();
    }
  }
  return 0;
}
