/*
 * Answers whether an MD5 digest is on a signature list, from a built-in table and an optional
 * external text file. Construction fills the built-in set and then tries the external file, whose
 * bytes go in pieces through a parser that decodes UTF-8, runs a small state machine per line and
 * collects the lines holding just one digest. The parser is fed until the input ends and finished
 * once, and its result is taken only if that succeeded. Lookups then read both sets, which the
 * code here does not change after construction.
 */
#include "engine/virus_db.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/text.h"
#include "engine/error_text.h"
#include "platform/diag.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ardyx {

// clang-format off
const std::array<std::string_view, 50> BUILTIN_VIRUS_DB = {
    "ce81febab9dcc4e378b3342b580d3934",
    "3a1a0d83710b11a1661af9c93c8b3004",
    "9db8f5542d94207861a355c74a6a83f6",
    "8d0cbcf6cf0c3dc2f7df8125e063768a",
    "32f70a45a3d942b6dc09c42feecde2c6",
    "29250dcef53308cdcc8b8155ec83b0e4",
    "445fa05c289ff6ef35e986acc434f758",
    "41877de27f6f3e30ab380b1eb3735323",
    "85b9e21e63eebda86ed4e31e1ebe13a7",
    "2151f9bee78bcf89ebd1e52e597dad36",
    "d0673be137c9b751e27cfd1f6e11e3eb",
    "8a02210abbaeb55d330ac6f860932687",
    "9b66036ecc495b98d46a084eb68334fb",
    "03591536cca5953fdf24fa519f0eb7fd",
    "f2f80505222cec2a302dad2abd4fba09",
    "f8fbf2ab798659eedb8c1e817856cd96",
    "ef922ce67be3b8aa365a12fc61fecec9",
    "fc9f30316825f48d91441e4c7f72dc05",
    "0ef5069a303a6af2a9e09da7adb542ae",
    "1e48f7470121f7b70656e2f0bf96c675",
    "0048ba4221b8395ff09cf9a3a7ff94a8",
    "f9d06d2601f8bd9fd0bac0b901fd9a63",
    "b6c6e55e2a50fa3bc292f169629d7484",
    "cc7c2a2f7d48946acf235a275870c23f",
    "ac3c300947ddcff274ee0c6e5fbe4505",
    "878e2fdade7fb39e499a9e54a561fcb4",
    "9fd9677fab8e97d320f4c6f7c1eac497",
    "279bd74a9118b024fed89de1e8676f86",
    "d5dfd41e282ef7d1228dc2c379397ae4",
    "6e18b50e2b22daf7899dc10cd27fde18",
    "942634a8854cb7573fdc2a6fb099d152",
    "a0c7aefaf65a7d81bf34942bb73f5543",
    "b29c5426a4ad96a620d7e81e5868aa11",
    "1402f50a7ac5b7ef540a558a9a9ae517",
    "d77d322cca7b1124b3bc81ac510e5172",
    "494ab048a1d6e1639a013707732219da",
    "7a94486a0d81e14bc5323c73484f14ea",
    "87e9e5dfb79f5723e11481f5af834f1b",
    "7f990d307a87fc387b6d68af32eb536e",
    "7895ecd86df4e25c75e492c8ba1748f4",
    "737c05186ee8e7a918094ed1957af433",
    "f88c99a68ba663ee17c814447e56e095",
    "24f3c8900368d239b1f6c4c14114d88d",
    "a07b51af6f5c6212a0d99a9928427be7",
    "0130a571c5f015cef5946f30662777f3",
    "80109088211589f7deed746677ce9828",
    "ee4d1a8562cb68cb21af0c83d6fa2fc2",
    "91db840a17211dd9903a71fba806e8e2",
    "17b3030ec19cebb06a0df73d722622b7",
    "e5495bc73dc12f3fe023a4cd768fb487",
};
// clang-format on

namespace {

// Largest signature list read (some 7 million lines): far beyond any real list, small enough
// that a huge file cannot hold up the start for long.
constexpr std::uint64_t kMaxListBytes = std::uint64_t{256} << 20;
constexpr std::size_t kDigestLength = 32;

// Unicode white space, as a line is stripped of it.
bool is_space(char32_t c) {
  // Line feed and carriage return fall in the 0x09 to 0x0D range too, but character() handles them
  // as line ends before it asks.
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 character at the start of `s`. Its length in bytes, 0 when the bytes are
// not valid UTF-8, or -1 when `s` ends inside a character that is valid so far.
int decode_utf8(std::string_view s, char32_t& out) {
  // `s` must not be empty. Each continuation byte adds six bits: E3 80 80 starts as 0x3, becomes
  // 0xC0 and then 0x3000, the ideographic space that is_space() accepts. `out` is meaningful only
  // when the result is positive.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    out = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    out = c & 0x0F;
    // The narrowed second byte keeps out longer encodings of small values (after E0 and F0), the
    // surrogates from U+D800 (after ED) and values above U+10FFFF (after F4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    out = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= s.size()) return -1;
    const unsigned char lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
    if (b(k) < lo_k || b(k) > hi_k) return 0;
    out = (out << 6) | (b(k) & 0x3F);
  }
  return static_cast<int>(len);
}

char hex_lower(char32_t c) {
  // 0 can mean "not a digit" because the character '0' itself is 0x30.
  if (c >= '0' && c <= '9') return static_cast<char>(c);
  if (c >= 'a' && c <= 'f') return static_cast<char>(c);
  if (c >= 'A' && c <= 'F') return static_cast<char>(c + 32);
  return 0;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

// Pieces may be cut anywhere, even inside a character: the unfinished bytes wait in carry_ and are
// put before the next piece. With offset_ at 65536 and two bytes carried, decoding resumes at
// offset 65534, so error offsets still count from the start of the input. After an error, further
// pieces are refused.
bool SignatureListParser::feed(std::string_view bytes) {
  if (!error_.empty()) return false;
  std::string joined;
  std::size_t start_offset = offset_;
  if (!carry_.empty()) {
    joined = carry_ + std::string(bytes);
    start_offset -= carry_.size();
    carry_.clear();
    bytes = joined;
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c;
    const int len = decode_utf8(bytes.substr(i), c);
    if (len < 0) {  // cut by the end of this piece: finished by the next one
      carry_.assign(bytes.substr(i));
      break;
    }
    if (len == 0) {
      fail(static_cast<unsigned char>(bytes[i]), start_offset + i);
      return false;
    }
    character(c);
    i += static_cast<std::size_t>(len);
  }
  offset_ = start_offset + bytes.size();
  return true;
}

// Must follow the last piece: it counts a final line that has no line break, and turns a character
// still incomplete in carry_ into an error. On an error the digests found so far are dropped, so a
// broken list is never used in part.
bool SignatureListParser::finish(std::string* error) {
  if (error_.empty() && !carry_.empty()) {
    fail(static_cast<unsigned char>(carry_[0]), offset_ - carry_.size());
  }
  if (!error_.empty()) {
    if (error) *error = error_;
    found_.clear();
    return false;
  }
  end_line();
  return true;
}

// Advances the state of the current line: leading space, digits, trailing space, or dead.
// Thirty-two digits with space around them count. A digest followed by a file name, a 33rd digit
// or a line starting with '#' makes the line dead until its end, without being an error.
void SignatureListParser::character(char32_t c) {
  if (c == '\n' || c == '\r') {
    // A CR LF pair ends one line and then an empty one, which never counts.
    end_line();
    return;
  }
  const bool space = is_space(c);
  switch (line_) {
    case Line::kLead:
      if (space) break;
      if (char h = hex_lower(c)) {
        digits_.assign(1, h);
        line_ = Line::kDigits;
      } else {
        line_ = Line::kDead;
      }
      break;
    case Line::kDigits:
      if (space) {
        // White space ends the digest, so digits split by a space do not join up into one.
        line_ = digits_.size() == kDigestLength ? Line::kTrail : Line::kDead;
      } else if (char h = hex_lower(c); h && digits_.size() < kDigestLength) {
        digits_.push_back(h);
      } else {
        line_ = Line::kDead;
      }
      break;
    case Line::kTrail:
      if (!space) line_ = Line::kDead;
      break;
    case Line::kDead:
      break;
  }
}

void SignatureListParser::end_line() {
  // kDigits is accepted as well as kTrail, since a line may end straight after its last digit.
  if ((line_ == Line::kDigits || line_ == Line::kTrail) && digits_.size() == kDigestLength) {
    found_.insert(digits_);
  }
  line_ = Line::kLead;
  digits_.clear();
}

void SignatureListParser::fail(unsigned char byte, std::size_t offset) {
  char text[96];
  std::snprintf(text, sizeof text, "invalid UTF-8 byte 0x%02x at offset %zu", byte, offset);
  error_ = text;
}

VirusDB::VirusDB(std::string txt_path_arg) : txt_path(std::move(txt_path_arg)) {
  for (std::string_view digest : BUILTIN_VIRUS_DB) builtin_db.emplace(digest);
  _load_external();
}

// Tries the path as given, then the same name beside the executable, and stops at the first list
// with at least one digest. A missing file is passed over silently and an unreadable or invalid
// one is logged; both lead on to the next candidate.
void VirusDB::_load_external() {
  std::vector<std::string> candidates{txt_path};
  if (auto dir = platform::executable_dir()) candidates.push_back(platform::join(*dir, txt_path));

  for (const std::string& candidate : candidates) {
    platform::Error failure;
    std::optional<platform::InputFile> file = platform::InputFile::open(candidate, &failure);
    if (!file && platform::is_missing(failure.code())) continue;
    std::string error = file ? std::string() : error_text(failure);

    SignatureListParser parser;
    bool ok = file.has_value();
    if (ok && file->size() > kMaxListBytes) {
      error = "File too large";
      ok = false;
    }
    std::uint64_t total = 0;
    std::vector<char> buffer(ok ? 65536 : 0);
    while (ok) {
      std::optional<std::size_t> n = file->read(buffer.data(), buffer.size(), &failure);
      if (!n) {
        error = error_text(failure);
        ok = false;
      } else if (*n == 0) {
        ok = parser.finish(&error);
        // The running total is checked as well as the size at opening, because a file can deliver
        // more bytes than it first reported.
        break;
      } else if ((total += *n) > kMaxListBytes) {
        error = "File too large";
        ok = false;
      } else if (!parser.feed(std::string_view(buffer.data(), *n))) {
        // feed() has already failed here; finish() is called to fetch its error text, and its
        // false ends the loop.
        ok = parser.finish(&error);
      }
    }
    if (!ok) {
      diag::line("[DB] 加载失败: " + error);
      continue;
    }

    std::unordered_set<std::string> found = parser.take();
    if (found.empty()) continue;

    external_db = std::move(found);
    use_external = true;
    // From now on the path actually loaded, which get_info() reports.
    txt_path = candidate;
    diag::line("[DB] 外部库加载: " + std::to_string(external_db.size()) + " 条");
    return;
  }
  diag::line("[DB] 使用内置库: " + std::to_string(builtin_db.size()) + " 条");
}

// "unknown" means the text is not 32 characters long, "clean" that it is on neither list. Other
// characters than hexadecimal digits are not rejected; they simply match nothing. The external
// list is asked first, so a digest on both is reported as "external".
std::pair<bool, std::string> VirusDB::check_md5(std::string_view md5) const {
  if (md5.empty() || text::utf8_length(md5) != 32) return {false, "unknown"};
  std::string key = ascii_lower(md5);
  if (use_external && external_db.count(key)) return {true, "external"};
  if (builtin_db.count(key)) return {true, "builtin"};
  return {false, "clean"};
}

std::size_t VirusDB::get_total_count() const {
  // Distinct digests: one that is in both lists is one signature. The smaller set is walked.
  const bool builtin_smaller = builtin_db.size() <= external_db.size();
  const auto& small = builtin_smaller ? builtin_db : external_db;
  const auto& large = builtin_smaller ? external_db : builtin_db;
  std::size_t shared = 0;
  for (const std::string& digest : small) shared += large.count(digest);
  // With 50 built-in and 1000 external digests, 3 of them shared, this gives 1047.
  return builtin_db.size() + external_db.size() - shared;
}

VirusDB::Info VirusDB::get_info() const {
  return Info{builtin_db.size(), external_db.size(), get_total_count(),
              use_external ? txt_path : std::string("内置")};
}

}  // namespace ardyx
