/*
 * Tests the cache stream's writer and reader, both against each other and against byte strings
 * built by hand. Entries from make_entries go through encode, and the result is compared byte for
 * byte, measured by frame_layout, or decoded and compared by expect_same. The small builders
 * bytes, key, value and frame_header also assemble streams directly, so decode meets layouts that
 * encode does not produce as well as malformed ones. Sizes are worked out from 32-character keys:
 * 35 bytes for a key with its marker and 9 for a value, 44 per entry.
 */
#include "engine/cache_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ardyx::cache_format {
namespace {

// A distinct 32-character lower-case hexadecimal digest for each i.
std::string digest(std::size_t i) {
  char buf[33];
  // The second half is i itself in 16 digits, which alone makes digests distinct; the multiplied
  // first half varies the leading digits. The buffer holds 32 digits and the terminating zero.
  std::snprintf(buf, sizeof buf, "%016zx%016zx", i * 0x9E3779B97F4A7C15u, i);
  return buf;
}

Entries make_entries(std::size_t n) {
  Entries e;
  // The times differ per entry and are exactly representable as doubles, so a value attached to
  // the wrong key shows up in the bitwise comparison.
  for (std::size_t i = 0; i < n; ++i) e.emplace_back(digest(i), 1700000000.25 + i);
  return e;
}

// Pieces of hand-made streams.
std::string bytes(std::initializer_list<int> list) {
  // Built from integers rather than a C string literal, because streams contain zero bytes that
  // would end such a string early.
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}
// The pieces combine by position: kHead starts the stream, kDict is the map byte with its marker,
// and kStop ends it. A lone pair is key, value, kSetItem; a batch is kMark, any number of pairs,
// kSetItems.
const std::string kHead = bytes({0x80, 0x04});
const std::string kDict = bytes({0x7D, 0x94});
const std::string kMark = bytes({0x28});
const std::string kSetItems = bytes({0x75});
const std::string kSetItem = bytes({0x73});
const std::string kStop = bytes({0x2E});
const std::string kMemo = bytes({0x94});

// The length takes one byte, so k may have at most 255 bytes; a longer one would get a truncated
// length. Passing memo as false leaves out the trailing marker, which lets a test put something
// between key and marker or omit it.
std::string key(std::string_view k, bool memo = true) {
  std::string s = bytes({0x8C, static_cast<int>(k.size())});
  s += k;
  if (memo) s += kMemo;
  return s;
}

std::string value(double v) {
  std::string s = bytes({0x47});
  const auto bits = std::bit_cast<std::uint64_t>(v);
  // Highest byte first, unlike the frame length: 1.0 becomes 47 3F F0 followed by six zero bytes.
  for (int shift = 56; shift >= 0; shift -= 8) s.push_back(static_cast<char>(bits >> shift));
  return s;
}

std::string frame_header(std::uint64_t len) {
  std::string s = bytes({0x95});
  // Lowest byte first, so a length of 48 is written as 95 30 and seven zero bytes.
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(len >> (8 * i)));
  return s;
}

std::uint64_t read_u64le(const std::string& s, std::size_t at) {
  std::uint64_t v = 0;
  // Starts at the highest byte and shifts down to the lowest. The caller must ensure eight bytes
  // from `at`; the unsigned cast keeps bytes above 7F from being sign-extended into the result.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Splits an encoded stream into its frames' payload lengths; a bare tail is reported as its
// negative length. Items never begin with 0x95, so a 0x95 at a frame boundary is a header.
std::vector<long long> frame_layout(const std::string& s) {
  std::vector<long long> out;
  std::size_t pos = 2;
  while (pos < s.size()) {
    // A header needs its marker and eight length bytes, hence 9. The length is taken on trust
    // here; if it ran past the end, the loop would stop and the sum check in the round-trip test
    // would not match.
    if (static_cast<unsigned char>(s[pos]) == 0x95 && s.size() - pos >= 9) {
      const std::uint64_t len = read_u64le(s, pos + 1);
      out.push_back(static_cast<long long>(len));
      pos += 9 + len;
    } else {
      // Too short a remainder for a frame is written bare: encode({}) has the layout {-3}, its
      // three bytes after the stream header.
      out.push_back(-static_cast<long long>(s.size() - pos));
      pos = s.size();
    }
  }
  return out;
}

// Order counts as well as content. Values are compared by their bits, so -0.0 differs from 0.0 and
// a NaN equals itself, which == would get wrong both ways. The size assertion comes first to keep
// the indexing in range.
void expect_same(const Entries& want, const std::optional<Entries>& got) {
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(want.size(), got->size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].first, (*got)[i].first) << "entry " << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(want[i].second),
              std::bit_cast<std::uint64_t>((*got)[i].second))
        << "entry " << i;
  }
}

TEST(CacheFormatEncode, SmallMapsAreByteExact) {
  const Entries one = {{digest(1), 1700000000.5}};
  const Entries two = {{digest(1), 1700000000.5}, {digest(2), 1700000123.75}};

  EXPECT_EQ(encode({}), bytes({0x80, 0x04, 0x7D, 0x94, 0x2E}));

  // The frame holds 2 + 35 + 9 + 1 + 1 = 48 bytes; the stream header and frame header add 2 + 9,
  // giving 59.
  const std::string want_one =
      kHead + frame_header(48) + kDict + key(digest(1)) + value(1700000000.5) + kSetItem + kStop;
  EXPECT_EQ(want_one.size(), 59u);
  EXPECT_EQ(encode(one), want_one);

  // Two entries switch to the batch form: 2 + 1 + 2 * 44 + 1 + 1 = 93 bytes in the frame.
  const std::string want_two = kHead + frame_header(93) + kDict + kMark + key(digest(1)) +
                               value(1700000000.5) + key(digest(2)) + value(1700000123.75) +
                               kSetItems + kStop;
  EXPECT_EQ(want_two.size(), 104u);
  EXPECT_EQ(encode(two), want_two);
}

TEST(CacheFormatEncode, ThousandEntriesEndWithEmptyBatch) {
  // A batch closes at 1000 entries and a new one is opened before the writer knows that nothing
  // follows, so an empty 28 75 pair precedes the end. The payload is 2 + 1 + 44000 + 1 + 2 + 1 =
  // 44007.
  const std::string s = encode(make_entries(1000));
  ASSERT_EQ(s.size(), 44018u);
  EXPECT_EQ(frame_layout(s), (std::vector<long long>{44007}));
  EXPECT_EQ(s.substr(s.size() - 4), bytes({0x75, 0x28, 0x75, 0x2E}));
}

TEST(CacheFormatEncode, FrameClosesAfterKeyThatCrossesTheLimit) {
  // 1490 is the first count that needs a second frame. The map start and the first batch take
  // 44004 bytes, the next mark 1 and 489 entries 21516, making 65521, still below 65536. The last
  // key brings it to 65556 and closes the frame, leaving 9 + 1 + 1 bytes for the second.
  const Entries e = make_entries(1490);
  const std::string s = encode(e);
  ASSERT_EQ(s.size(), 65587u);
  EXPECT_EQ(frame_layout(s), (std::vector<long long>{65556, 11}));
  // The first frame ends with the last key and its marker; the second holds its value.
  const std::size_t second = 2 + 9 + 65556;
  EXPECT_EQ(s.substr(second - 35, 35), key(e.back().first));
  EXPECT_EQ(s.substr(second), frame_header(11) + value(e.back().second) + kSetItems + kStop);
}

TEST(CacheFormatEncode, RoundTripsAroundFrameAndBatchBoundaries) {
  for (std::size_t n : {0, 1, 2, 3, 999, 1000, 1001, 1489, 1490, 1491, 1999, 2000, 2001, 2979, 2980,
                        2981, 3000, 4469, 10000}) {
    SCOPED_TRACE(n);
    const Entries e = make_entries(n);
    const std::string s = encode(e);
    expect_same(e, decode(s));
    // Every frame but the last is closed as soon as it reaches the limit, so it stays below the
    // limit plus one key; the pieces add up to the whole stream.
    const auto layout = frame_layout(s);
    // Starts at 2 for the stream header, which frame_layout skips; each frame then adds its 9
    // header bytes and its payload.
    std::size_t total = 2;
    for (std::size_t i = 0; i < layout.size(); ++i) {
      const long long len = layout[i];
      if (i + 1 < layout.size()) {
        EXPECT_GE(len, 65536);
        EXPECT_LT(len, 65536 + 35);
      }
      total += len < 0 ? static_cast<std::size_t>(-len) : 9 + static_cast<std::size_t>(len);
    }
    EXPECT_EQ(total, s.size());
  }
}

TEST(CacheFormatEncode, OddKeysAndValuesRoundTrip) {
  // Covers the empty key, the longest key a one-byte length can describe, and values that ordinary
  // comparison cannot check.
  const Entries e = {{"", 0.0},
                     {"short", -0.0},
                     {"病毒库", std::numeric_limits<double>::infinity()},
                     {std::string(255, 'x'), std::numeric_limits<double>::quiet_NaN()},
                     {digest(7), -1e300}};
  expect_same(e, decode(encode(e)));
}

TEST(CacheFormatEncode, LeavesOutKeysTheReaderWouldRefuse) {
  // The second key is one byte too long for the length field and the third is not valid UTF-8.
  // Both are dropped silently, without failing the whole encoding.
  const Entries e = {{digest(1), 1.0}, {std::string(256, 'a'), 2.0}, {"\xC0\x80", 3.0}};
  expect_same({{digest(1), 1.0}}, decode(encode(e)));
  // With a single remaining entry the writer uses the single-pair form.
  EXPECT_EQ(encode(e), encode({{digest(1), 1.0}}));
}

TEST(CacheFormatEncode, PiecesHandedOutMakeTheSameBytesAndStopAtARefusal) {
  for (std::size_t n : {0, 1, 2, 1490, 6000}) {
    const Entries e = make_entries(n);
    std::vector<EntryRef> refs;
    for (const auto& [key, time] : e) refs.push_back({key, time});
    std::string joined;
    std::size_t pieces = 0, largest = 0;
    EXPECT_TRUE(encode_refs_to(refs, [&](std::string_view piece) {
      joined.append(piece);
      largest = std::max(largest, piece.size());
      ++pieces;
      return true;
    }));
    EXPECT_EQ(joined, encode(e)) << n << " entries";
    EXPECT_LT(largest, 70000u) << n << " entries";  // about one frame at a time
    if (n == 6000) {
      EXPECT_GT(pieces, 2u);
      std::size_t offered = 0;
      // The first piece is accepted (1 < 2) and the second refused (2 < 2 is false), so the call
      // must return false after exactly two offers.
      EXPECT_FALSE(encode_refs_to(refs, [&](std::string_view) { return ++offered < 2; }));
      EXPECT_EQ(offered, 2u);  // nothing after the refused piece
    }
  }
}

struct AcceptCase {
  const char* name;
  std::string stream;
  Entries want;
};

TEST(CacheFormatDecode, AcceptsEveryFormOfTheStream) {
  const std::string a = digest(1), b = digest(2), c = digest(3);
  const std::string ka = key(a), kb = key(b), kc = key(c);
  const std::string f = frame_header(12345);  // lengths are not relied upon
  // Each stream is followed by the entries expected in order. A repeated key takes the newest
  // value but stays where it first appeared: a=1, b=2, a=3 decodes to a=3, b=2.
  const std::vector<AcceptCase> cases = {
      {"empty map", kHead + kDict + kStop, {}},
      {"trailing bytes after the end", encode({{a, 1}}) + "junk\x80\x04", {{a, 1}}},
      {"frame header before every item",
       kHead + f + bytes({0x7D}) + f + kMemo + f + kMark + f + ka + f + value(1) + f + kSetItems +
           f + key(b, false) + f + kMemo + f + value(2) + f + kSetItem + f + kStop,
       {{a, 1}, {b, 2}}},
      {"frame header with zero length", kHead + frame_header(0) + kDict + kStop, {}},
      {"no frame headers at all", kHead + kDict + ka + value(1) + kSetItem + kStop, {{a, 1}}},
      {"duplicate key replaces and keeps its place",
       kHead + kDict + kMark + ka + value(1) + kb + value(2) + ka + value(3) + kSetItems + kStop,
       {{a, 3}, {b, 2}}},
      {"duplicate key across batches and pairs",
       kHead + kDict + kb + value(1) + kSetItem + kMark + ka + value(2) + kSetItems + kb +
           value(3) + kSetItem + kStop,
       {{b, 3}, {a, 2}}},
      {"empty batches", kHead + kDict + kMark + kSetItems + kMark + kSetItems + kStop, {}},
      {"pairs mixed with batches",
       kHead + kDict + ka + value(1) + kSetItem + kMark + kb + value(2) + kSetItems + kc +
           value(3) + kSetItem + kStop,
       {{a, 1}, {b, 2}, {c, 3}}},
      {"one-entry batch", kHead + kDict + kMark + ka + value(1) + kSetItems + kStop, {{a, 1}}},
      {"markers repeated or left out",
       kHead + kDict + kMemo + kMemo + kMark + kMemo + key(a, false) + value(1) + kMemo +
           kSetItems + kMemo + kStop,
       {{a, 1}}},
      {"keys of other lengths and scripts",
       kHead + kDict + kMark + key("") + value(1) + key("扫描") + value(2) + kSetItems + kStop,
       {{"", 1}, {"扫描", 2}}},
  };
  // The trace names the failing row, since expect_same reports only entry numbers.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    expect_same(tc.want, decode(tc.stream));
  }
}

TEST(CacheFormatDecode, RejectsEverythingElse) {
  const std::string ka = key(digest(1)), v = value(1);
  const std::string good_tail = ka + v + kSetItem + kStop;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty input", ""},
      {"header only", kHead},
      {"wrong version", bytes({0x80, 0x03}) + kDict + kStop},
      {"wrong start marker", bytes({0x81, 0x04}) + kDict + kStop},
      {"frame before the header", frame_header(3) + kHead + kDict + kStop},
      {"no map byte", kHead + kMark + kSetItems + kStop},
      {"marker before the map byte", kHead + kMemo + kDict + kStop},
      {"map byte twice", kHead + kDict + kDict + kStop},
      {"unknown byte at top level", kHead + kDict + bytes({0x4A}) + kStop},
      {"unknown byte in a batch", kHead + kDict + kMark + bytes({0x4E}) + kSetItems + kStop},
      {"key of another kind",
       kHead + kDict + bytes({0x58, 1, 0, 0, 0, 'a'}) + v + kSetItem + kStop},
      {"value of another kind", kHead + kDict + ka + bytes({0x4B, 1}) + kSetItem + kStop},
      {"value where a key belongs", kHead + kDict + v + ka + kSetItem + kStop},
      {"key where a value belongs", kHead + kDict + ka + ka + kSetItem + kStop},
      {"batch key without value", kHead + kDict + kMark + ka + kSetItems + kStop},
      {"batch with a key after the last value",
       kHead + kDict + kMark + ka + v + ka + kSetItems + kStop},
      {"pair without its value", kHead + kDict + ka + kSetItem + kStop},
      {"pair closed by the batch end", kHead + kDict + ka + v + kSetItems + kStop},
      {"pair closer in a batch", kHead + kDict + kMark + ka + v + kSetItem + kSetItems + kStop},
      {"two pairs before one closer",
       kHead + kDict + ka + v + key(digest(2)) + v + kSetItem + kSetItem + kStop},
      {"nested batch", kHead + kDict + kMark + kMark + kSetItems + kSetItems + kStop},
      {"batch end without a batch", kHead + kDict + kSetItems + kStop},
      {"end inside a batch", kHead + kDict + kMark + ka + v + kStop},
      {"end between key and value", kHead + kDict + ka + kStop},
      {"missing end", kHead + kDict + ka + v + kSetItem},
      {"key runs past the end", kHead + kDict + bytes({0x8C, 0x20}) + "abc"},
      {"value runs past the end", kHead + kDict + ka + bytes({0x47, 1, 2, 3})},
      {"cut frame header", kHead + kDict + bytes({0x95, 0, 0})},
      {"two frame headers in a row", kHead + frame_header(3) + frame_header(3) + kDict + kStop},
      {"frame header inside a value",
       kHead + kDict + ka + bytes({0x47}) + frame_header(8) + v.substr(1) + kSetItem + kStop},
      {"overlong UTF-8 in a key", kHead + kDict + key("\xC0\xAF") + good_tail},
      {"surrogate in a key", kHead + kDict + key("\xED\xA0\x80") + good_tail},
      {"code point above U+10FFFF", kHead + kDict + key("\xF4\x90\x80\x80") + good_tail},
      {"lone continuation byte", kHead + kDict + key("a\x95") + good_tail},
      {"cut multi-byte sequence", kHead + kDict + key("\xE6\x89") + good_tail},
  };
  for (const auto& [name, stream] : cases) {
    EXPECT_FALSE(decode(stream).has_value()) << name;
  }
}

TEST(CacheFormatDecode, RejectsEveryTruncation) {
  for (std::size_t n : {1, 2, 1490}) {
    const std::string s = encode(make_entries(n));
    // Beyond ~70 kB only the offsets near the frame boundary and the end are interesting.
    for (std::size_t cut = 0; cut < s.size(); ++cut) {
      // With 1490 entries (65587 bytes) the cuts 0 to 200 and 65400 to 65586 are tried, which
      // includes the frame boundary at 65567. The streams of 1 and 2 entries, 59 and 104 bytes,
      // are cut at every offset.
      if (s.size() > 1000 && cut > 200 && cut < 65400) continue;
      EXPECT_FALSE(decode(std::string_view(s).substr(0, cut)).has_value())
          << n << " entries cut at " << cut;
    }
  }
}

TEST(CacheFormatDecode, HeaderIsJudgedFromTheFirstBytesAlone) {
  const std::string framed = encode({{std::string(32, 'a'), 1.0}});
  const std::string bare = encode({});
  // The map byte must come right after the stream header or after one frame header; its marker is
  // not required. Rows with zero bytes pass an explicit length, because the string would otherwise
  // end at the first zero.
  struct Row {
    std::string head;
    bool ok;
  } rows[] = {
      {framed.substr(0, kHeaderProbeSize), true},
      {bare, true},  // shorter than the probe: the whole file
      {std::string("\x80\x04\x7d", 3), true},
      {std::string("\x80\x03\x7d", 3), false},
      {std::string("\x80\x04", 2), false},
      {std::string("\x80\x04\x94\x7d", 4), false},
      {framed.substr(0, 11), false},  // a frame header with nothing after it
      {std::string("\x80\x04\x95\x00\x00\x00\x00\x00\x00\x00\x00\x28", 12), false},
      {"not a cache file at all", false},
      {"", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(header_ok(row.head), row.ok) << ::testing::PrintToString(row.head);
  // Whatever decode accepts, header_ok accepts too.
  for (const std::string& file : {framed, bare}) EXPECT_TRUE(decode(file).has_value());
}

}  // namespace
}  // namespace ardyx::cache_format
