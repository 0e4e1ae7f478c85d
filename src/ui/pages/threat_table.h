// The threat table of the scan pages: one row per threat in the order reported, columns path,
// type, level and source, with a vertical scrollbar, in a frame that also holds a bar for the
// table's actions above it and, below it, a read-only line with the selected row's whole path,
// which can be selected and copied.
//
// Rows may be selected several at a time (click, Shift and Ctrl clicks, Ctrl+A for every row). A
// path that is wider than its column is shortened in the middle ("/home/u/…/deep/name.exe"), the
// file name kept whole, and shortened again when the column's width changes; the pointer resting
// on a path shows the whole path in a tooltip. The shown path is the row's text in the tree
// column; the row's values keep the whole path first, in the hidden path column. A threat inside
// a container shows where it is after its path ("…/a.zip » dir/inner.exe", the member never
// shortened); the row stands for the file at the path, which its actions act on.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/threat_info.h"
#include "tk/interp.h"
#include "ui/pages/page.h"
#include "ui/pages/path_column.h"

namespace ardyx {

// Threading: UI thread only.
class ThreatTable {
 public:
  // The table in the frame `frame`, built by create().
  ThreatTable(tk::Interp& tk, std::string frame);
  ~ThreatTable();
  ThreatTable(const ThreatTable&) = delete;
  ThreatTable& operator=(const ThreatTable&) = delete;
  // Creates the frame (background `colors.bg`, left for the page to pack), its action bar, the
  // table (`height` rows, `path_width` and `type_width` pixels at 100 % for the first two
  // columns, scaled by px()), its scrollbar and the detail line.
  void create(PageFrame& page, const Palette& colors, int height, int path_width, int type_width);

  const std::string frame;
  const std::string bar;  // the action bar: the owner packs its buttons in it, from the left
  const std::string tree;
  const std::string scrollbar;
  const std::string detail;  // the read-only entry with the selected row's whole path
  const std::string tooltip;

  // Appends one row for `threat` and scrolls it into view. The row keeps its record, since the
  // shown path is only a display form of the path's bytes.
  void add(const ThreatInfo& threat);
  // Appends one row per threat, in order, and scrolls the last into view.
  void add_all(const std::vector<ThreatInfo>& threats);
  // Deletes every row with its record.
  void clear();
  // Deletes one row with its record; nothing for an item that is not a row (any more).
  void remove(const std::string& item);
  // Deletes the given rows with their records, in one call; items that are not rows are left out.
  void remove(const std::vector<std::string>& items);
  // The record of the first selected row and its item; no value without one.
  std::optional<std::pair<std::string, ThreatInfo>> selected() const;
  // Every selected row with its record, in table order.
  std::vector<std::pair<std::string, ThreatInfo>> selected_rows() const;
  // Every row with its record, in table order.
  std::vector<std::pair<std::string, ThreatInfo>> all_rows() const;
  // Selects every row (Ctrl+A).
  void select_all();
  // Row item -> the record it was built from.
  const std::map<std::string, ThreatInfo>& records() const { return rows_; }
  std::size_t size() const { return rows_.size(); }

  // The whole path the detail line shows now.
  std::string detail_text() const { return detail_var_.get(); }
  // The text the tooltip shows, or would show once it appears; empty when it is hidden.
  std::string tooltip_text() const { return paths_.tooltip_text(); }

  // Called after the selection or the rows changed.
  std::function<void()> on_change;

 private:
  // Inserts the row at the end; returns its item.
  std::string insert(const ThreatInfo& threat);
  // The path as the path column shows it at the column's current width, followed by the member
  // for a threat inside a container: "/home/u/…/a.zip » dir/inner.exe".
  std::string shown_path(const ThreatInfo& threat);
  // " » {member}" for a threat inside a container, else nothing; drawable.
  std::string member_text(const ThreatInfo& threat) const;
  // Where the threat is: the whole path, then member_text(); drawable.
  std::string place_text(const ThreatInfo& threat) const;
  void update_detail();
  void changed();

  tk::Interp& tk_;
  std::map<std::string, ThreatInfo> rows_;
  tk::Var detail_var_;
  PathColumn paths_;
};

}  // namespace ardyx
