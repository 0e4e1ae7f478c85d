// The quick scan page: one round start disc, which the mouse and the keyboard both start, the
// live progress with the key path the scan is on, and a result card that names up to five of the
// threats found; its button opens the threat table with every threat found, where they can be
// quarantined or deleted.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "engine/threat_info.h"
#include "ui/pages/page.h"
#include "ui/pages/scan_page.h"
#include "ui/pages/threat_actions.h"
#include "ui/pages/threat_table.h"

namespace ardyx {

// Threading: UI thread, except that the scan worker appends to threats_buffer under
// threats_mutex.
class QuickPage {
 public:
  QuickPage(PageContext& ctx, bool& scanning, const ScanPage::ProgressObserver& observer);
  // Ends a running scan first: its threat handler appends to threats_buffer.
  ~QuickPage();

  void start();
  void finish(const ScanOutcome& outcome);
  void reset();
  // Shows the threat table below the result card, the keyboard in it.
  void show_findings();

  PageFrame page;
  ScanPage scan;
  std::string canvas;
  std::string disc;        // canvas item id of the disc
  std::string disc_label;  // canvas item id of the disc's label
  std::string disc_focus;  // canvas item id of the circle shown while the canvas has the focus
  std::string result;
  std::string result_icon;
  std::string result_title;
  std::string result_detail;
  std::string findings_btn;  // in the result card, while the last scan found threats
  ThreatTable findings;      // every threat of the last scan; shown by show_findings()
  ThreatActions actions;
  Mutex threats_mutex;
  // The current or last quick scan's threats.
  std::vector<ThreatInfo> threats_buffer GUARDED_BY(threats_mutex);

 private:
  // The lines that say which key paths a stopped scan did not scan (to its end), for the card
  // and for the log line, from the key paths the engine announced and those that existed when
  // the scan started.
  std::vector<std::string> unscanned_lines(const ScanOutcome& outcome, bool for_log) const;

  PageContext& ctx_;
  long long detail_wrap_ = 600;  // the detail's wrap length now
  // The key paths that existed when the current or last scan started, written by the worker
  // before the scan begins and read by the finish, which it posts after the scan.
  std::shared_ptr<std::vector<std::string>> planned_paths_ =
      std::make_shared<std::vector<std::string>>();
};

}  // namespace ardyx
