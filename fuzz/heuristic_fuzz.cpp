// Feeds arbitrary bytes to the heuristic analysis and checks it against slower references:
//   - the analysis with its one-pass prefilter gives the same finding as searching every row;
//   - every row whose own search matches survives the prefilter;
//   - on small inputs, the linear search of the embedded-script row agrees with its plain regex,
//     and the decoder's output is valid UTF-8 that decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/heuristics.h"
#include "engine/heuristics_internal.h"

namespace {

// The plain regex is quadratic on hostile input; keep that cross-check to small texts.
constexpr std::size_t kCrossCheckLimit = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace internal = ardyx::heuristics_internal;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (ardyx::analyze_script_bytes(bytes) != internal::analyze_every_row(bytes)) std::abort();

  const std::string text = ardyx::decode_utf8_dropping_invalid(bytes);
  const std::uint32_t candidates = internal::prefilter_rows(text);
  for (std::size_t row = 0; row < ardyx::SUSPICIOUS_PATTERNS_REF.size(); ++row) {
    if (((candidates >> row) & 1u) == 0 &&
        internal::search_row(row, text) != internal::SearchResult::kNoMatch) {
      std::abort();
    }
  }

  if (size < kCrossCheckLimit) {
    if (internal::valid_utf8_prefix_length(text) != text.size()) std::abort();
    if (ardyx::decode_utf8_dropping_invalid(text) != text) std::abort();
    const internal::SearchResult fast = internal::search_row(internal::kScriptTagRow, text);
    const internal::SearchResult plain = internal::search_row_plain(internal::kScriptTagRow, text);
    if (fast != plain || fast == internal::SearchResult::kError) std::abort();
  }
  return 0;
}
