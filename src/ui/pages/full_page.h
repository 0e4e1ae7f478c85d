// The full scan page: the engine's scan of every drive, system directories skipped, with its
// threats listed in a table as they are found. It offers no action on a listed file.
#pragma once

#include <string>

#include "ui/pages/page.h"
#include "ui/pages/scan_page.h"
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

 private:
  PageContext& ctx_;
};

}  // namespace ardyx
