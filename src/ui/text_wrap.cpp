#include "ui/text_wrap.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ardyx {

using tk::Word;

namespace {

// What stands at a break point: hidden, so it shows as nothing; a zero-width space, so that it
// would show as nothing where a view did not hide it.
constexpr std::string_view kBreakText = "\u200b";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters, not bytes: a byte that does not start a UTF-8 sequence continues one.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

tk::Command setup_wrapping(tk::Interp& tk, const std::string& text) {
  tk.call({text, "configure", "-wrap", "word"});
  tk.call({text, "tag", "configure", kBreakTag, "-elide", 1});
  // Tk's own copy takes the hidden break points with it; this one runs after it (its tag follows
  // the class's) and puts the text as shown on the clipboard instead.
  tk::Command copy = tk.command([&tk, text] {
    const std::optional<std::string> shown =
        tk.try_call({text, "get", "-displaychars", "sel.first", "sel.last"});
    if (!shown) return;  // nothing selected
    tk.call({"clipboard", "clear", "-displayof", text});
    tk.call({"clipboard", "append", "-displayof", text, "--", *shown});
  });
  const std::string copy_tag = "WrapCopy" + copy.name();
  std::vector<std::string> tags = tk.call_list({"bindtags", text});
  std::vector<Word> words;
  for (const std::string& t : tags) {
    words.emplace_back(t);
    if (t == "Text") words.emplace_back(copy_tag);
  }
  tk.call({"bindtags", text, Word::list(std::move(words))});
  tk.call({"bind", copy_tag, "<<Copy>>", copy.name()});
  return copy;
}

void append_wrapped(tk::Words& words, std::string_view text, const tk::Word& tags,
                    const tk::Word& break_tags) {
  std::size_t piece = 0;  // start of the piece not yet appended
  std::size_t run = 0;    // start of the current run without spaces
  const auto end_run = [&](std::size_t end) {
    const std::string_view r = text.substr(run, end - run);
    if (code_points(r) <= kLongRun) return;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
      if (r[i] != '/' && r[i] != '\\') continue;
      const std::size_t at = run + i + 1;
      words.emplace_back(text.substr(piece, at - piece));
      words.push_back(tags);
      words.emplace_back(kBreakText);
      words.push_back(break_tags);
      piece = at;
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_space(text[i])) continue;
    end_run(i);
    run = i + 1;
  }
  end_run(text.size());
  if (piece < text.size() || piece == 0) {
    words.emplace_back(text.substr(piece));
    words.push_back(tags);
  }
}

}  // namespace ardyx

namespace ardyx {

namespace {

// The code point of the UTF-8 sequence at `s`[i], and its length in bytes.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, n};
}

// Chinese, Japanese and Korean characters and their full-width forms: a line may break between
// any two of them.
bool is_wide(char32_t cp) {
  return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
         (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x3FFFF);
}

// Marks that must not start a line: they stay with what comes before them.
bool closes(char32_t cp) {
  static constexpr std::u32string_view kClosing = U"，。、；：？！）》」』】〉,.;:?!)]}";
  return kClosing.find(cp) != std::u32string_view::npos;
}

// One logical line cut into the pieces a break may come between; spaces are pieces of their own.
std::vector<std::string> pieces_of(std::string_view line) {
  std::vector<std::string> pieces;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) pieces.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < line.size();) {
    const auto [cp, n] = decode(line, i);
    const std::string_view ch = line.substr(i, n);
    i += n;
    if (cp == ' ' || cp == '\t') {
      flush();
      pieces.emplace_back(ch);
    } else if (closes(cp)) {
      // Onto the word before it, or onto the piece before it when that was a whole character.
      if (word.empty() && !pieces.empty() && pieces.back() != " ") {
        pieces.back() += ch;
      } else {
        word += ch;
      }
    } else if (is_wide(cp)) {
      flush();
      pieces.emplace_back(ch);
    } else {
      word += ch;
      if (cp == '/' || cp == '\\') flush();
    }
  }
  flush();
  return pieces;
}

}  // namespace

std::string wrap_lines(tk::Interp& tk, const tk::Word& font, std::string_view text, int width) {
  std::map<std::string, long long> widths;
  const auto measure = [&](const std::string& s) {
    auto [it, fresh] = widths.try_emplace(s, 0);
    if (fresh) it->second = tk.call_int({"font", "measure", font, s});
    return it->second;
  };
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line;
    long long used = 0;
    for (const std::string& piece : pieces_of(text.substr(start, end - start))) {
      const bool space = piece == " " || piece == "\t";
      if (space && line.empty()) continue;  // a wrapped line starts with what follows the space
      const long long w = measure(piece);
      if (!line.empty() && used + w > width) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + '\n';
        line.clear();
        used = 0;
        if (space) continue;
      }
      if (w <= width || !line.empty()) {
        line += piece;
        used += w;
        continue;
      }
      // Wider than a line on its own: cut between characters.
      for (std::size_t i = 0; i < piece.size();) {
        const std::size_t n = decode(piece, i).second;
        const std::string ch = piece.substr(i, n);
        i += n;
        const long long cw = measure(ch);
        if (!line.empty() && used + cw > width) {
          out += line + '\n';
          line.clear();
          used = 0;
        }
        line += ch;
        used += cw;
      }
    }
    out += line;
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace ardyx
