#include "ui/pages/path_text.h"

#include <vector>

namespace ardyx {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Decodes the code point that starts at `i` and advances `i` past it; a stray byte counts as
// one character of its own.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  int extra = 0;
  char32_t cp = byte;
  if (byte >= 0xF0 && byte < 0xF8) {
    extra = 3;
    cp = byte & 0x07;
  } else if (byte >= 0xE0) {
    extra = 2;
    cp = byte & 0x0F;
  } else if (byte >= 0xC0) {
    extra = 1;
    cp = byte & 0x1F;
  }
  if (i + static_cast<std::size_t>(extra) >= text.size()) {
    ++i;
    return byte;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return byte;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

bool is_wide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
         (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

}  // namespace

std::size_t text_cells(std::string_view text) {
  std::size_t cells = 0;
  for (std::size_t i = 0; i < text.size();) cells += is_wide(next_code_point(text, i)) ? 2 : 1;
  return cells;
}

std::string shorten_path_middle(std::string_view path, long long max_width,
                                const TextMeasure& measure, std::string_view separators) {
  const auto is_separator = [separators](char c) {
    return separators.find(c) != std::string_view::npos;
  };
  if (measure(path) <= max_width) return std::string(path);
  // Components with the separator that follows each; the last has none. A leading separator
  // gives an empty first component, so that "/home" keeps its root.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (is_separator(path[i])) {
      parts.push_back(path.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  parts.push_back(path.substr(start));
  // A path without a folder, or one whose name is all that follows its root.
  if (parts.size() <= 2) return std::string(path);
  // The separator shown around the "…": the one before the file name.
  const std::string_view name_sep =
      parts[parts.size() - 2].substr(parts[parts.size() - 2].size() - 1);
  std::size_t head = 0;                 // parts [0, head) kept at the start
  std::size_t tail = parts.size() - 1;  // parts [tail, end) kept at the end
  const auto build = [&](std::size_t h, std::size_t t) {
    std::string out;
    for (std::size_t i = 0; i < h; ++i) out += parts[i];
    out += kEllipsis;
    out += name_sep;
    for (std::size_t i = t; i < parts.size(); ++i) out += parts[i];
    return out;
  };
  std::string best = build(head, tail);
  // Alternately one more folder at the start and one more at the end, while the text fits; a
  // side that no longer fits stops growing while the other goes on.
  bool head_open = true;
  bool tail_open = true;
  bool from_head = true;
  while ((head_open || tail_open) && head < tail) {
    const bool grow_head = from_head ? head_open : !tail_open;
    from_head = !from_head;
    const std::size_t h = grow_head ? head + 1 : head;
    const std::size_t t = grow_head ? tail : tail - 1;
    if (h >= t) break;  // nothing would be left out
    std::string candidate = build(h, t);
    if (measure(candidate) <= max_width) {
      head = h;
      tail = t;
      best = std::move(candidate);
    } else if (grow_head) {
      head_open = false;
    } else {
      tail_open = false;
    }
  }
  // Never longer than the path itself (a short root and a long name).
  return measure(best) < measure(path) ? best : std::string(path);
}

}  // namespace ardyx
