#include "engine/winpath.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unicode_case.h"

namespace ardyx::winpath {
namespace {

// Splits a path whose separators are all '\' into drive, root and rest: "C:" / "\" / "a\b",
// "\\server\share" / "\" / "a", "" / "\" / "a" for a rooted path without a drive.
void split_root(std::string_view p, std::string_view& drive, std::string_view& root,
                std::string_view& rest) {
  drive = {};
  root = {};
  rest = p;
  if (!p.empty() && p[0] == '\\') {
    if (p.size() > 1 && p[1] == '\\') {
      // Network share \\server\share, or the device forms \\?\UNC\server\share and \\.\device.
      size_t start = 2;
      // Skipping the prefix makes the two searches below find the server and the share:
      // "\\?\UNC\srv\share\x" gives the drive "\\?\UNC\srv\share" and the rest "x". Setting bit
      // 0x20 matches "UNC" in either case.
      if (p.size() >= 8) {
        std::string_view head = p.substr(0, 8);
        if (head[2] == '?' && head[3] == '\\' && (head[4] | 0x20) == 'u' &&
            (head[5] | 0x20) == 'n' && (head[6] | 0x20) == 'c' && head[7] == '\\') {
          start = 8;
        }
      }
      size_t index = p.find('\\', start);
      // With fewer than two names after the prefix the whole path is the drive, so normalize drops
      // or resolves nothing in it.
      if (index == std::string_view::npos) {
        drive = p;
        rest = {};
        return;
      }
      size_t index2 = p.find('\\', index + 1);
      if (index2 == std::string_view::npos) {
        drive = p;
        rest = {};
        return;
      }
      drive = p.substr(0, index2);
      root = p.substr(index2, 1);
      rest = p.substr(index2 + 1);
      return;
    }
    root = p.substr(0, 1);
    rest = p.substr(1);
    return;
  }
  if (p.size() >= 2 && p[1] == ':') {
    drive = p.substr(0, 2);
    if (p.size() >= 3 && p[2] == '\\') {
      root = p.substr(2, 1);
      rest = p.substr(3);
    } else {
      // No root here: "C:a" is relative to the drive, which is why normalize keeps the ".." of
      // "C:..\a".
      rest = p.substr(2);
    }
  }
}

// Decodes one UTF-8 character at `i`; returns its length, or 0 for an invalid sequence.
size_t decode_one(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  char32_t min;
  // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only values past 0x10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800. On failure cp may hold a
  // partial value, so callers must test the length first.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t simple_lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return platform::unicode_lower(cp);
}

bool is_cased(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  return platform::unicode_lower(cp) != cp || platform::unicode_upper(cp) != cp;
}

}  // namespace

std::string normalize(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  std::string_view drive, root, rest;
  split_root(p, drive, root, rest);

  std::vector<std::string_view> comps;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view comp = rest.substr(start, end - start);
    if (comp.empty() || comp == ".") {
      // dropped
    } else if (comp == "..") {
      if (!comps.empty() && comps.back() != "..") {
        comps.pop_back();
      } else if (comps.empty() && !root.empty()) {
        // ".." right after a root goes nowhere
      } else {
        comps.push_back(comp);
      }
    } else {
      comps.push_back(comp);
    }
    start = end + 1;
  }

  std::string out;
  out.reserve(p.size() + 2);
  out.append(drive);
  out.append(root);
  // A relative path whose first remaining component has ':' as its second character
  // ("a\..\C:\x") would read as a drive path once written out; a leading ".\" keeps it relative.
  if (drive.empty() && root.empty() && !comps.empty() && comps[0].size() >= 2 &&
      comps[0][1] == ':') {
    out.append(".\\");
  }
  for (size_t i = 0; i < comps.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(comps[i]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Previous character, for the final-sigma rule.
  bool prev_cased = false;
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    size_t len = decode_one(text, i, cp);
    if (len == 0) {
      // Copying a single byte lets decoding resume at the next one, and no input is lost.
      out.push_back(text[i]);
      ++i;
      prev_cased = false;
      continue;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
      prev_cased = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
      i += len;
      continue;
    }
    if (cp == 0x0130) {
      // LATIN CAPITAL LETTER I WITH DOT ABOVE lower-cases to two characters.
      append_utf8(out, U'i');
      // The result can outgrow the input: two bytes become three here.
      append_utf8(out, 0x0307);
    } else if (cp == 0x03A3) {
      // GREEK CAPITAL SIGMA: the final form at the end of a word.
      char32_t next = 0;
      bool next_cased = false;
      if (i + len < text.size() && decode_one(text, i + len, next) != 0)
        next_cased = is_cased(next);
      // Only the immediate neighbours count: a sigma after a cased character and before a space or
      // the end becomes 0x03C2, a lone one 0x03C3.
      append_utf8(out, prev_cased && !next_cased ? 0x03C2 : 0x03C3);
    } else {
      append_utf8(out, simple_lower(cp));
    }
    prev_cased = is_cased(cp);
    i += len;
  }
  return out;
}

// The result keeps its dot and views the caller's text, so it must not outlive it: "a.tar.gz"
// gives ".gz", and "a." gives ".".
std::optional<std::string_view> extension(std::string_view path) {
  size_t sep = path.find_last_of("\\/");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // Leading dots belong to the name: ".exe" and "..exe" have no extension.
  size_t first_non_dot = name.find_first_not_of('.');
  if (first_non_dot == std::string_view::npos || first_non_dot > dot) return std::nullopt;
  return name.substr(dot);
}

std::string_view last_component(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const size_t sep = path.find_last_of("\\/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

}  // namespace ardyx::winpath
