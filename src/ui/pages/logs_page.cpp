#include "ui/pages/logs_page.h"

#include "ui/symbol_text.h"
#include "ui/text_wrap.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace ardyx {

using tk::Word;

namespace {

// Lines per insert while loading: large enough that a long log takes few calls, small enough
// that no one call builds an enormous word list.
constexpr std::size_t kLinesPerInsert = 2000;

// The tag of the path lines under threat messages.
constexpr const char* kPathTag = "path";

// The palette colour of a level's lines; any other level shows in the normal text colour.
const std::string& level_color(const Palette& colors, const std::string& level) {
  // A level name doubles as the tag name in the view, so this decides the colour a tag gets the
  // first time its level appears.
  if (level == "success") return colors.success;
  if (level == "warning") return colors.warning;
  if (level == "error") return colors.danger;
  return colors.text;
}

}  // namespace

LogsPage::LogsPage(PageContext& ctx, std::function<void()> on_clear)
    : page(ctx, "logs"), ctx_(ctx) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  page.title("扫描日志");

  // The view and its vertical scrollbar share one frame, which is what the page packs.
  const std::string view = page.body + ".view";
  tk.call({"frame", view, "-bg", colors.card});
  tk.call({"pack", view, "-fill", "both", "-expand", 1, "-pady", px(20)});
  text = view + ".text";
  const std::string scrollbar = view + ".scroll";
  tk.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command",
           Word::list({text, "yview"})});
  tk::Words create = {"text",
                      text,
                      "-font",
                      log_font(11),
                      "-bg",
                      colors.card,
                      "-fg",
                      colors.text,
                      "-insertbackground",
                      colors.text,
                      "-relief",
                      "flat",
                      "-padx",
                      px(15),
                      "-pady",
                      px(15),
                      "-height",
                      16,
                      "-yscrollcommand",
                      Word::list({scrollbar, "set"})};
  for (Word& w : focus_ring(colors, colors.card, 2)) create.push_back(std::move(w));
  tk.call(create);
  tk.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
  tk.call({"pack", text, "-side", "left", "-fill", "both", "-expand", 1});
  tk.call({text, "configure", "-state", "disabled"});
  // Tab reaches the view although it is read-only (disabled), so that the keyboard scrolls it
  // and selects and copies lines.
  tk.call({text, "configure", "-takefocus", 1});
  copy_ = setup_wrapping(tk, text);
  // Lines added while the page was hidden: the view opens at its end, as it would have scrolled.
  page.bind(text, "<Map>", [this] {
    if (!end_unseen_) return;
    end_unseen_ = false;
    ctx_.tk.call({text, "see", "end"});
  });
  tk.call({text, "tag", "configure", "time", "-foreground", colors.text_dim});
  coloured_.insert("time");

  clear_btn = page.body + ".clear";
  create_flat_button(tk, colors, clear_btn,
                     {.text = "清空日志", .bg = colors.card, .fg = colors.text},
                     page.callback(std::move(on_clear)));
  tk.call({"pack", clear_btn, "-anchor", "e"});
}

void LogsPage::append(const std::string& timestamp, const std::string& msg,
                      const std::string& level, const std::string& path) {
  Line line{"[" + timestamp + "] ", msg + "\n", level, path.empty() ? path : path + "\n"};
  if (loading_) {
    pending_.push_back(std::move(line));
    return;
  }
  insert({std::move(line)});
}

void LogsPage::append_all(const std::vector<Entry>& entries) {
  std::vector<Line> lines;
  lines.reserve(entries.size());
  for (const Entry& e : entries) {
    lines.push_back(Line{"[" + e.timestamp + "] ", e.msg + "\n", e.level,
                         e.path.empty() ? e.path : e.path + "\n"});
  }
  if (loading_) {
    pending_.insert(pending_.end(), std::make_move_iterator(lines.begin()),
                    std::make_move_iterator(lines.end()));
    return;
  }
  if (!lines.empty()) insert(lines);
}

void LogsPage::begin_load() { loading_ = true; }

void LogsPage::end_load() {
  // Leaves loading mode before inserting, so lines appended afterwards are shown directly.
  loading_ = false;
  std::vector<Line> lines = std::move(pending_);
  // A moved-from vector has no guaranteed content; clearing makes the next load start empty.
  pending_.clear();
  if (!lines.empty()) insert(lines);
}

void LogsPage::insert(const std::vector<Line>& lines) {
  tk::Interp& tk = ctx_.tk;
  try {
    tk.call({text, "configure", "-state", "normal"});
    for (const Line& line : lines) {
      if (coloured_.insert(line.level).second) {
        tk.call({text, "tag", "configure", line.level, "-foreground",
                 level_color(ctx_.colors, line.level)});
        indent_ = -1;  // the new tag takes the indent too
      }
    }
    if (!lines.empty()) fit_indent(lines.back().stamp);
    for (std::size_t start = 0; start < lines.size(); start += kLinesPerInsert) {
      const std::size_t end = std::min(lines.size(), start + kLinesPerInsert);
      tk::Words words = {text, "insert", "end"};
      words.reserve(3 + 6 * (end - start));
      for (std::size_t i = start; i < end; ++i) {
        const Line& line = lines[i];
        const Word level(line.level);
        const Word hidden = Word::list({line.level, kBreakTag});
        words.emplace_back(line.stamp);
        words.emplace_back("time");
        append_wrapped(words, drawable_text(tk, line.msg), level, hidden);
        if (!line.path.empty()) {
          append_wrapped(words, drawable_text(tk, line.path), Word::list({line.level, kPathTag}),
                         Word::list({line.level, kPathTag, kBreakTag}));
        }
      }
      tk.call(words);
    }
    tk.call({text, "configure", "-state", "disabled"});
    // A view that is not on screen lays out no line until it is shown; showing its end now
    // would lay out every new line at once. It is shown when the view is (see the <Map>
    // binding).
    if (tk.call_bool({"winfo", "ismapped", text})) {
      tk.call({text, "see", "end"});
    } else {
      end_unseen_ = true;
    }
  } catch (const tk::Error&) {
    // The view is gone (the window is being destroyed); the entry is already in the file.
  }
}

void LogsPage::fit_indent(const std::string& stamp) {
  tk::Interp& tk = ctx_.tk;
  // Measured each time: the font follows the display's resolution when the window moves.
  const long long indent =
      tk.call_int({"font", "measure", tk.call({text, "cget", "-font"}), stamp});
  if (indent == indent_) return;
  indent_ = indent;
  for (const std::string& tag : coloured_) {
    if (tag != "time") tk.call({text, "tag", "configure", tag, "-lmargin2", indent});
  }
  tk.call({text, "tag", "configure", kPathTag, "-lmargin1", indent, "-lmargin2", indent});
}

void LogsPage::clear_view() {
  ctx_.tk.call({text, "configure", "-state", "normal"});
  // Deleting the text keeps the tags' colours, so coloured_ stays valid and is not emptied.
  ctx_.tk.call({text, "delete", "1.0", "end"});
  ctx_.tk.call({text, "configure", "-state", "disabled"});
}

}  // namespace ardyx
