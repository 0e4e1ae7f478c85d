// The quick page's list of what was found in the background (the folder watcher and the process
// monitor): a heading and a threat table with the same actions as the scan pages' tables
// (quarantine, delete, and whatever their menus offer), below the start disc. Hidden until the
// first finding; a file found again while its row is still there gets no second row.
#pragma once

#include <string>

#include "engine/threat_info.h"
#include "ui/pages/page.h"
#include "ui/pages/threat_actions.h"
#include "ui/pages/threat_table.h"

namespace ardyx {

// Threading: UI thread only.
class BackgroundFindings {
 public:
  // Builds the list (hidden) in `page`'s body; `after` is the widget it is shown below.
  BackgroundFindings(PageContext& ctx, PageFrame& page, std::string after);

  // Adds a row for `threat` and shows the list; a file already listed with the same digest is
  // not added again.
  void add(const ThreatInfo& threat);
  std::size_t size() const { return table.size(); }
  bool shown() const;

  const std::string box;
  const std::string heading;
  ThreatTable table;
  ThreatActions actions;

 private:
  PageContext& ctx_;
  PageFrame& page_;
  const std::string after_;
};

}  // namespace ardyx
