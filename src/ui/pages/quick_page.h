// The quick scan page: one round start disc, which the mouse and the keyboard both start, the live
// progress, and a result card that names up to five of the threats found.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "engine/threat_info.h"
#include "ui/pages/page.h"
#include "ui/pages/scan_page.h"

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
  Mutex threats_mutex;
  // The current or last quick scan's threats.
  std::vector<ThreatInfo> threats_buffer GUARDED_BY(threats_mutex);

 private:
  PageContext& ctx_;
  long long detail_wrap_ = 600;  // the detail's wrap length now
};

}  // namespace ardyx
