// The activity log of the main window: the logs page, the view's lines and the operations that
// delegate to ActivityLog (entries and file).
#include <string>

#include "app/main_window.h"

namespace ardyx {

using tk::Word;

namespace {

// The palette colour of a level's lines; any other level shows in the normal text colour.
const std::string& level_color(const Palette& colors, const std::string& level) {
  if (level == "success") return colors.success;
  if (level == "warning") return colors.warning;
  if (level == "error") return colors.danger;
  return colors.text;
}

}  // namespace

void MainWindow::_create_logs_page() {
  const std::string page = _new_page_frame("logs");
  _create_page_title(page, "扫描日志");

  // The view and its vertical scrollbar share one frame, which is what the page packs. The
  // view and the button get -highlightthickness 0: Tk on X11 otherwise draws a light grey
  // one-pixel focus ring around them on the dark page.
  const std::string view = page + ".view";
  root.call({"frame", view, "-bg", colors.card});
  root.call({"pack", view, "-fill", "both", "-expand", 1, "-pady", 20});
  log_text = view + ".text";
  const std::string scrollbar = view + ".scroll";
  root.call(
      {"scrollbar", scrollbar, "-orient", "vertical", "-command", Word::list({log_text, "yview"})});
  root.call({"text",
             log_text,
             "-font",
             Word::list({LOG_FONT_FAMILY, 11}),
             "-bg",
             colors.card,
             "-fg",
             colors.text,
             "-insertbackground",
             colors.text,
             "-relief",
             "flat",
             "-padx",
             15,
             "-pady",
             15,
             "-highlightthickness",
             0,
             "-yscrollcommand",
             Word::list({scrollbar, "set"})});
  root.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
  root.call({"pack", log_text, "-side", "left", "-fill", "both", "-expand", 1});
  root.call({log_text, "configure", "-state", "disabled"});

  log_clear_btn = page + ".clear";
  root.call({"button",
             log_clear_btn,
             "-text",
             "清空日志",
             "-font",
             ui_font(11),
             "-bg",
             colors.card,
             "-fg",
             colors.text,
             "-bd",
             0,
             "-highlightthickness",
             0,
             "-padx",
             25,
             "-pady",
             10,
             "-cursor",
             "hand2",
             "-command",
             _callback([this] { _clear_logs(); })});
  root.call({"pack", log_clear_btn, "-anchor", "e"});

  _register_page("logs", page);
}

void MainWindow::_log(const std::string& msg, const std::string& level) {
  activity_log->log(msg, level);
}

void MainWindow::_load_logs() { activity_log->load(); }

std::vector<nlohmann::ordered_json> MainWindow::log_entries() const {
  return activity_log->entries();
}

void MainWindow::_display_log(const std::string& timestamp, const std::string& msg,
                              const std::string& level) {
  if (root.on_ui_thread()) {
    _append_log_line(timestamp, msg, level);
    return;
  }
  // The closure carries copies; it does nothing once the window is gone.
  poster_.post([this, alive = std::weak_ptr<int>(alive_), timestamp, msg, level] {
    if (alive.lock()) _append_log_line(timestamp, msg, level);
  });
}

void MainWindow::_append_log_line(const std::string& timestamp, const std::string& msg,
                                  const std::string& level) {
  if (log_text.empty()) return;
  try {
    root.call({log_text, "configure", "-state", "normal"});
    root.call({log_text, "insert", "end", "[" + timestamp + "] ", "time", msg + "\n", level});
    root.call({log_text, "tag", "configure", "time", "-foreground", colors.text_dim});
    root.call({log_text, "tag", "configure", level, "-foreground", level_color(colors, level)});
    root.call({log_text, "see", "end"});
    root.call({log_text, "configure", "-state", "disabled"});
  } catch (const tk::Error&) {
    // The view is gone (the window is being destroyed); the entry is already in the file.
  }
}

void MainWindow::_clear_logs() {
  root.call({log_text, "configure", "-state", "normal"});
  root.call({log_text, "delete", "1.0", "end"});
  root.call({log_text, "configure", "-state", "disabled"});
  activity_log->clear_entries();
  _log("日志已清空", "info");
}

}  // namespace ardyx
