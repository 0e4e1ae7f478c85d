#include "engine/virus_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/diag.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ardyx {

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

namespace {

// Offset of the first byte that is not part of valid UTF-8, or npos.
size_t first_invalid_utf8(std::string_view s) {
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > s.size()) return i;
    if (b(i + 1) < lo || b(i + 1) > hi) return i;
    for (size_t k = 2; k < len; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

// Length in bytes of the white-space character at the start of `s` (0 when there is none), by
// the Unicode white-space set.
size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  if (c < 0x80) return 0;
  auto starts = [&](std::string_view p) { return s.substr(0, p.size()) == p; };
  if (starts("\u0085") || starts("\u00A0") || starts("\u1680") || starts("\u2028") ||
      starts("\u2029") || starts("\u202F") || starts("\u205F") || starts("\u3000")) {
    return starts("\u0085") || starts("\u00A0") ? 2 : 3;
  }
  // U+2000 .. U+200A: E2 80 80 .. E2 80 8A
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) <= 0x8A) {
    return 3;
  }
  return 0;
}

// Length in bytes of the white-space character at the end of `s` (0 when there is none).
size_t space_at_end(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    // The tail must begin a character: not a continuation byte.
    if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) continue;
    return space_at_start(tail) == len ? len : 0;
  }
  return 0;
}

std::string_view strip(std::string_view s) {
  while (size_t n = space_at_start(s)) s.remove_prefix(n);
  while (size_t n = space_at_end(s)) s.remove_suffix(n);
  return s;
}

bool is_digest_line(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

VirusDB::VirusDB(std::string txt_path_arg) : txt_path(std::move(txt_path_arg)) {
  for (std::string_view digest : BUILTIN_VIRUS_DB) builtin_db.emplace(digest);
  _load_external();
}

void VirusDB::_load_external() {
  std::vector<std::string> candidates{txt_path};
  if (auto dir = platform::executable_dir()) candidates.push_back(platform::join(*dir, txt_path));

  for (const std::string& candidate : candidates) {
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0) continue;

    std::string data, error;
    bool ok = platform::read_file(candidate, data, &error);
    if (ok) {
      size_t bad = first_invalid_utf8(data);
      if (bad != std::string_view::npos) {
        char text[96];
        std::snprintf(text, sizeof text, "invalid UTF-8 byte 0x%02x at offset %zu",
                      static_cast<unsigned char>(data[bad]), bad);
        error = text;
        ok = false;
      }
    }
    if (!ok) {
      diag::line("[DB] 加载失败: " + error);
      continue;
    }

    std::unordered_set<std::string> found;
    std::string_view rest(data);
    while (!rest.empty()) {
      size_t end = rest.find_first_of("\r\n");
      std::string_view line = rest.substr(0, end);
      if (end == std::string_view::npos) {
        rest = {};
      } else {
        size_t skip = (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? 2 : 1;
        rest.remove_prefix(end + skip);
      }
      line = strip(line);
      if (is_digest_line(line)) found.insert(ascii_lower(line));
    }
    if (found.empty()) continue;

    external_db = std::move(found);
    use_external = true;
    txt_path = candidate;
    diag::line("[DB] 外部库加载: " + std::to_string(external_db.size()) + " 条");
    return;
  }
  diag::line("[DB] 使用内置库: " + std::to_string(builtin_db.size()) + " 条");
}

std::pair<bool, std::string> VirusDB::check_md5(std::string_view md5) const {
  if (md5.empty() || count_chars(md5) != 32) return {false, "unknown"};
  std::string key = ascii_lower(md5);
  if (use_external && external_db.count(key)) return {true, "external"};
  if (builtin_db.count(key)) return {true, "builtin"};
  return {false, "clean"};
}

std::size_t VirusDB::get_total_count() const { return builtin_db.size() + external_db.size(); }

VirusDB::Info VirusDB::get_info() const {
  return Info{builtin_db.size(), external_db.size(), get_total_count(),
              use_external ? txt_path : std::string("内置")};
}

}  // namespace ardyx
