// The full scan page: the engine's scan of every drive, system directories skipped, with its
// threats listed in a table as they are found, which can be quarantined or deleted from the
// table's action bar and its keys; the right button opens no menu here.
#pragma once

#include <string>

#include "ui/pages/page.h"
#include "ui/pages/scan_page.h"
#include "ui/pages/threat_actions.h"
#include "ui/pages/threat_table.h"

namespace ardyx {

// Threading: UI thread only (the scan itself follows ScanPage).
class FullPage {
 public:
  FullPage(PageContext& ctx, bool& scanning, const ScanPage::ProgressObserver& observer);

  void start();
  void finish(const ScanOutcome& outcome);
  void reset();

  PageFrame page;
  ScanPage scan;
  std::string start_btn;
  std::string table_frame;
  ThreatTable table;
  ThreatActions actions;

 private:
  PageContext& ctx_;
};

}  // namespace ardyx
