// The quarantine page: the table of quarantined files, with refresh, restore and delete.
//
// A row stands for the entry at its position in the listing the table was last filled from. The
// page keeps, beside each row, the record it was built from, and acts on an entry only after a
// fresh listing shows that same record at the row's position: when the quarantine directory has
// changed behind the page's back, the table is refilled and the user asked to choose again, so
// no restore or delete ever reaches another file. The store is always named the entry by the
// record's own quarantine_filename bytes, never by text read back from the table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/pages/page.h"
#include "ui/pages/path_column.h"

namespace ardyx {

// A quarantine time stamp as the table shows it: "20270102_014031" as "2027-01-02 01:40:31".
// Anything that is not such a stamp (a sidecar written by hand, "未知") is returned unchanged.
std::string shown_quarantine_time(const std::string& stamp);

// Puts quarantine records newest first, the order of the page's table: by quarantine time, the
// latest at the top, entries without a time last; entries of the same second keep their order.
void sort_newest_first(std::vector<nlohmann::ordered_json>& records);

// Threading: UI thread only, as the quarantine store.
class QuarantinePage {
 public:
  explicit QuarantinePage(PageContext& ctx);

  void refresh();
  void restore_selected();
  void delete_selected();

  // One table row and the record it was built from.
  struct Row {
    std::string item;               // the tree view's item identifier
    nlohmann::ordered_json record;  // as the store's listing handed it out
  };

  PageFrame page;
  std::string toolbar;
  std::string tree;
  std::string scrollbar;
  std::vector<Row> rows;  // in table order

 private:
  // The position of the topmost selected row among the table's rows; no value without one.
  std::optional<std::size_t> topmost_selected_row();
  // After a confirmation: the position of the topmost selected row when a fresh listing still
  // holds that row's entry, unchanged, at that position. Otherwise no value; when the listing
  // has changed, the table is refilled from it and the user is told.
  std::optional<std::size_t> confirmed_row();
  // The store's listing in the table's order.
  std::vector<nlohmann::ordered_json> listing();

  PageContext& ctx_;
  PathColumn paths_;  // the original path, shortened to its column, whole in a tooltip
};

}  // namespace ardyx
