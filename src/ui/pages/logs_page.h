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

  // Adds one line: "[{timestamp}] " in the dimmed colour, then the message in its level's, and,
  // when `path` is not empty, the whole path on a line of its own under the message. Lines wrap
  // at spaces and after the separators of long paths, and wrapped lines start under the message.
  void append(const std::string& timestamp, const std::string& msg, const std::string& level,
              const std::string& path = {});
  // One line as append() takes it.
  struct Entry {
    std::string timestamp;
    std::string msg;
    std::string level;
    std::string path;
  };
  // Adds the lines in order, as append() would one by one, with a few large inserts and one
  // scroll to the end.
  void append_all(const std::vector<Entry>& entries);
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
    std::string path;  // empty, or the path and a line break
  };
  // Sets the indent of wrapped lines and of path lines to the width of `stamp` in the view's
  // font, on the tags of the view that need it.
  void fit_indent(const std::string& stamp);
  // Inserts `lines` at the end of the view and colours their tags, then shows the end.
  void insert(const std::vector<Line>& lines);

  PageContext& ctx_;
  bool loading_ = false;
  std::vector<Line> pending_;
  std::set<std::string> coloured_;  // tags whose colour is set
  tk::Command copy_;                // the view's copy without break points
  long long indent_ = -1;           // the indent the tags have, in pixels
  bool end_unseen_ = false;         // lines were added while the view was not on screen
};

}  // namespace ardyx
