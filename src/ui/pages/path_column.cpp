#include "ui/pages/path_column.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "ui/pages/path_text.h"

namespace ardyx {

using tk::Word;

namespace {

// How long the pointer rests on a path before its tooltip shows, in milliseconds.
constexpr int kTooltipDelay = 400;
// The room a tree column's cell leaves around its text (the space kept for a child's indicator
// included), in pixels at 100 %.
constexpr int kCellPadding = 30;
// The most folder widths kept.
constexpr std::size_t kKeptPieces = 4096;

}  // namespace

PathColumn::PathColumn(tk::Interp& tk, std::string tree, std::vector<std::string> fixed)
    : tooltip(tree + "_tip"), tk_(tk), tree_(std::move(tree)), fixed_(std::move(fixed)) {}

PathColumn::~PathColumn() {
  if (tip_timer_) tk_.cancel_after(*tip_timer_);
  if (refit_timer_) tk_.cancel_after(*refit_timer_);
}

void PathColumn::create(PageFrame& page, const Palette& colors,
                        std::function<std::string(const std::string& item)> whole,
                        std::function<std::string(const std::string& item)> kept) {
  whole_ = std::move(whole);
  kept_ = std::move(kept);
  // A borderless window of its own, hidden until the pointer rests on a path.
  tk_.call({"toplevel", tooltip, "-bg", colors.border, "-bd", 0});
  tk_.call({"wm", "overrideredirect", tooltip, 1});
  tk_.call({"wm", "withdraw", tooltip});
  tk_.call({"label", tooltip + ".text", "-font", ui_font(10), "-fg", colors.text, "-bg",
            colors.card, "-justify", "left", "-padx", px(6), "-pady", px(3)});
  tk_.call({"pack", tooltip + ".text", "-padx", 1, "-pady", 1});
  page.bind(tree_, "<Leave>", [this] { forget(); });
  page.bind(tree_, "<Configure>", [this] {
    // Once the resize has settled: a drag of the window's edge sends many.
    if (refit_timer_) tk_.cancel_after(*refit_timer_);
    refit_timer_ = tk_.after(60, [this] {
      refit_timer_.reset();
      refit();
    });
  });
  const std::string on_motion = page.callback([this](const tk::Args& a) {
    if (a.size() != 2) return;
    try {
      pointer_moved(std::stoi(a[0]), std::stoi(a[1]));
    } catch (const std::logic_error&) {
      // Not a pointer position.
    }
  });
  tk_.call({"bind", tree_, "<Motion>", Word::list({on_motion, "%x", "%y"})});
  measure();
}

void PathColumn::measure() {
  // The font's size follows the display's resolution.
  piece_widths_.clear();
  if (font_.empty()) {
    font_ = tk_.call({"ttk::style", "lookup", tk_.call({tree_, "cget", "-style"}), "-font"});
    if (font_.empty()) font_ = "TkDefaultFont";
    // A font that no widget holds is made afresh, with a search of the system's fonts, for every
    // `font measure`: milliseconds a call, and a row's path takes a few. This hidden label holds
    // it, so that the measures find it made.
    tk_.try_call({"label", tree_ + "_font", "-font", font_});
  }
  text_width_ = tk_.call_int({tree_, "column", "#0", "-width"}) - px(kCellPadding);
}

std::string PathColumn::shown(const std::string& path, const std::string& kept) {
  if (kept.empty()) return fit(path, text_width_);
  // The path gets what the kept end leaves, but never less than its file name needs: the file
  // that the row's actions act on stays named.
  const long long kept_width = tk_.call_int({"font", "measure", font_, kept});
  return fit(path, std::max<long long>(text_width_ - kept_width, 0)) + kept;
}

std::string PathColumn::fit(const std::string& path, long long width) {
  const auto whole = [this](std::string_view text) {
    return tk_.call_int({"font", "measure", font_, std::string(text)});
  };
  // A text's width is the sum of its pieces' (a character's advance does not depend on its
  // neighbours in Tk's drawing), so the candidates are measured from the widths of their folders,
  // which rows share and which are kept while the font stays, and of their file name: about two
  // measures a row rather than one for each candidate. The text chosen is measured whole, and
  // should it not fit after all, every candidate is.
  std::string name;  // the file name every candidate ends with, measured once
  long long name_width = 0;
  const auto by_pieces = [this, &whole, &name, &name_width](std::string_view text) {
    long long width = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (kPathSeparators.find(text[i]) == std::string_view::npos) continue;
      const std::string piece(text.substr(start, i + 1 - start));
      auto known = piece_widths_.find(piece);
      if (known == piece_widths_.end()) {
        if (piece_widths_.size() >= kKeptPieces) piece_widths_.clear();
        known = piece_widths_.emplace(piece, whole(piece)).first;
      }
      width += known->second;
      start = i + 1;
    }
    if (start < text.size()) {
      const std::string_view last = text.substr(start);
      if (last != name) {
        name = std::string(last);
        name_width = whole(last);
      }
      width += name_width;
    }
    return width;
  };
  std::string out = shorten_path_middle(path, width, by_pieces);
  if (whole(out) <= width) return out;
  return shorten_path_middle(path, width, whole);
}

void PathColumn::refit() {
  // The tree view's own share-out of a change in width drifts when the table is laid out at one
  // width and shown at another: the path column takes exactly what the others leave.
  const long long width = tk_.call_int({"winfo", "width", tree_});
  if (width > 1) {
    long long fixed = 0;
    for (const std::string& c : fixed_) fixed += tk_.call_int({tree_, "column", c, "-width"});
    const long long room = std::max<long long>(px(120), width - fixed - px(4));
    if (room != tk_.call_int({tree_, "column", "#0", "-width"})) {
      tk_.call({tree_, "column", "#0", "-width", room});
    }
  }
  const long long before = text_width_;
  measure();
  if (text_width_ == before) return;
  for (const std::string& item : tk_.call_list({tree_, "children", ""})) {
    const std::string text = whole_ ? whole_(item) : std::string();
    if (text.empty()) continue;
    const std::string kept = kept_ ? kept_(item) : std::string();
    const bool has_kept = !kept.empty() && text.size() > kept.size() && text.ends_with(kept);
    const std::string path = has_kept ? text.substr(0, text.size() - kept.size()) : text;
    tk_.call({tree_, "item", item, "-text", shown(path, has_kept ? kept : std::string())});
  }
}

void PathColumn::pointer_moved(int x, int y) {
  const std::string item = tk_.call({tree_, "identify", "row", x, y});
  const std::string column = tk_.call({tree_, "identify", "column", x, y});
  const std::string path = item.empty() || !whole_ ? std::string() : whole_(item);
  if (path.empty() || column != "#0") {
    forget();
    return;
  }
  if (item == tip_item_) return;
  forget();
  tip_item_ = item;
  tip_text_ = path;
  tip_timer_ = tk_.after(kTooltipDelay, [this] {
    tip_timer_.reset();
    if (tip_item_.empty()) return;
    const std::vector<std::string> pointer = tk_.call_list({"winfo", "pointerxy", tree_});
    if (pointer.size() != 2) return;
    tk_.call({tooltip + ".text", "configure", "-text", tip_text_});
    tk_.call({"wm", "geometry", tooltip,
              "+" + std::to_string(std::stoll(pointer[0]) + px(12)) + "+" +
                  std::to_string(std::stoll(pointer[1]) + px(16))});
    tk_.call({"wm", "deiconify", tooltip});
    tk_.call({"raise", tooltip});
  });
}

void PathColumn::forget(const std::string& item) {
  if (!item.empty() && item != tip_item_) return;
  if (tip_timer_) {
    tk_.cancel_after(*tip_timer_);
    tip_timer_.reset();
  }
  if (!tip_item_.empty()) tk_.try_call({"wm", "withdraw", tooltip});
  tip_item_.clear();
  tip_text_.clear();
}

}  // namespace ardyx
