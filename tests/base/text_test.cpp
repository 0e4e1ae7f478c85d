/*
 * Checks the text helpers against fixed inputs and exact results: UTF-8 validation and counting,
 * display escaping, hex conversion and path splitting. The tests share no state. Many inputs hold
 * broken bytes or embedded NULs, so they are passed as string views that carry their own length.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ardyx::text {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, WellFormedAndBrokenSequences) {
  struct Case {
    std::string_view bytes;
    // Bytes, not characters, before the first broken sequence: the Chinese name below is 4 * 3 + 4
    // = 16.
    std::size_t valid_prefix;
  };
  const Case cases[] = {
      {""sv, 0},
      {"plain ascii text, longer than eight"sv, 35},
      {"病毒样本.bin"sv, 16},
      {"\xF0\x9F\x9B\xA1"sv, 4},    // U+1F6E1, four bytes
      {"ab\x80"sv, 2},              // stray continuation byte
      {"ab\xC0\xAF"sv, 2},          // overlong '/'
      {"ab\xE0\x9F\xBF"sv, 2},      // overlong three-byte form
      {"ab\xED\xA0\x80"sv, 2},      // encoded surrogate
      {"ab\xF4\x90\x80\x80"sv, 2},  // above U+10FFFF
      {"ab\xE4\xB8"sv, 2},          // cut off
      {"abcdefgh\xFF"
       "abcdefgh"sv,
       8},  // a broken byte after an ASCII run
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8_prefix_length(c.bytes), c.valid_prefix) << c.bytes;
    // Text is valid exactly when the prefix reaches its end, so the empty view (0 == 0) counts as
    // valid.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid_prefix == c.bytes.size()) << c.bytes;
  }
}

TEST(Utf8, LengthAndPrefixCountCharactersAndBrokenBytes) {
  EXPECT_EQ(utf8_length("病毒ab"), 4u);
  // The literal is split because a hex escape takes every hex digit after it, and b is one. Each
  // broken byte counts as one character: a, FF, FE, b make 4.
  EXPECT_EQ(utf8_length("a\xFF\xFE"
                        "b"sv),
            4u);
  EXPECT_EQ(utf8_prefix("病毒ab", 1), "病");
  EXPECT_EQ(utf8_prefix("病毒ab", 10), "病毒ab");
  EXPECT_EQ(utf8_prefix("\xFF病"sv, 1), "\xFF"sv);
}

TEST(Utf8, DisplayTextSpellsOutOnlyTheBrokenBytes) {
  EXPECT_EQ(display_text("正常 [x] $y {z}"), "正常 [x] $y {z}");
  EXPECT_EQ(display_text("a\xFF\xFE病.bat"sv), "a\\xFF\\xFE病.bat");
  EXPECT_EQ(display_text("\xE4\xB8"sv), "\\xE4\\xB8");
  EXPECT_EQ(display_text(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Utf8, BmpOnlyTextSpellsOutCharactersBeyondTheBmp) {
  EXPECT_EQ(bmp_only_text("病毒\U0001F9A0.exe"), "病毒\\U0001F9A0.exe");
  // The last code point and the first one beyond the BMP, both written with eight digits.
  EXPECT_EQ(bmp_only_text("\U0010FFFF\U00010000"), "\\U0010FFFF\\U00010000");
  // The BMP's own symbols, and text already spelled out, stay as they are.
  EXPECT_EQ(bmp_only_text("\u2603 \uFFFD \\U0001F9A0"), "\u2603 \uFFFD \\U0001F9A0");
  EXPECT_EQ(bmp_only_text(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Hex, RoundTripsAndRejectsBadDigits) {
  EXPECT_EQ(to_hex("\x00\x0f\xff"sv), "000fff");
  std::string bytes;
  ASSERT_TRUE(from_hex("000FfF", bytes));
  EXPECT_EQ(bytes, "\x00\x0f\xff"sv);
  // An odd number of digits fails, as does a character that is no hex digit.
  EXPECT_FALSE(from_hex("abc", bytes));
  EXPECT_FALSE(from_hex("zz", bytes));
}

TEST(PathText, LastComponentTakesEitherSeparator) {
  // One trailing separator is skipped, yet a lone separator gives an empty name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/home/user/a.exe", "a.exe"},
      {"C:\\Windows\\Prefetch\\", "Prefetch"},
      {"mixed/dir\\name.js", "name.js"},
      {"alone", "alone"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [path, last] : cases) EXPECT_EQ(last_path_component(path), last) << path;
}

}  // namespace
}  // namespace ardyx::text
