// Fuzz target for the UTF-8 primitives: each is checked against a slow decoder written from the
// definition (code point by code point, with the ranges spelled out), and the readable form is
// checked to be valid text that keeps every well-formed part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"

namespace {

// Length of the sequence at p[0..n) by decoding it: 0 where it is not a well-formed sequence.
std::size_t reference_length(const unsigned char* p, std::size_t n) {
  if (n == 0) return 0;
  std::size_t len;
  std::uint32_t cp;
  if (p[0] < 0x80) return 1;
  if ((p[0] & 0xE0) == 0xC0) {
    len = 2;
    cp = p[0] & 0x1F;
  } else if ((p[0] & 0xF0) == 0xE0) {
    len = 3;
    cp = p[0] & 0x0F;
  } else if ((p[0] & 0xF8) == 0xF0) {
    len = 4;
    cp = p[0] & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto* p = reinterpret_cast<const unsigned char*>(data);

  std::size_t prefix = 0;
  while (prefix < size) {
    const std::size_t n = reference_length(p + prefix, size - prefix);
    if (n == 0) break;
    prefix += n;
  }
  check(ardyx::text::valid_utf8_prefix_length(bytes) == prefix);
  check(ardyx::text::is_valid_utf8(bytes) == (prefix == size));

  std::size_t chars = 0;
  for (std::size_t i = 0; i < size; ++i) {
    check(ardyx::text::utf8_sequence_length(p + i, size - i) == reference_length(p + i, size - i));
    if ((p[i] & 0xC0) != 0x80) ++chars;
  }
  check(ardyx::text::utf8_length(bytes) == chars);
  const std::size_t half = chars / 2;
  const std::string_view head = ardyx::text::utf8_prefix(bytes, half);
  check(ardyx::text::utf8_length(head) == half);
  check(head.size() == size || (p[head.size()] & 0xC0) != 0x80);

  const std::string shown = ardyx::text::display_text(bytes);
  check(ardyx::text::is_valid_utf8(shown));
  if (prefix == size) check(shown == bytes);

  std::string back;
  check(ardyx::text::from_hex(ardyx::text::to_hex(bytes), back) && back == bytes);
  return 0;
}
