// The threat table of the custom and full scan pages: one row per threat in the order reported,
// columns path, type, level and source, with a vertical scrollbar.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "engine/threat_info.h"
#include "tk/interp.h"

namespace ardyx {

// Threading: UI thread only.
class ThreatTable {
 public:
  // The table at `tree`, built by create().
  ThreatTable(tk::Interp& tk, std::string tree);
  // Creates the table (`height` rows, `path_width` and `type_width` pixels at 100 % for the
  // first two columns, scaled by px()) packed on the left of its parent, and its scrollbar
  // `tree`_scroll on the right.
  void create(int height, int path_width, int type_width);

  const std::string tree;
  const std::string scrollbar;

  // Appends one row for `threat` and scrolls it into view. The row keeps its record, since the
  // shown path is only a display form of the path's bytes.
  void add(const ThreatInfo& threat);
  // Deletes every row with its record.
  void clear();
  // Deletes one row with its record.
  void remove(const std::string& item);
  // The record of the first selected row and its item; no value without one.
  std::optional<std::pair<std::string, ThreatInfo>> selected() const;
  // Row item -> the record it was built from.
  const std::map<std::string, ThreatInfo>& records() const { return rows_; }

 private:
  tk::Interp& tk_;
  std::map<std::string, ThreatInfo> rows_;
};

}  // namespace ardyx
