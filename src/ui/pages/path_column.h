// A table's paths in its tree column, shortened in the middle to the column's width
// ("/home/u/…/deep/name.exe", the file name whole) and shortened again when the width changes,
// with the whole path in a tooltip while the pointer rests on one. The column takes the width
// the table's other displayed columns leave. The rows' values keep the whole paths; only the
// tree column's text is shortened.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tk/interp.h"
#include "ui/pages/page.h"

namespace ardyx {

// Threading: UI thread only.
class PathColumn {
 public:
  // The tree column of `tree`, whose other displayed columns are `fixed`.
  PathColumn(tk::Interp& tk, std::string tree, std::vector<std::string> fixed);
  ~PathColumn();
  PathColumn(const PathColumn&) = delete;
  PathColumn& operator=(const PathColumn&) = delete;

  // Builds the tooltip and binds the table's pointer and size events. `whole` gives a row's
  // whole path as shown (drawable), or an empty text for an item that is not a row. `kept`, when
  // given, gives the end of that text that is never shortened (a place inside the file, which
  // follows its path), or an empty text.
  void create(PageFrame& page, const Palette& colors,
              std::function<std::string(const std::string& item)> whole,
              std::function<std::string(const std::string& item)> kept = {});

  // `path` (drawable) as the column shows it at its current width, followed by `kept` whole: the
  // path is shortened to the room that `kept` leaves.
  std::string shown(const std::string& path, const std::string& kept = {});
  // The tooltip is for `item` no more (the row goes); every row when `item` is empty.
  void forget(const std::string& item = {});

  const std::string tooltip;
  // The text the tooltip shows, or would show once it appears; empty when it is hidden.
  const std::string& tooltip_text() const { return tip_text_; }

 private:
  void measure();
  // `path` shortened in the middle to `width`.
  std::string fit(const std::string& path, long long width);
  void refit();
  void pointer_moved(int x, int y);

  tk::Interp& tk_;
  const std::string tree_;
  const std::vector<std::string> fixed_;
  std::function<std::string(const std::string&)> whole_;
  std::function<std::string(const std::string&)> kept_;
  std::string font_;
  long long text_width_ = 0;  // the column's room for text when last measured
  // The widths of folder names with their separator, in the font when last measured.
  std::unordered_map<std::string, long long> piece_widths_;
  std::string tip_item_;  // the row whose path the tooltip is for
  std::string tip_text_;
  std::optional<tk::TimerId> tip_timer_;
  std::optional<tk::TimerId> refit_timer_;
};

}  // namespace ardyx
