// Mail and news files: RFC 5322 messages with MIME parts to any depth, mbox files of many
// messages, and the uuencode and BinHex 4.0 blocks that text carries.
//
// The reader walks the file's lines once to find each part's extent, then hands the part to the
// sink as a stream that decodes the part's bytes as they are read (base64, quoted-printable,
// uuencode, BinHex), so memory stays a few fixed buffers whatever a part's size. Every input is
// taken as hostile: lines of any length are walked in pieces and only a capped head of each is
// kept, multipart nesting and boundary lengths are capped, and long walks that hand no bytes
// ask the sink whether to stop.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "engine/container.h"
#include "platform/charset.h"

namespace ardyx {
namespace {

constexpr std::size_t kWindowBytes = 64 * 1024;
constexpr std::size_t kStreamBufferBytes = 16 * 1024;
// Bytes kept of one header field after unfolding; the rest of a longer field is walked past.
constexpr std::size_t kFieldBytes = 16 * 1024;
// Multipart levels open at once; a deeper multipart is handed on whole, undecoded.
constexpr std::size_t kMaxMultipartDepth = 64;
// A boundary longer than this cannot be told from text and makes the multipart unreadable
// (the standard allows 70 characters).
constexpr std::size_t kMaxBoundaryBytes = 256;
// Bytes kept of a body line to tell what it is: a boundary with its "--" and trailing blanks.
constexpr std::size_t kLineHeadBytes = kMaxBoundaryBytes + 64;
// Characters kept of a member's name, and bytes of a parameter decoded to make it.
constexpr std::size_t kMaxNameChars = 255;
constexpr std::size_t kMaxParamBytes = 2048;
// The sink is asked whether to stop after each this many bytes walked.
constexpr std::uint64_t kPollBytes = std::uint64_t{1} << 20;

constexpr std::string_view kDamaged = "邮件已损坏";
constexpr std::string_view kTruncated = "邮件不完整";
constexpr std::string_view kTooDeep = "邮件嵌套过深";
constexpr std::string_view kReadFailed = "读取邮件失败";
constexpr std::string_view kUuTruncated = "uuencode 数据不完整";
constexpr std::string_view kBinHexDamaged = "BinHex 数据已损坏";
constexpr std::string_view kBinHexCrc = "BinHex 数据校验失败";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Base64 alphabet value of each byte, -1 for the rest.
constexpr std::array<signed char, 256> make_base64_table() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
  return t;
}
constexpr std::array<signed char, 256> kBase64 = make_base64_table();

// BinHex 4.0's alphabet: six bits per character.
constexpr std::array<signed char, 256> make_binhex_table() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet =
      "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
  return t;
}
constexpr std::array<signed char, 256> kBinHex = make_binhex_table();

// CRC-16 with the CCITT polynomial, no reflection, starting at 0: BinHex's check of its header
// and forks.
std::uint16_t crc16_update(std::uint16_t crc, unsigned char byte) {
  crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint16_t>(byte) << 8));
  for (int i = 0; i < 8; ++i) {
    crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// ----- Text of names: charsets, RFC 2047 encoded words, RFC 2231 parameters.

// Windows-1252's characters at 0x80..0x9F (0 where it has none); the rest is Latin-1.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Text in `charset` as UTF-8: Latin-1 and Windows-1252 here, the other legacy charsets by the
// system's tables. Bytes in a charset that neither knows, or that are not text in it, are kept
// as they are (UTF-8 passes through, the rest is shown escaped later).
std::string to_utf8(std::string_view charset, std::string_view bytes) {
  const std::string cs = lowered(trim(charset));
  if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii") {
    return std::string(bytes);
  }
  const bool latin1 =
      cs == "iso-8859-1" || cs == "iso8859-1" || cs == "latin1" || cs == "iso_8859-1" || cs == "l1";
  const bool cp1252 = cs == "windows-1252" || cs == "cp1252";
  if (!latin1 && !cp1252) {
    std::optional<std::string> converted = platform::charset_to_utf8(cs, bytes);
    return converted ? std::move(*converted) : std::string(bytes);
  }
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    std::uint32_t cp = b;
    if (cp1252 && b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80] != 0) cp = kCp1252High[b - 0x80];
    append_utf8(out, cp);
  }
  return out;
}

// One encoded word "=?charset?B|Q?text?=" at the start of `s`: its decoded UTF-8 text and
// length, or 0 when `s` does not start with a well-formed one.
std::size_t decode_encoded_word(std::string_view s, std::string& out) {
  if (!starts_with(s, "=?")) return 0;
  // An encoded word is at most 75 characters; looking no further keeps a text of many "=?"
  // from costing the square of its length.
  s = s.substr(0, 128);
  const std::size_t q1 = s.find('?', 2);
  if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return 0;
  const std::size_t close = s.find("?=", q1 + 3);
  if (close == std::string_view::npos) return 0;
  std::string_view charset = s.substr(2, q1 - 2);
  if (const std::size_t star = charset.find('*'); star != std::string_view::npos) {
    charset = charset.substr(0, star);  // RFC 2231 language suffix
  }
  const char method = lower(s[q1 + 1]);
  const std::string_view text = s.substr(q1 + 3, close - (q1 + 3));
  std::string bytes;
  if (method == 'b') {
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
      const int v = kBase64[static_cast<unsigned char>(c)];
      if (v < 0) continue;
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes += static_cast<char>((acc >> bits) & 0xFF);
      }
    }
  } else if (method == 'q') {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') {
        bytes += ' ';
      } else if (text[i] == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                 hex_value(text[i + 2]) >= 0) {
        bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        i += 2;
      } else {
        bytes += text[i];
      }
    }
  } else {
    return 0;
  }
  out += to_utf8(charset, bytes);
  return close + 2;
}

// A header text with its encoded words decoded; blanks between two encoded words are dropped.
std::string decode_words(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  bool after_word = false;
  while (i < s.size()) {
    std::string word;
    const std::size_t used = decode_encoded_word(s.substr(i), word);
    if (used > 0) {
      out += word;
      i += used;
      after_word = true;
      continue;
    }
    if (after_word && is_blank(s[i])) {
      std::size_t j = i;
      while (j < s.size() && is_blank(s[j])) ++j;
      std::string next;
      if (j < s.size() && decode_encoded_word(s.substr(j), next) > 0) {
        i = j;
        continue;
      }
    }
    out += s[i++];
    after_word = false;
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Param {
  std::string name;  // lower case
  std::string value;
};

// "type/subtype; a=b; c="d"" as its lower-case first token and its parameters.
void parse_field(std::string_view field, std::string& token, std::vector<Param>& params) {
  std::size_t i = field.find(';');
  token = lowered(trim(field.substr(0, i)));
  while (i != std::string_view::npos && i < field.size()) {
    ++i;  // past ';'
    while (i < field.size() && (is_blank(field[i]) || field[i] == '\r' || field[i] == '\n')) ++i;
    const std::size_t eq = field.find_first_of("=;", i);
    if (eq == std::string_view::npos || field[eq] == ';') {
      i = eq;
      continue;
    }
    Param param;
    param.name = lowered(trim(field.substr(i, eq - i)));
    i = eq + 1;
    while (i < field.size() && is_blank(field[i])) ++i;
    if (i < field.size() && field[i] == '"') {
      ++i;
      while (i < field.size() && field[i] != '"') {
        if (field[i] == '\\' && i + 1 < field.size()) ++i;
        param.value += field[i++];
      }
      i = field.find(';', i);
    } else {
      const std::size_t end = field.find(';', i);
      param.value = std::string(
          trim(field.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
      i = end;
    }
    params.push_back(std::move(param));
  }
}

// The parameter `name` decoded to UTF-8: its RFC 2231 forms (name*, name*0, name*0*, ...) before
// the plain one, whose encoded words are decoded. Empty when absent.
std::string param_text(const std::vector<Param>& params, std::string_view name) {
  std::map<int, std::pair<std::string, bool>> pieces;  // index -> (value, extended)
  std::string charset;
  const std::string* plain = nullptr;
  for (const Param& p : params) {
    if (p.name == name) {
      plain = &p.value;
      continue;
    }
    if (p.name.size() <= name.size() || p.name.compare(0, name.size(), name) != 0 ||
        p.name[name.size()] != '*') {
      continue;
    }
    std::string_view rest = std::string_view(p.name).substr(name.size() + 1);
    bool extended = false;
    int index = 0;
    if (rest.empty()) {
      extended = true;
    } else {
      if (rest.back() == '*') {
        extended = true;
        rest.remove_suffix(1);
      }
      if (rest.empty() || rest.size() > 3) continue;
      for (char c : rest) {
        if (c < '0' || c > '9') {
          index = -1;
          break;
        }
        index = index * 10 + (c - '0');
      }
      if (index < 0) continue;
    }
    std::string value = p.value;
    if (extended && index == 0) {
      // charset'language'text
      const std::size_t a = value.find('\'');
      const std::size_t b = a == std::string::npos ? a : value.find('\'', a + 1);
      if (b != std::string::npos) {
        charset = value.substr(0, a);
        value = value.substr(b + 1);
      }
    }
    pieces[index] = {std::move(value), extended};
  }
  if (!pieces.empty() && pieces.begin()->first == 0) {
    std::string bytes;
    int expect = 0;
    for (const auto& [index, piece] : pieces) {
      if (index != expect++ || bytes.size() >= kMaxParamBytes) break;
      bytes += piece.second ? percent_decode(piece.first) : piece.first;
    }
    return to_utf8(charset, bytes);
  }
  return plain ? decode_words(std::string_view(*plain).substr(0, kMaxParamBytes)) : std::string();
}

// A name for the user to read: well-formed UTF-8 without control characters, at most
// kMaxNameChars characters; `fallback` when nothing is left.
std::string member_name(std::string_view raw, const std::string& prefix,
                        const std::string& fallback) {
  std::string name = text::display_text(trim(raw));
  for (char& c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '_';
  }
  name = std::string(text::utf8_prefix(name, kMaxNameChars));
  return prefix + (name.empty() ? fallback : name);
}

// ----- Reading the source.

// A window of the source's bytes, refilled at any offset.
class Window {
 public:
  Window(ByteSource& source, std::size_t capacity)
      : source_(source), size_(source.size()), buffer_(capacity) {}

  std::uint64_t size() const { return size_; }
  bool failed() const { return failed_; }

  // The bytes from `offset` on that are in memory now: their count, 0 at the end or on failure.
  std::size_t view(std::uint64_t offset, const unsigned char** bytes) {
    if (offset >= size_ || failed_) return 0;
    if (offset < start_ || offset >= start_ + length_) fill(offset);
    if (offset < start_ || offset >= start_ + length_) return 0;
    *bytes = buffer_.data() + (offset - start_);
    return static_cast<std::size_t>(start_ + length_ - offset);
  }

  int byte_at(std::uint64_t offset) {
    const unsigned char* p = nullptr;
    return view(offset, &p) > 0 ? *p : -1;
  }

 private:
  void fill(std::uint64_t offset) {
    start_ = offset;
    length_ = 0;
    while (length_ < buffer_.size() && start_ + length_ < size_) {
      const std::ptrdiff_t got =
          source_.read_at(start_ + length_, buffer_.data() + length_, buffer_.size() - length_);
      if (got < 0) {
        failed_ = true;
        return;
      }
      if (got == 0) {
        size_ = start_ + length_;  // shorter than it said: its end is here
        return;
      }
      length_ += static_cast<std::size_t>(got);
    }
  }

  ByteSource& source_;
  std::uint64_t size_;
  std::vector<unsigned char> buffer_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
  bool failed_ = false;
};

// The bytes of [begin, end) of the source one at a time.
class RangeInput {
 public:
  RangeInput(ByteSource& source, std::uint64_t begin, std::uint64_t end)
      : window_(source, kStreamBufferBytes), pos_(begin), end_(end) {}

  int next() {
    if (pos_ >= end_) return -1;
    if (avail_ == 0) {
      avail_ = window_.view(pos_, &p_);
      if (avail_ == 0) {
        end_ = pos_;
        return -1;
      }
    }
    ++pos_;
    --avail_;
    return *p_++;
  }
  int peek() {
    const int c = next();
    if (c >= 0) {
      --pos_;
      ++avail_;
      --p_;
    }
    return c;
  }
  bool failed() const { return window_.failed(); }
  std::uint64_t position() const { return pos_; }

  // Copies up to `n` bytes at once.
  std::size_t bulk(unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n && pos_ < end_) {
      if (avail_ == 0) {
        avail_ = window_.view(pos_, &p_);
        if (avail_ == 0) {
          end_ = pos_;
          break;
        }
      }
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>({n - done, avail_, end_ - pos_}));
      std::memcpy(out + done, p_, take);
      done += take;
      p_ += take;
      avail_ -= take;
      pos_ += take;
    }
    return done;
  }

 private:
  Window window_;
  std::uint64_t pos_;
  std::uint64_t end_;
  const unsigned char* p_ = nullptr;
  std::size_t avail_ = 0;
};

// ----- Decoding streams, one per transfer encoding.

class IdentityStream final : public MemberStream {
 public:
  IdentityStream(ByteSource& source, std::uint64_t begin, std::uint64_t end)
      : in_(source, begin, end) {}
  std::ptrdiff_t read(unsigned char* buffer, std::size_t n) override {
    const std::size_t got = in_.bulk(buffer, n);
    if (got == 0 && in_.failed()) return -1;
    return static_cast<std::ptrdiff_t>(got);
  }

 private:
  RangeInput in_;
};

// Base64, lenient as mail readers are: characters outside the alphabet are skipped, and a pad
// ends one group so that concatenated encodings decode in turn.
class Base64Stream final : public MemberStream {
 public:
  Base64Stream(ByteSource& source, std::uint64_t begin, std::uint64_t end)
      : in_(source, begin, end) {}
  std::ptrdiff_t read(unsigned char* buffer, std::size_t n) override {
    std::size_t out = 0;
    while (out < n) {
      if (pending_pos_ < pending_len_) {
        buffer[out++] = pending_[pending_pos_++];
        continue;
      }
      const int c = in_.next();
      if (c < 0) {
        flush();
        if (pending_pos_ < pending_len_) continue;
        break;
      }
      const int v = kBase64[static_cast<unsigned char>(c)];
      if (v < 0) {
        if (c == '=') flush();
        continue;
      }
      acc_ = (acc_ << 6) | static_cast<std::uint32_t>(v);
      if (++count_ == 4) {
        pending_[0] = static_cast<unsigned char>(acc_ >> 16);
        pending_[1] = static_cast<unsigned char>(acc_ >> 8);
        pending_[2] = static_cast<unsigned char>(acc_);
        pending_pos_ = 0;
        pending_len_ = 3;
        acc_ = 0;
        count_ = 0;
      }
    }
    if (out == 0 && in_.failed()) return -1;
    return static_cast<std::ptrdiff_t>(out);
  }

 private:
  // A group cut short: two characters give one byte, three give two; one alone gives none.
  void flush() {
    pending_pos_ = 0;
    pending_len_ = 0;
    if (count_ == 2) {
      pending_[0] = static_cast<unsigned char>(acc_ >> 4);
      pending_len_ = 1;
    } else if (count_ == 3) {
      pending_[0] = static_cast<unsigned char>(acc_ >> 10);
      pending_[1] = static_cast<unsigned char>(acc_ >> 2);
      pending_len_ = 2;
    }
    acc_ = 0;
    count_ = 0;
  }

  RangeInput in_;
  std::uint32_t acc_ = 0;
  int count_ = 0;
  unsigned char pending_[3] = {};
  int pending_pos_ = 0;
  int pending_len_ = 0;
};

// Quoted-printable: "=XX" is a byte, "=" at a line's end joins it to the next, blanks at a line's
// end are the transport's and dropped (up to a bounded run; a longer run is kept), and a
// malformed "=" is kept as it stands.
class QuotedPrintableStream final : public MemberStream {
 public:
  QuotedPrintableStream(ByteSource& source, std::uint64_t begin, std::uint64_t end)
      : in_(source, begin, end) {}
  std::ptrdiff_t read(unsigned char* buffer, std::size_t n) override {
    std::size_t out = 0;
    while (out < n) {
      if (pending_pos_ < pending_len_) {
        buffer[out++] = pending_[pending_pos_++];
        continue;
      }
      pending_pos_ = 0;
      pending_len_ = 0;
      const int c = in_.next();
      if (c < 0) {
        blanks_ = 0;  // blanks at the very end are trailing blanks too
        break;
      }
      if (c == ' ' || c == '\t') {
        if (blanks_ == kMaxBlanks) emit_blanks();
        blank_[blanks_++] = static_cast<unsigned char>(c);
        continue;
      }
      if (c == '\r' || c == '\n') {
        blanks_ = 0;
        put(c);
        continue;
      }
      emit_blanks();
      if (c != '=') {
        put(c);
        continue;
      }
      const int c1 = in_.peek();
      if (c1 == ' ' || c1 == '\t') {
        // "=" then blanks: a soft line break when the line ends there, else kept as it stands.
        while (blanks_ < kMaxBlanks && (in_.peek() == ' ' || in_.peek() == '\t')) {
          blank_[blanks_++] = static_cast<unsigned char>(in_.next());
        }
        const int c2 = in_.peek();
        if (c2 == '\r' || c2 == '\n' || c2 < 0) {
          blanks_ = 0;
          skip_line_break();
        } else {
          put('=');
          emit_blanks();
        }
        continue;
      }
      if (c1 == '\r' || c1 == '\n') {  // soft line break
        skip_line_break();
        continue;
      }
      const int h1 = hex_value(c1);
      int h2 = -1;
      if (h1 >= 0) {
        in_.next();
        h2 = hex_value(in_.peek());
      }
      if (h2 >= 0) {
        in_.next();
        put(h1 * 16 + h2);
      } else {
        put('=');
        if (h1 >= 0) put(c1);
      }
    }
    if (out == 0 && in_.failed()) return -1;
    return static_cast<std::ptrdiff_t>(out);
  }

 private:
  static constexpr std::size_t kMaxBlanks = 256;

  void put(int c) { pending_[pending_len_++] = static_cast<unsigned char>(c); }
  // Blanks followed by text are content.
  void emit_blanks() {
    std::memcpy(pending_ + pending_len_, blank_, blanks_);
    pending_len_ += blanks_;
    blanks_ = 0;
  }
  void skip_line_break() {
    const int c = in_.peek();
    if (c == '\r') {
      in_.next();
      if (in_.peek() == '\n') in_.next();
    } else if (c == '\n') {
      in_.next();
    }
  }

  RangeInput in_;
  unsigned char blank_[kMaxBlanks] = {};
  std::size_t blanks_ = 0;
  // What one step gives: the blanks before it, "=", the blanks after it, one more byte.
  unsigned char pending_[2 * kMaxBlanks + 4] = {};
  std::size_t pending_len_ = 0;
  std::size_t pending_pos_ = 0;
};

// uuencode's data lines: a length character, then four characters for each three bytes. A line's
// characters beyond its length are ignored; a line cut short gives what it holds. `complete`
// tells whether the block had its "end" line: without it the stream ends with -1.
class UuStream final : public MemberStream {
 public:
  UuStream(ByteSource& source, std::uint64_t begin, std::uint64_t end, bool complete)
      : in_(source, begin, end), complete_(complete) {}
  std::ptrdiff_t read(unsigned char* buffer, std::size_t n) override {
    std::size_t out = 0;
    while (out < n) {
      if (pending_pos_ < pending_len_) {
        buffer[out++] = pending_[pending_pos_++];
        continue;
      }
      const int c = in_.next();
      if (c < 0) break;
      if (c == '\n') {
        // A line cut short (blanks at its end lost in transport): the group it ends is padded.
        if (!at_line_start_ && remaining_ > 0 && count_ > 0) {
          group_ <<= 6 * (4 - count_);
          const int take = std::min(remaining_, count_ - 1);
          for (int i = 0; i < take; ++i) {
            pending_[i] = static_cast<unsigned char>(group_ >> (16 - 8 * i));
          }
          pending_pos_ = 0;
          pending_len_ = take;
        }
        at_line_start_ = true;
        remaining_ = 0;
        continue;
      }
      if (c == '\r') continue;
      if (at_line_start_) {
        at_line_start_ = false;
        remaining_ = (c - ' ') & 0x3F;
        group_ = 0;
        count_ = 0;
        continue;
      }
      if (remaining_ == 0) continue;
      group_ = (group_ << 6) | static_cast<std::uint32_t>((c - ' ') & 0x3F);
      if (++count_ == 4) {
        const int take = remaining_ < 3 ? remaining_ : 3;
        for (int i = 0; i < take; ++i) {
          pending_[i] = static_cast<unsigned char>(group_ >> (16 - 8 * i));
        }
        pending_pos_ = 0;
        pending_len_ = take;
        remaining_ -= take;
        group_ = 0;
        count_ = 0;
      }
    }
    if (out == 0 && (in_.failed() || (!complete_ && !reported_))) {
      reported_ = true;
      return -1;
    }
    return static_cast<std::ptrdiff_t>(out);
  }

 private:
  RangeInput in_;
  bool complete_;
  bool reported_ = false;
  bool at_line_start_ = true;
  int remaining_ = 0;
  std::uint32_t group_ = 0;
  int count_ = 0;
  unsigned char pending_[3] = {};
  int pending_pos_ = 0;
  int pending_len_ = 0;
};

// BinHex 4.0: six-bit characters between two colons, run-length coded with 0x90, framing a
// header (name, type, fork lengths, CRC) and then the data fork with its CRC. The stream gives
// the data fork; a bad CRC or a stream cut short ends it with -1.
class BinHexStream final : public MemberStream {
 public:
  BinHexStream(ByteSource& source, std::uint64_t begin, std::uint64_t end)
      : in_(source, begin, end) {}

  // Reads the header; false when it is cut short or damaged (`crc_bad` tells the CRC apart).
  bool read_header(std::string& name, bool& crc_bad) {
    crc_bad = false;
    std::uint16_t crc = 0;
    auto take = [&](int& b) {
      b = next_rle();
      if (b < 0) return false;
      crc = crc16_update(crc, static_cast<unsigned char>(b));
      return true;
    };
    int b = 0;
    if (!take(b) || b < 1 || b > 63) return false;
    const int name_length = b;
    for (int i = 0; i < name_length; ++i) {
      if (!take(b)) return false;
      name += static_cast<char>(b);
    }
    for (int i = 0; i < 1 + 4 + 4 + 2; ++i) {  // version, type, creator, flags
      if (!take(b)) return false;
    }
    std::uint32_t data_length = 0;
    for (int i = 0; i < 4; ++i) {
      if (!take(b)) return false;
      data_length = (data_length << 8) | static_cast<std::uint32_t>(b);
    }
    for (int i = 0; i < 4; ++i) {  // resource fork length
      if (!take(b)) return false;
    }
    const int c1 = next_rle();
    const int c2 = next_rle();
    if (c1 < 0 || c2 < 0) return false;
    if (static_cast<std::uint16_t>((c1 << 8) | c2) != crc) {
      crc_bad = true;
      return false;
    }
    remaining_ = data_length;
    data_length_ = data_length;
    return true;
  }

  bool bad() const { return bad_; }
  // The data fork's length as the header gives it.
  std::uint32_t data_length() const { return data_length_; }

  std::ptrdiff_t read(unsigned char* buffer, std::size_t n) override {
    if (done_) return bad_ ? -1 : 0;
    std::size_t out = 0;
    while (out < n && remaining_ > 0) {
      const int b = next_rle();
      if (b < 0) {
        bad_ = true;  // cut short
        break;
      }
      crc_ = crc16_update(crc_, static_cast<unsigned char>(b));
      buffer[out++] = static_cast<unsigned char>(b);
      --remaining_;
    }
    if (remaining_ == 0 && !bad_ && out < n) {
      const int c1 = next_rle();
      const int c2 = next_rle();
      if (c1 < 0 || c2 < 0 || static_cast<std::uint16_t>((c1 << 8) | c2) != crc_) bad_ = true;
      done_ = true;
    }
    if (bad_) done_ = true;
    if (out == 0 && done_) return bad_ ? -1 : 0;
    return static_cast<std::ptrdiff_t>(out);
  }

 private:
  // The next byte of the six-bit decoding, -1 at the closing colon or the end.
  int next_raw() {
    while (bits_ < 8) {
      if (ended_) return -1;
      const int c = in_.next();
      if (c < 0 || c == ':') {
        ended_ = true;
        return -1;
      }
      const int v = kBinHex[static_cast<unsigned char>(c)];
      if (v < 0) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        ended_ = true;  // not BinHex: damaged
        bad_ = true;
        return -1;
      }
      acc_ = (acc_ << 6) | static_cast<std::uint32_t>(v);
      bits_ += 6;
    }
    bits_ -= 8;
    return static_cast<int>((acc_ >> bits_) & 0xFF);
  }

  // The next byte after the run-length coding: "X 0x90 n" is X n times, "0x90 0" is 0x90.
  int next_rle() {
    for (;;) {
      if (repeat_ > 0) {
        --repeat_;
        return last_;
      }
      const int b = next_raw();
      if (b < 0) return -1;
      if (b != 0x90) {
        last_ = b;
        return b;
      }
      const int count = next_raw();
      if (count < 0) return -1;
      if (count == 0) {
        last_ = 0x90;
        return 0x90;
      }
      if (last_ < 0) {  // a run with nothing before it
        bad_ = true;
        ended_ = true;
        return -1;
      }
      repeat_ = count - 1;  // X was given already
    }
  }

  RangeInput in_;
  std::uint32_t acc_ = 0;
  int bits_ = 0;
  bool ended_ = false;
  int last_ = -1;
  int repeat_ = 0;
  std::uint32_t remaining_ = 0;
  std::uint32_t data_length_ = 0;
  std::uint16_t crc_ = 0;
  bool bad_ = false;
  bool done_ = false;
};

// ----- The parser.

struct Line {
  std::uint64_t start = 0;
  std::uint64_t end = 0;   // the content's end, before CR LF
  std::uint64_t next = 0;  // the next line's start
  std::string head;        // the content's first bytes, up to the count asked for
};

enum class Kind { kEnd, kText, kSeparator, kBoundary, kClose };

struct Mark {
  Kind kind = Kind::kEnd;
  std::size_t level = 0;  // of a boundary: its index in the open multiparts
};

struct Headers {
  bool any = false;  // any header field at all
  std::string content_type;
  std::string transfer_encoding;
  std::string disposition;
};

class MailParser {
 public:
  MailParser(ByteSource& source, MemberSink& sink)
      : source_(source), sink_(sink), window_(source, kWindowBytes) {}

  void run() {
    pos_ = 0;
    // Blank lines before the first header.
    while (!stopped_) {
      Line line;
      if (!read_line(pos_, kLineHeadBytes, line) || line.end != line.start) break;
      pos_ = line.next;
    }
    {
      Line first;
      mbox_ = read_line(pos_, kLineHeadBytes, first) && starts_with(first.head, "From ");
    }
    int message = 0;
    while (!stopped_) {
      if (mbox_) {
        Line line;
        if (!read_line(pos_, kLineHeadBytes, line)) break;
        if (starts_with(line.head, "From ")) consume(line);
        prefix_ = "message-" + std::to_string(++message) + "/";
      }
      parts_ = 0;
      const Mark end = parse_entity(/*top=*/true);
      if (end.kind != Kind::kSeparator) break;
    }
    if (window_.failed()) note(kReadFailed);
    if (!stopped_ && !problem_.empty()) sink_.unreadable(problem_);
  }

 private:
  // Reads the line at `at`, keeping up to `keep` bytes of its content: false at the end.
  bool read_line(std::uint64_t at, std::size_t keep, Line& line, std::uint64_t limit = UINT64_MAX) {
    line.start = at;
    line.head.clear();
    std::uint64_t pos = at;
    bool newline = false;
    for (;;) {
      if (pos >= limit) break;
      const unsigned char* p = nullptr;
      std::size_t n = window_.view(pos, &p);
      if (n == 0) break;
      if (n > limit - pos) n = static_cast<std::size_t>(limit - pos);
      const void* nl = std::memchr(p, '\n', n);
      const std::size_t take =
          nl ? static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - p) : n;
      if (line.head.size() < keep) {
        line.head.append(reinterpret_cast<const char*>(p), std::min(take, keep - line.head.size()));
      }
      pos += take;
      walked(take + (nl ? 1 : 0));
      if (nl) {
        newline = true;
        break;
      }
      if (stopped_) break;
    }
    if (pos == at && !newline) return false;
    line.end = pos;
    line.next = newline ? pos + 1 : pos;
    if (line.end > line.start) {
      const bool whole = line.head.size() == line.end - line.start;
      const int last =
          whole ? static_cast<unsigned char>(line.head.back()) : window_.byte_at(line.end - 1);
      if (last == '\r') {
        --line.end;
        if (whole) line.head.pop_back();
      }
    }
    return true;
  }

  void walked(std::uint64_t bytes) {
    since_poll_ += bytes;
    if (since_poll_ >= kPollBytes) {
      since_poll_ = 0;
      if (sink_.should_stop()) stopped_ = true;
    }
  }

  // What the line at pos_ is, read once and kept until it is consumed or the open multiparts
  // change.
  const Mark& peek(Line*& line) {
    if (!cached_ || cached_pos_ != pos_ || cached_generation_ != generation_) {
      cached_ = true;
      cached_pos_ = pos_;
      cached_generation_ = generation_;
      if (stopped_ || !read_line(pos_, kLineHeadBytes, cached_line_)) {
        cached_mark_ = Mark{Kind::kEnd, 0};
      } else {
        cached_mark_ = classify(cached_line_);
      }
    }
    line = &cached_line_;
    return cached_mark_;
  }

  Mark classify(const Line& line) const {
    const std::string_view head = line.head;
    const bool whole = head.size() == line.end - line.start;
    if (mbox_ && previous_blank_ && starts_with(head, "From ")) return {Kind::kSeparator, 0};
    if (!whole || !starts_with(head, "--")) return {Kind::kText, 0};
    for (std::size_t level = boundaries_.size(); level-- > 0;) {
      const std::string& b = boundaries_[level];
      if (head.size() < 2 + b.size() || head.compare(2, b.size(), b) != 0) continue;
      std::string_view rest = head.substr(2 + b.size());
      const bool close = starts_with(rest, "--");
      if (close) rest.remove_prefix(2);
      bool blank = true;
      for (char c : rest) blank = blank && is_blank(c);
      if (blank) return {close ? Kind::kClose : Kind::kBoundary, level};
    }
    return {Kind::kText, 0};
  }

  void consume(const Line& line) {
    previous_blank_ = line.end == line.start;
    pos_ = line.next;
  }

  void note(std::string_view why) {
    if (problem_.empty()) problem_ = std::string(why);
  }

  // Header fields up to the blank line (consumed), a line that is no header (left as the
  // body's first), or a boundary (left). Returns the mark that ended them.
  Mark read_headers(Headers& headers) {
    std::string* current = nullptr;
    bool seen_field = false;
    for (;;) {
      Line* peeked = nullptr;
      const Mark mark = peek(peeked);
      if (mark.kind != Kind::kText) return mark;
      const Line line = *peeked;
      if (line.end == line.start) {
        consume(line);
        return Mark{Kind::kText, 0};
      }
      const bool whole_head = line.head.size() == line.end - line.start;
      std::string head = line.head;
      if (!whole_head && line.end - line.start > head.size()) {
        // A header line longer than the head kept: read the field's first bytes again.
        Line full;
        read_line(line.start, kFieldBytes, full);
        head = full.head;
      }
      if (is_blank(head[0])) {
        if (!seen_field) return Mark{Kind::kText, 0};  // a body that starts with blanks
        if (current && current->size() < kFieldBytes) {
          current->append(head, 0, kFieldBytes - current->size());
        }
        consume(line);
        continue;
      }
      const std::size_t colon = head.find(':');
      bool field = colon != std::string::npos && colon > 0;
      for (std::size_t i = 0; field && i < colon; ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        field = c > 32 && c < 127;
      }
      if (!field) return Mark{Kind::kText, 0};  // the body starts without a blank line
      seen_field = true;
      headers.any = true;
      const std::string_view name = std::string_view(head).substr(0, colon);
      current = nullptr;
      if (iequals(name, "content-type")) {
        current = &headers.content_type;
      } else if (iequals(name, "content-transfer-encoding")) {
        current = &headers.transfer_encoding;
      } else if (iequals(name, "content-disposition")) {
        current = &headers.disposition;
      }
      if (current) *current = head.substr(colon + 1);
      consume(line);
    }
  }

  // Walks text lines up to the next mark; the end of the last text line's content (before its
  // line break) goes to `last_end`, or stays as it is when there is none.
  Mark skip_text(std::uint64_t& last_end, bool& any) {
    for (;;) {
      Line* line = nullptr;
      const Mark mark = peek(line);
      if (mark.kind != Kind::kText) return mark;
      last_end = line->end;
      any = true;
      consume(*line);
    }
  }

  // One entity (a message or a part) from pos_: its headers and body. Returns the mark that
  // ends it, left unconsumed. In a digest, a part without a type is a message.
  Mark parse_entity(bool top, bool in_digest = false) {
    Headers headers;
    Mark mark = read_headers(headers);
    if (mark.kind != Kind::kText || stopped_) return mark;

    std::string type;
    std::vector<Param> type_params;
    parse_field(headers.content_type, type, type_params);
    if (type.empty() && in_digest) type = "message/rfc822";
    std::string disposition;
    std::vector<Param> disposition_params;
    parse_field(headers.disposition, disposition, disposition_params);

    if (starts_with(type, "multipart/")) {
      const std::string boundary = param_text(type_params, "boundary");
      if (boundary.empty() || boundary.size() > kMaxBoundaryBytes) {
        note(kDamaged);
      } else if (boundaries_.size() >= kMaxMultipartDepth) {
        note(kTooDeep);
      } else {
        return parse_multipart(boundary, type);
      }
    }
    return parse_leaf(headers, type, type_params, disposition_params, top);
  }

  Mark parse_multipart(const std::string& boundary, const std::string& type) {
    boundaries_.push_back(boundary);
    ++generation_;
    const std::size_t level = boundaries_.size() - 1;
    std::uint64_t ignored = 0;
    bool any = false;
    Mark mark = skip_text(ignored, any);  // the preamble
    const bool outer_encrypted = encrypted_;
    encrypted_ = encrypted_ || type == "multipart/encrypted";
    while (!stopped_ && mark.kind == Kind::kBoundary && mark.level == level) {
      Line* line = nullptr;
      peek(line);
      consume(*line);
      mark = parse_entity(false, type == "multipart/digest");
    }
    encrypted_ = outer_encrypted;
    const bool closed = mark.kind == Kind::kClose && mark.level == level;
    if (closed) {
      Line* line = nullptr;
      peek(line);
      consume(*line);
    }
    boundaries_.pop_back();
    ++generation_;
    if (stopped_) return Mark{Kind::kEnd, 0};
    if (!closed) {
      note(kTruncated);
      return mark;
    }
    return skip_text(ignored, any);  // the epilogue, up to the enclosing part's end
  }

  Mark parse_leaf(const Headers& headers, const std::string& type,
                  const std::vector<Param>& type_params,
                  const std::vector<Param>& disposition_params, bool top) {
    const std::uint64_t begin = pos_;
    std::uint64_t end = begin;
    bool any = false;
    const Mark mark = skip_text(end, any);
    if (stopped_) return Mark{Kind::kEnd, 0};
    if (mark.kind == Kind::kEnd) end = pos_;  // at the file's end the last line break is content
    const std::uint64_t resume = pos_;

    const int number = ++parts_;
    const std::string fallback = "part-" + std::to_string(number);
    std::string raw_name;
    if (type == "message/rfc822" || type == "message/global") {
      raw_name = "message.eml";
    } else {
      raw_name = param_text(disposition_params, "filename");
      if (raw_name.empty()) raw_name = param_text(type_params, "name");
    }
    MemberInfo info;
    info.name = member_name(raw_name, prefix_, fallback);
    const std::string smime = lowered(param_text(type_params, "smime-type"));
    info.encrypted =
        (encrypted_ && type == "application/octet-stream") ||
        ((type == "application/pkcs7-mime" || type == "application/x-pkcs7-mime") &&
         (smime.empty() || smime == "enveloped-data" || smime == "authenveloped-data"));

    std::string encoding;
    std::vector<Param> ignored;
    parse_field(headers.transfer_encoding, encoding, ignored);
    const bool identity = encoding != "base64" && encoding != "quoted-printable";
    if (end > begin) {
      std::unique_ptr<MemberStream> stream;
      if (encoding == "base64") {
        stream = std::make_unique<Base64Stream>(source_, begin, end);
      } else if (encoding == "quoted-printable") {
        stream = std::make_unique<QuotedPrintableStream>(source_, begin, end);
      } else {
        info.size = end - begin;
        stream = std::make_unique<IdentityStream>(source_, begin, end);
      }
      if (!hand(info, *stream)) return Mark{Kind::kEnd, 0};
      if (identity) scan_blocks(begin, end, !headers.any && top);
      if (stopped_) return Mark{Kind::kEnd, 0};
    }
    pos_ = resume;
    return mark;
  }

  // Hands one member to the sink; false when the walk must end.
  bool hand(const MemberInfo& info, MemberStream& stream) {
    if (stopped_ || sink_.should_stop()) {
      stopped_ = true;
      return false;
    }
    if (sink_.member(info, stream) == Visit::kStop) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  // Looks through text for uuencode and BinHex blocks and hands each as a member. Where
  // `bare` (a file without headers), a text of nothing but base64 is handed decoded too.
  void scan_blocks(std::uint64_t begin, std::uint64_t end, bool bare) {
    std::uint64_t at = begin;
    bool all_base64 = bare;
    bool any_base64 = false;
    Line line;
    while (!stopped_ && at < end && read_line(at, kLineHeadBytes, line, end)) {
      at = line.next;
      const std::string_view head = line.head;
      if (all_base64) {
        // Only the kept head is looked at; a longer line is not a base64 line.
        if (head.size() != line.end - line.start) {
          all_base64 = false;
        } else {
          for (char c : head) {
            if (kBase64[static_cast<unsigned char>(c)] < 0 && c != '=' && !is_blank(c)) {
              all_base64 = false;
              break;
            }
          }
          any_base64 = any_base64 || !trim(head).empty();
        }
      }
      if (starts_with(head, "begin ") || starts_with(head, "begin-base64 ")) {
        const bool base64 = starts_with(head, "begin-base64 ");
        std::string_view rest = head.substr(base64 ? 13 : 6);
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '7') ++digits;
        if (digits < 3 || digits > 4 || digits >= rest.size() || rest[digits] != ' ') continue;
        const std::string raw_name(rest.substr(digits + 1));
        if (trim(raw_name).empty()) continue;
        all_base64 = false;
        at = uu_block(line.next, end, raw_name, base64);
        continue;
      }
      if (starts_with(head, "(This file must be converted with BinHex")) {
        all_base64 = false;
        at = binhex_block(line.next, end);
      }
    }
    if (!stopped_ && all_base64 && any_base64) {
      MemberInfo info;
      info.name = member_name("", prefix_, "part-" + std::to_string(++parts_));
      Base64Stream stream(source_, begin, end);
      hand(info, stream);
    }
  }

  // The data lines of a block started on the line before `at`: up to its "end" line (or "===="
  // for base64). Returns where the walk goes on.
  std::uint64_t uu_block(std::uint64_t at, std::uint64_t end, const std::string& raw_name,
                         bool base64) {
    const std::uint64_t data = at;
    std::uint64_t data_end = end;
    bool complete = false;
    Line line;
    while (!stopped_ && at < end && read_line(at, kLineHeadBytes, line, end)) {
      const std::string_view head = trim(line.head);
      if (line.head.size() == line.end - line.start && head == (base64 ? "====" : "end")) {
        data_end = line.start;
        complete = true;
        at = line.next;
        break;
      }
      at = line.next;
    }
    if (stopped_) return end;
    if (!complete) {
      note(kUuTruncated);
      data_end = end;
    }
    MemberInfo info;
    info.name = member_name(raw_name, prefix_, "part-" + std::to_string(++parts_));
    if (base64) {
      Base64Stream stream(source_, data, data_end);
      hand(info, stream);
    } else {
      UuStream stream(source_, data, data_end, complete);
      hand(info, stream);
    }
    return complete ? at : end;
  }

  // A BinHex block after its marker line: blank lines, then ':' at a line's start and the
  // data up to the next ':'.
  std::uint64_t binhex_block(std::uint64_t at, std::uint64_t end) {
    Line line;
    while (!stopped_ && at < end && read_line(at, kLineHeadBytes, line, end)) {
      if (line.end == line.start || trim(line.head).empty()) {
        at = line.next;
        continue;
      }
      if (line.head[0] != ':') return at;  // not BinHex after all: look at this line again
      break;
    }
    if (stopped_ || at >= end || line.head.empty() || line.head[0] != ':') return at;
    const std::uint64_t data = line.start + 1;
    // The closing colon.
    std::uint64_t close = end;
    for (std::uint64_t pos = data; pos < end && !stopped_;) {
      const unsigned char* p = nullptr;
      std::size_t n = window_.view(pos, &p);
      if (n == 0) break;
      if (n > end - pos) n = static_cast<std::size_t>(end - pos);
      if (const void* colon = std::memchr(p, ':', n)) {
        close = pos + static_cast<std::size_t>(static_cast<const unsigned char*>(colon) - p);
        break;
      }
      pos += n;
      walked(n);
    }
    if (stopped_) return end;
    BinHexStream stream(source_, data, close);
    std::string raw_name;
    bool crc_bad = false;
    if (!stream.read_header(raw_name, crc_bad)) {
      note(crc_bad ? kBinHexCrc : kBinHexDamaged);
      return close < end ? close + 1 : end;
    }
    MemberInfo info;
    info.name = member_name(raw_name, prefix_, "part-" + std::to_string(++parts_));
    info.size = stream.data_length();
    if (!hand(info, stream)) return end;
    // The CRC is known once the fork is read to its end.
    unsigned char sink_buffer[4096];
    std::ptrdiff_t got = 0;
    while (!stopped_ && (got = stream.read(sink_buffer, sizeof sink_buffer)) > 0) walked(got);
    if (stream.bad()) note(close < end ? kBinHexCrc : kBinHexDamaged);
    return close < end ? close + 1 : end;
  }

  ByteSource& source_;
  MemberSink& sink_;
  Window window_;
  std::uint64_t pos_ = 0;
  bool mbox_ = false;
  bool previous_blank_ = true;
  bool stopped_ = false;
  bool encrypted_ = false;
  std::uint64_t since_poll_ = 0;
  std::vector<std::string> boundaries_;
  std::uint64_t generation_ = 0;
  std::string prefix_;
  int parts_ = 0;
  std::string problem_;

  bool cached_ = false;
  std::uint64_t cached_pos_ = 0;
  std::uint64_t cached_generation_ = 0;
  Line cached_line_;
  Mark cached_mark_;
};

}  // namespace

void read_mail(ByteSource& source, MemberSink& sink) {
  try {
    MailParser parser(source, sink);
    parser.run();
  } catch (...) {
    // Out of memory: what was handed stands; the rest is not read.
    sink.unreadable(kReadFailed);
  }
}

}  // namespace ardyx
