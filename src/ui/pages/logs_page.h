// The logs page: the activity log's view, read-only, with its scrollbar and the button that
// clears the log. The entries and the file belong to the activity log; this page shows lines.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ui/pages/page.h"

namespace ardyx {

// Threading: UI thread only.
class LogsPage {
 public:
  // `on_clear` is the clear button's command.
  LogsPage(PageContext& ctx, std::function<void()> on_clear);

  // Adds one line: "[{timestamp}] " in the dimmed colour, then the message in its level's.
  void append(const std::string& timestamp, const std::string& msg, const std::string& level);
  // Between begin_load and end_load, lines are gathered and then shown with a few large inserts
  // and one scroll to the end, so that a long stored log loads in a moment.
  void begin_load();
  void end_load();
  // Empties the view.
  void clear_view();

  PageFrame page;
  std::string text;  // the view
  std::string clear_btn;

 private:
  struct Line {
    std::string stamp;  // "[time] "
    std::string msg;    // message and line break
    std::string level;
  };
  // Inserts `lines` at the end of the view and colours their tags, then shows the end.
  void insert(const std::vector<Line>& lines);

  PageContext& ctx_;
  bool loading_ = false;
  std::vector<Line> pending_;
  std::set<std::string> coloured_;  // tags whose colour is set
};

}  // namespace ardyx
