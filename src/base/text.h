// Small text primitives shared by every layer: strict UTF-8 checks, a readable form for byte
// strings that are not UTF-8, hexadecimal encoding and the last component of a path.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ardyx::text {

// Length of the well-formed UTF-8 sequence at the start of p[0..n), or 0 when there is none
// (n == 0, a stray continuation byte, a cut-off sequence, an overlong form, an encoded
// surrogate, a code point above U+10FFFF).
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t n);

// Length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t valid_utf8_prefix_length(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 throughout.
inline bool is_valid_utf8(std::string_view bytes) {
  return valid_utf8_prefix_length(bytes) == bytes.size();
}

// Number of characters in `bytes`, counted by their lead bytes (every byte that is not a
// continuation byte 10xxxxxx): one per code point in well-formed text, and defined for any bytes.
std::size_t utf8_length(std::string_view bytes);

// The first `count` characters of `bytes` in the sense of utf8_length (all of it when shorter):
// a character is never cut in two.
std::string_view utf8_prefix(std::string_view bytes, std::size_t count);

// Returns `bytes` unchanged when it is well-formed UTF-8. Otherwise every byte that is not part
// of a well-formed sequence is replaced by the four characters `\xNN`, NN being its value in
// upper-case hexadecimal, so that two different broken names stay different when shown.
// Everything else, NUL and control characters included, is kept as it is. The result is always
// well-formed UTF-8.
std::string display_text(std::string_view bytes);

// `utf8` (well-formed UTF-8) with every character outside the Basic Multilingual Plane spelled
// as the ten characters `\UXXXXXXXX` (upper-case hexadecimal): U+1F9A0 becomes `\U0001F9A0`.
// For a toolkit that cannot draw such characters and would show boxes instead.
std::string bmp_only_text(std::string_view utf8);

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::string_view bytes);
std::string to_hex(const unsigned char* bytes, std::size_t size);

// Decodes an even number of hexadecimal digits (either case) into `bytes`. False, with `bytes`
// left unspecified, for an odd length or any other character.
bool from_hex(std::string_view hex, std::string& bytes);

// The last component of a path: the text after its last slash or backslash (either separator,
// since a path may come from either system), trailing separators ignored. The whole text when it
// has no separator; empty for a path made only of separators.
std::string_view last_path_component(std::string_view path);

}  // namespace ardyx::text
