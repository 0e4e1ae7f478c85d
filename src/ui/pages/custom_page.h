// The custom scan page: one chosen file or directory, its threats listed in a table as they are
// found, and a context menu that quarantines or deletes a listed file.
#pragma once

#include <string>
#include <vector>

#include "tk/interp.h"
#include "ui/pages/page.h"
#include "ui/pages/scan_page.h"
#include "ui/pages/threat_actions.h"
#include "ui/pages/threat_table.h"

namespace ardyx {

// Threading: UI thread only (the scan itself follows ScanPage).
class CustomPage {
 public:
  CustomPage(PageContext& ctx, bool& scanning, const ScanPage::ProgressObserver& observer);

  void browse_dir();
  void browse_file();
  void start();
  // Scans the given files and folders in one run, as a start does with one path: the paths
  // that do not exist are named in the log and in a warning box and left out. False, with
  // nothing changed, while any scan runs; also false when none of the paths exists.
  bool scan_paths(const std::vector<std::string>& paths);
  void finish(const ScanOutcome& outcome);
  void reset();
  // The right-button handler: pointer position in the table (x, y) and on the screen.
  void show_context_menu(int x, int y, int x_root, int y_root);
  void quarantine_selected();
  void delete_selected();

  PageFrame page;
  ScanPage scan;
  tk::Var path;  // bound to the path entry
  std::string path_entry;
  std::string start_btn;
  ThreatTable table;
  ThreatActions actions;
  const std::string& context_menu;  // actions.menu

 private:
  PageContext& ctx_;
};

}  // namespace ardyx
