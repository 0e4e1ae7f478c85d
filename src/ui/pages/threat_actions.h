// What a threat table offers to do with its files: quarantine, delete or trust the selected rows,
// or quarantine every row, from the buttons of the table's action bar, from its context menu (the
// right button where the page has one, the menu key and Shift+F10 on the selected rows) and, for
// delete, from the Delete key. Every action asks once: for one file it names the file, for
// several it names how many. One file is moved on the UI thread, as a single action always was;
// several are moved on a worker (FileBatch) while the window goes on, each file's result is
// logged, its row goes once it is done, and one summary names every failure.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "engine/threat_info.h"
#include "ui/pages/file_batch.h"
#include "ui/pages/page.h"
#include "ui/pages/threat_table.h"

namespace ardyx {

// The line a summary gives a failed file: its path, shortened in the middle to at most 60
// cells, and the reason.
std::string failure_line(const std::string& path, const std::string& reason);

// Threading: UI thread only (the batch's worker follows FileBatch).
class ThreatActions {
 public:
  // `menu` is the context menu's path (a child of the root window); with `right_click` the
  // right button opens it over the row under the pointer.
  ThreatActions(PageContext& ctx, PageFrame& page, ThreatTable& table, std::string menu,
                bool right_click);

  // Builds the action bar's buttons and status text, the menu and the key bindings; call once,
  // after the table's create().
  void create();

  // The right-button handler: pointer position in the table (x, y) and on the screen. Over a
  // row, makes it the only selected row and opens the menu; elsewhere nothing.
  void show_context_menu(int x, int y, int x_root, int y_root);
  // The menu key and Shift+F10: opens the menu below the row the keyboard is on (selecting it
  // when nothing is selected); nothing in an empty table.
  void open_menu_at_selection();
  // The menu's commands, and Delete: act on the selected rows; nothing without one.
  void quarantine_selected();
  void delete_selected();
  // "全部隔离": every row of the table.
  void quarantine_all();
  // "信任此文件": after one question, records the selected rows' files in the trusted list
  // (hashed on the batch's worker); a trusted file's row leaves the table. Nothing where the
  // context has no trusted list.
  void trust_selected();
  // True while a batch of files is being moved or removed.
  bool busy() const { return batch_.busy(); }

  const std::string menu;
  std::string quarantine_all_btn;
  std::string quarantine_btn;
  std::string delete_btn;
  std::string status;  // the bar's text: how many rows there are and are selected, or progress

 private:
  using Rows = std::vector<std::pair<std::string, ThreatInfo>>;
  enum class Kind { kQuarantine, kDelete };
  void quarantine_rows(const Rows& rows, bool all);
  void delete_rows(const Rows& rows);
  void quarantine_one(const std::string& item, const ThreatInfo& threat);
  void delete_one(const std::string& item, const ThreatInfo& threat);
  void run_batch(Kind kind, const Rows& rows);
  void finish_batch(Kind kind, const std::vector<FileBatch::Result>& results);
  void finish_trust(const std::vector<FileBatch::Result>& results);
  // The button commands: as the menu's, with a word when nothing is selected.
  void press_quarantine_selected();
  void press_delete_selected();
  bool refuse_while_busy();
  void update_status();
  void set_buttons(bool enabled);

  PageContext& ctx_;
  PageFrame& page_;
  ThreatTable& table_;
  const bool right_click_;
  std::string progress_text_;  // while a batch runs
  FileBatch batch_;            // last: its worker ends before the rest goes
};

}  // namespace ardyx
