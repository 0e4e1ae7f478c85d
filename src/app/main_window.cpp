#include "app/main_window.h"

#include <unistd.h>

#include <cstdio>

#include "app/capabilities.h"

namespace ardyx {

using tk::Word;

namespace {

constexpr const char* kTitle = "Ardyx安全卫士";
constexpr const char* kShield = "\U0001F6E1\uFE0F";

struct NavButton {
  const char* name;  // last component of the button's path
  const char* text;
  MainWindow::ShowOperation show;
};

// The navigation buttons, top to bottom.
const NavButton kNavButtons[] = {
    {"nav_quick", "\u26A1 快速扫描", &MainWindow::_show_quick},
    {"nav_custom", "\U0001F4C1 自定义扫描", &MainWindow::_show_custom},
    {"nav_full", "\U0001F4BE 全盘扫描", &MainWindow::_show_full},
    {"nav_quarantine", "\U0001F512 隔离区", &MainWindow::_show_quarantine},
    {"nav_logs", "\U0001F4CB 扫描日志", &MainWindow::_show_logs},
    {"nav_about", "\u2139\uFE0F 关于", &MainWindow::_show_about},
};

}  // namespace

tk::Word ui_font(int size, bool bold) {
  if (bold) return Word::list({UI_FONT_FAMILY, size, "bold"});
  return Word::list({UI_FONT_FAMILY, size});
}

tk::Word icon_font(int size) { return Word::list({ICON_FONT_FAMILY, size}); }

MainWindow::MainWindow(tk::Interp& tk) : root(tk), poster_(tk.poster()) {
  // Steps 1-5: the window itself.
  root.call({"wm", "title", root_path, kTitle});
  root.call({"wm", "geometry", root_path, "1100x780"});
  root.call({"wm", "minsize", root_path, 950, 680});
  // A blank 1x1 icon for this window only (no -default), so other top-levels keep theirs.
  if (auto icon = root.try_call({"image", "create", "photo", "-width", 1, "-height", 1})) {
    root.try_call({"wm", "iconphoto", root_path, *icon});
  }
  // Held weakly: a constructor that throws later runs no destructor to cancel the timer, and the
  // error box that follows runs the event loop.
  icon_timer_ = root.after(50, [this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.lock()) return;
    icon_timer_ = 0;
    _clear_window_icon();
  });

  // Steps 6-7: the palette and the window background.
  colors = Palette();
  root.call({root_path, "configure", "-bg", colors.bg});

  // Steps 8-10: database, engine (opens the clean-hash cache, creates the quarantine
  // directory) and monitor (its thread does not run yet).
  db = std::make_unique<VirusDB>("virus_db.txt");
  engine = std::make_unique<ScanEngine>(*db);
  monitor = std::make_unique<RealtimeMonitor>(*engine, HAS_PSUTIL());

  // Step 11.
  scanning = false;
  {
    std::lock_guard lock(threats_mutex);
    threats_buffer.clear();
  }
  activity_log = std::make_unique<ActivityLog>(
      [this](const std::string& timestamp, const std::string& msg, const std::string& level) {
        _display_log(timestamp, msg, level);
      });

  // Steps 12-14: styles, sidebar, pages.
  _setup_styles();
  _create_sidebar();
  _create_content();

  // Step 15. Nothing before this point may write a log entry: every entry rewrites the whole
  // file from memory, so an earlier one would replace the stored history.
  _load_logs();

  // Steps 16-17.
  monitor->start();
  _update_status();

  // Step 18.
  if (HAS_WIN32())
    tray.emplace(
        root, [this] { _show_from_tray(); }, [this] { _on_exit(); });

  // Step 19.
  root.call({"wm", "protocol", root_path, "WM_DELETE_WINDOW", _callback([this] { _on_close(); })});

  // Step 20.
  _log("Ardyx安全卫士已启动 (GPU加速 + 系统白名单增强版)", "info");
  _log("病毒库: " + std::to_string(db->get_info().total) + " 条", "info");
  _log("实时监控已开启", "info");
}

MainWindow::~MainWindow() {
  if (icon_timer_ != 0) root.cancel_after(icon_timer_);
}

void MainWindow::_clear_window_icon() {
  // On Windows this sends WM_SETICON to the native handle. On X11 the title-bar icon is the
  // blank icon photo set in the constructor, so there is nothing left to send; a window that
  // has no identifier is left alone, as on Windows.
  auto id = root.try_call({"winfo", "id", root_path});
  if (!id || *id == "0" || *id == "0x0") return;
}

void MainWindow::_setup_styles() {
  root.call({"ttk::style", "theme", "use", "default"});
  root.call({"ttk::style", "configure", "Custom.Treeview", "-background", colors.card,
             "-foreground", colors.text, "-fieldbackground", colors.card, "-rowheight", 30});
  root.call({"ttk::style", "map", "Custom.Treeview", "-background",
             Word::list({"selected", colors.accent})});
  root.call({"ttk::style", "configure", "Custom.Treeview.Heading", "-background", colors.sidebar,
             "-foreground", colors.text, "-font", ui_font(10, true)});
  root.call({"ttk::style", "configure", "Custom.Horizontal.TProgressbar", "-background",
             colors.accent, "-troughcolor", colors.sidebar});
}

void MainWindow::_create_sidebar() {
  const std::string sidebar = ".sidebar";
  root.call({"frame", sidebar, "-bg", colors.sidebar, "-width", 250});
  root.call({"pack", sidebar, "-side", "left", "-fill", "y"});
  root.call({"pack", "propagate", sidebar, 0});

  const std::string logo = sidebar + ".logo";
  root.call({"frame", logo, "-bg", colors.sidebar});
  root.call({"pack", logo, "-fill", "x", "-pady", 30});
  root.call(
      {"label", logo + ".icon", "-text", kShield, "-font", icon_font(48), "-bg", colors.sidebar});
  root.call({"pack", logo + ".icon"});
  root.call({"label", logo + ".title", "-text", kTitle, "-font", ui_font(22, true), "-fg",
             colors.accent, "-bg", colors.sidebar});
  root.call({"pack", logo + ".title"});
  status_label = logo + ".status";
  root.call({"label", status_label, "-text", "实时保护中", "-font", ui_font(11), "-fg",
             colors.success, "-bg", colors.sidebar});
  root.call({"pack", status_label, "-pady", Word::list({15, 5})});
  db_label = logo + ".db";
  root.call({"label", db_label, "-text", "", "-font", ui_font(9), "-fg", colors.text_dim, "-bg",
             colors.sidebar});
  root.call({"pack", db_label});

  for (const NavButton& nav : kNavButtons) {
    const std::string button = sidebar + "." + nav.name;
    const ShowOperation show = nav.show;
    // -highlightthickness 0: Tk on X11 draws a one-pixel focus ring in the system grey around
    // every button by default, which Tk on Windows does not.
    root.call({"button",
               button,
               "-text",
               nav.text,
               "-font",
               ui_font(12),
               "-bg",
               colors.sidebar,
               "-fg",
               colors.text_dim,
               "-activebackground",
               colors.sidebar,
               "-activeforeground",
               colors.accent,
               "-bd",
               0,
               "-highlightthickness",
               0,
               "-padx",
               35,
               "-pady",
               13,
               "-anchor",
               "w",
               "-cursor",
               "hand2",
               "-command",
               _callback([this, show] { _select_nav(show); })});
    root.call({"pack", button, "-fill", "x"});
  }

  root.call({"label", sidebar + ".version", "-text", "v5.2duvi | norvek", "-font", ui_font(9),
             "-fg", colors.text_dim, "-bg", colors.sidebar});
  root.call({"pack", sidebar + ".version", "-side", "bottom", "-pady", 20});
}

void MainWindow::_create_content() {
  content = ".content";
  root.call({"frame", content, "-bg", colors.bg});
  root.call(
      {"pack", content, "-side", "left", "-fill", "both", "-expand", 1, "-padx", 35, "-pady", 25});
  pages.clear();
  _create_quick_page();
  _create_custom_page();
  _create_full_page();
  _create_quarantine_page();
  _create_logs_page();
  _create_about_page();
  _select_nav(&MainWindow::_show_quick);
}

std::string MainWindow::_new_page_frame(std::string_view key) {
  const std::string frame = content + "." + std::string(key);
  root.call({"frame", frame, "-bg", colors.bg});
  return frame;
}

void MainWindow::_create_page_title(const std::string& page, const std::string& title) {
  root.call({"label", page + ".title", "-text", title, "-font", ui_font(32, true), "-fg",
             colors.text, "-bg", colors.bg});
  root.call({"pack", page + ".title", "-anchor", "w"});
}

void MainWindow::_create_page_subtitle(const std::string& page, const std::string& text, int above,
                                       int below) {
  root.call({"label", page + ".subtitle", "-text", text, "-font", ui_font(12), "-fg",
             colors.text_dim, "-bg", colors.bg});
  root.call({"pack", page + ".subtitle", "-anchor", "w", "-pady", tk::Word::list({above, below})});
}

void MainWindow::_create_start_button(const std::string& path, const std::string& text,
                                      std::function<void()> command) {
  root.call({"button",
             path,
             "-text",
             text,
             "-font",
             ui_font(14, true),
             "-bg",
             colors.accent,
             "-fg",
             "white",
             "-activebackground",
             colors.accent_hover,
             "-bd",
             0,
             "-highlightthickness",
             0,
             "-padx",
             60,
             "-pady",
             16,
             "-cursor",
             "hand2",
             "-command",
             _callback(std::move(command))});
  root.call({"pack", path, "-pady", 25});
}

void MainWindow::_register_page(std::string_view key, const std::string& frame) {
  pages.emplace_back(std::string(key), frame);
}

std::string MainWindow::_page(std::string_view key) const {
  for (const auto& [k, frame] : pages) {
    if (k == key) return frame;
  }
  return {};
}

void MainWindow::_select_nav(ShowOperation show) {
  for (const auto& [key, frame] : pages) root.call({"pack", "forget", frame});
  (this->*show)();
}

namespace {

void show_page(tk::Interp& tk, const std::string& frame) {
  if (frame.empty()) return;
  tk.call({"pack", frame, "-fill", "both", "-expand", 1});
}

}  // namespace

void MainWindow::_show_quick() { show_page(root, _page("quick")); }
void MainWindow::_show_custom() { show_page(root, _page("custom")); }
void MainWindow::_show_full() { show_page(root, _page("full")); }
void MainWindow::_show_quarantine() {
  show_page(root, _page("quarantine"));
  _refresh_quarantine();
}
void MainWindow::_show_logs() { show_page(root, _page("logs")); }
void MainWindow::_show_about() { show_page(root, _page("about")); }

void MainWindow::_update_status() {
  root.call(
      {db_label, "configure", "-text", "病毒库: " + std::to_string(db->get_info().total) + " 条"});
}

void MainWindow::_on_close() {
  // Hidden only where an icon is there to bring the window back: a tray icon whose creation
  // failed would leave the program running with no window and no way to reach it.
  if (tray && tray->has_icon()) {
    tray->hide();
  } else {
    _on_exit();
  }
}

void MainWindow::_show_from_tray() {
  if (tray) tray->show();
}

void MainWindow::_on_exit() {
  _log("正在关闭...", "info");
  monitor->stop();
  engine->whitelist.save();
  engine->file_index.save();
  if (HAS_WIN32() && tray) tray->cleanup();
  root.try_call({"destroy", root_path});
  // End at once: scan workers and pool threads may still be running, and neither they nor any
  // destructor may delay or disturb the end.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace ardyx
