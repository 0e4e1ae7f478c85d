/*
 * Handles byte strings that may hold anything. utf8_sequence_length alone decides what is well
 * formed, and the prefix check, display_text and bmp_only_text step through their input by its
 * answer. utf8_length and utf8_prefix look only at the top two bits of each byte, so they accept
 * broken text too. The hexadecimal and path helpers work on plain bytes and do not depend on it.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>

namespace ardyx::text {
namespace {

constexpr bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

// The lead byte fixes the length, and only the second byte can have a range narrower than 80..BF.
// Each branch tests n before it reads further bytes, so a cut-off sequence is never read past its
// end.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t n) {
  if (n == 0) return 0;
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // a continuation byte, or C0/C1 (overlong)
  if (lead < 0xE0) return n >= 2 && in_range(p[1], 0x80, 0xBF) ? 2 : 0;
  if (lead < 0xF0) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;   // E0 80..9F is overlong
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;  // ED A0..BF are surrogates
    return n >= 3 && in_range(p[1], low, high) && in_range(p[2], 0x80, 0xBF) ? 3 : 0;
  }
  if (lead < 0xF5) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;   // F0 80..8F is overlong
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;  // beyond F4 8F is above U+10FFFF
    return n >= 4 && in_range(p[1], low, high) && in_range(p[2], 0x80, 0xBF) &&
                   in_range(p[3], 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

std::size_t valid_utf8_prefix_length(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t pos = 0;
  while (pos < n) {
    // Most text is ASCII: skip eight ASCII bytes at a time.
    if (n - pos >= 8) {
      std::uint64_t word;
      // Copied because p + pos may not be aligned for a 64-bit read. The mask tests the top bit of
      // all eight bytes at once, so byte order does not matter.
      std::memcpy(&word, p + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    const std::size_t length = utf8_sequence_length(p + pos, n - pos);
    if (length == 0) break;
    pos += length;
  }
  return pos;
}

namespace {

constexpr bool is_lead_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::size_t utf8_length(std::string_view bytes) {
  std::size_t count = 0;
  for (char c : bytes) count += is_lead_byte(c) ? 1 : 0;
  return count;
}

std::string_view utf8_prefix(std::string_view bytes, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cut falls on the lead byte after the last wanted character, which keeps that character's
    // continuation bytes. With count 1 and the bytes C3 A9 61, C3 raises seen to 1, A9 is passed
    // over and 61 ends the prefix at two bytes.
    if (is_lead_byte(bytes[i]) && seen++ == count) return bytes.substr(0, i);
  }
  return bytes;
}

std::string display_text(std::string_view bytes) {
  const std::size_t valid = valid_utf8_prefix_length(bytes);
  if (valid == bytes.size()) return std::string(bytes);
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  std::string out(bytes.substr(0, valid));
  out.reserve(bytes.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = valid; i < bytes.size();) {
    // A bad byte moves the position by one only, so decoding picks up again at the next good
    // sequence: E4 B8 41 becomes \xE4\xB8A.
    const std::size_t n = utf8_sequence_length(p + i, bytes.size() - i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    out += "\\x";
    out += kHexUpper[p[i] >> 4];
    out += kHexUpper[p[i] & 0x0F];
    ++i;
  }
  return out;
}

std::string bmp_only_text(std::string_view utf8) {
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  for (std::size_t i = 0; i < utf8.size();) {
    // Only a well-formed four-byte sequence is a character outside the BMP.
    if (utf8_sequence_length(p + i, utf8.size() - i) != 4) {
      out += utf8[i++];
      continue;
    }
    // The lead byte gives three bits and each continuation byte six: F0 9F A6 A0 gives 0, 1F, 26
    // and 20, which join to 1F9A0.
    char32_t cp = p[i] & 0x07;
    for (std::size_t k = 1; k < 4; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out += kHexUpper[(cp >> shift) & 0x0F];
    i += 4;
  }
  return out;
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHexLower[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kHexLower[bytes[i] >> 4];
    out[2 * i + 1] = kHexLower[bytes[i] & 0x0F];
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool from_hex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  // hex must not be a view of bytes, which is emptied before hex is read.
  bytes.clear();
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

std::string_view last_path_component(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  // With trailing separators gone, "a/b/" gives "b" and "C:\" gives "C:". The result points into
  // the caller's text and lives only as long as it does.
  const std::size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

}  // namespace ardyx::text
