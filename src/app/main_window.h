// The main window: the application's single controller object. It owns the root window, the
// palette, the signature database, the detection engine and the process monitor; it builds the
// themed styles, the sidebar and the content area with its six pages, carries the activity log
// and runs the exit sequence.
//
// Each page is built by one member function of its own, defined in its own file:
//
//   page        builder                    file
//   quick       _create_quick_page         src/ui/pages/quick_page.cpp
//   custom      _create_custom_page        src/ui/pages/custom_page.cpp
//   full        _create_full_page          src/ui/pages/full_page.cpp
//   quarantine  _create_quarantine_page    src/ui/pages/quarantine_page.cpp
//   logs        _create_logs_page          src/app/logs_page.cpp
//   about       _create_about_page         src/ui/pages/about_page.cpp
//
// A page builder makes its frame with _new_page_frame(key) (a child of `content`, background
// `bg`), builds its widgets inside it, leaves the frame unplaced and ends with
// _register_page(key, frame). It writes nothing to the activity log. The page's widgets,
// variables and callbacks become fields of this class, in the section of that page below;
// callbacks are kept alive by _bind() / _callback(), which store the command handles here.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/activity_log.h"
#include "app/tray_icon.h"
#include "engine/scan_engine.h"
#include "engine/threat_info.h"
#include "engine/virus_db.h"
#include "monitor/realtime_monitor.h"
#include "tk/interp.h"

namespace ardyx {

// The window's colour map; every page takes its colours from here.
struct Palette {
  std::string bg = "#0a0e17";
  std::string sidebar = "#111827";
  std::string card = "#1f2937";
  std::string accent = "#10b981";
  std::string accent_hover = "#059669";
  std::string warning = "#f59e0b";
  std::string danger = "#ef4444";
  std::string text = "#f9fafb";
  std::string text_dim = "#9ca3af";
  std::string border = "#374151";
  std::string success = "#10b981";
};

// Font families. On Linux fontconfig substitutes installed fonts (DejaVu, Noto CJK, Noto Color
// Emoji) for the Windows families named here.
inline constexpr std::string_view UI_FONT_FAMILY = "Microsoft YaHei UI";
inline constexpr std::string_view ICON_FONT_FAMILY = "Segoe UI";
inline constexpr std::string_view LOG_FONT_FAMILY = "Consolas";

// A font word for -font options: the UI family at `size` points, bold when asked.
tk::Word ui_font(int size, bool bold = false);
// The family of the large emoji icons.
tk::Word icon_font(int size);

// Threading: everything runs on the UI thread (the thread that owns `root`), except _log and
// _display_log, which any thread may call, and threats_buffer, which is guarded
// by threats_mutex.
class MainWindow {
 public:
  // Builds the whole window on `tk`'s root window "." and writes the three start-up entries.
  // Throws when the database, the engine, the monitor or a page builder fails (for example an
  // unsafe quarantine directory), which ends the start.
  explicit MainWindow(tk::Interp& tk);
  ~MainWindow();

  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // ---- frame and navigation (main_window.cpp) ----
  void _clear_window_icon();
  void _setup_styles();
  void _create_sidebar();
  void _create_content();
  using ShowOperation = void (MainWindow::*)();
  void _select_nav(ShowOperation show);
  void _show_quick();
  void _show_custom();
  void _show_full();
  void _show_quarantine();
  void _show_logs();
  void _show_about();
  void _update_status();
  void _on_close();
  void _show_from_tray();
  // The exit sequence; ends the process with status 0 and never returns.
  [[noreturn]] void _on_exit();

  // ---- activity log (logs_page.cpp) ----
  // Entries and file belong to ActivityLog: _log appends an entry and rewrites the file under
  // the log's lock (the rewrite is ActivityLog's own, so it has no operation here), then shows
  // the line; any thread.
  void _log(const std::string& msg, const std::string& level = "info");
  // Shows one line: at once on the UI thread, else posted to it; any thread.
  void _display_log(const std::string& timestamp, const std::string& msg, const std::string& level);
  // Reads the stored entries and shows them with their full dates; once, before any _log.
  void _load_logs();
  void _create_logs_page();
  void _clear_logs();
  // A copy of the entries, oldest first.
  std::vector<nlohmann::ordered_json> log_entries() const;

  // ---- pages ----
  void _create_quick_page();       // ui/pages/quick_page.cpp
  void _create_custom_page();      // ui/pages/custom_page.cpp
  void _create_full_page();        // ui/pages/full_page.cpp
  void _create_quarantine_page();  // ui/pages/quarantine_page.cpp
  void _refresh_quarantine();      // ui/pages/quarantine_page.cpp
  void _create_about_page();       // ui/pages/about_page.cpp
  void _copy_email();              // ui/pages/about_page.cpp

  // ---- helpers for page builders ----
  // Creates the page frame `content`.<key> with background `bg`, unplaced, and returns its path.
  std::string _new_page_frame(std::string_view key);
  // The page's title label ("title", 32 bold) packed at the left edge, and its subtitle label
  // ("subtitle", 12, dimmed) below it with `above` and `below` pixels of space.
  void _create_page_title(const std::string& page, const std::string& title);
  void _create_page_subtitle(const std::string& page, const std::string& text, int above,
                             int below);
  // A scan page's large start button at `path`, packed with 25 pixels above and below.
  void _create_start_button(const std::string& path, const std::string& text,
                            std::function<void()> command);
  // Adds a built page to the registry, after the pages already there.
  void _register_page(std::string_view key, const std::string& frame);
  // The frame registered under `key`, or an empty text.
  std::string _page(std::string_view key) const;
  // Registers `fn` as a Tcl command that lives as long as this window; returns its name, to be
  // used as a -command option or, with % fields only, as a binding's words.
  template <typename F>
  std::string _callback(F&& fn) {
    commands_.push_back(root.command(std::forward<F>(fn)));
    return commands_.back().name();
  }
  // Binds `event` of `widget` to `fn` (which is called without arguments).
  template <typename F>
  void _bind(const std::string& widget, std::string_view event, F&& fn) {
    root.call({"bind", widget, event, _callback(std::forward<F>(fn))});
  }

  // ---- fields, in the order the constructor sets them ----
  tk::Interp& root;  // the interpreter; its root window is root_path
  const std::string root_path = ".";
  Palette colors;
  std::unique_ptr<VirusDB> db;
  std::unique_ptr<ScanEngine> engine;
  std::unique_ptr<RealtimeMonitor> monitor;
  bool scanning = false;                      // UI thread only
  std::mutex threats_mutex;                   // guards threats_buffer
  std::vector<ThreatInfo> threats_buffer;     // the quick scan's threats
  std::unique_ptr<ActivityLog> activity_log;  // holds log_entries and the log file
  std::string status_label;
  std::string db_label;
  std::string content;
  std::vector<std::pair<std::string, std::string>> pages;  // key -> frame, in creation order
  // The tray icon: constructed in step 18 where HAS_WIN32 holds, absent otherwise.
  std::optional<TrayIcon> tray;

  // ---- logs page ----
  std::string log_text;
  std::string log_clear_btn;

  // ---- about page ----
  std::string about_email_label;

  // ---- quick, custom, full and quarantine pages: their widgets and variables go here ----

  // ---- quick, custom and full pages ----
  // Widgets and handlers run on the UI thread. The scan worker (one detached thread per scan)
  // runs the engine operation and the threat callbacks; the engine's pool threads run the
  // progress callback. Neither touches a widget: they post closures that hold this window
  // weakly (alive_) and carry copies of what they show.

  // Shared building blocks (ui/pages/scan_blocks.cpp).
  enum class ScanKind { kQuick, kCustom, kFull };
  // " [GPU加速]" while the engine's gpu_accel flag is set, else empty.
  std::string _gpu_tag() const;
  // The acceleration card at the end of `page`, its check button bound to `var`; `space_below`
  // pixels under it; with `inner_row` the button and the description sit in a row frame.
  void _create_gpu_card(const std::string& page, const tk::Var& var, const std::string& description,
                        int space_below, bool inner_row);
  // The hidden progress panel `frame` (a child of its page) with its bar, label and stop
  // button, whose paths are written to the three references. The bar's value and the label's
  // text are bound to `value` and `text`, so that an update is one variable write (no command
  // to parse, no options to process).
  void _create_progress_panel(const std::string& frame, std::string& bar, std::string& label,
                              std::string& stop_btn, tk::Var& value, tk::Var& text);
  // Packs the panel at the end of its page's packing order, or just before the widget
  // `before` when one is given, then places its stop button.
  void _show_progress_panel(const std::string& frame, const std::string& stop_btn,
                            const std::string& before = {});
  // The pages' progress callback: two posts per call (bar value, then label text), nothing
  // skipped. `value` and `text` are a panel's variables (fields of this window); the callback
  // runs on any pool thread.
  ScanEngine::ProgressCallback _make_progress_callback(tk::Var& value, tk::Var& text,
                                                       std::string tag);
  // "发现威胁: {name} - {threat_type}" at level warning; any thread.
  void _log_threat(const ThreatInfo& threat);
  // Starts the detached scan worker of one page; `path` is the custom page's path.
  void _start_scan_worker(ScanKind kind, std::string path = {});
  void _stop_scan();
  // Test seam: when set, every progress call of a page scan ends by calling it on the pool
  // thread (after its two posts). Set it only while no scan runs.
  std::function<void(std::size_t current, std::size_t total)> _progress_observer;

  // Quick scan page (ui/pages/quick_page.cpp).
  void _start_quick_scan();
  void _finish_quick_scan(std::size_t count);
  void _reset_quick_ui();
  tk::Var quick_gpu_var;
  std::string quick_canvas;
  std::string quick_btn;   // canvas item id of the disc
  std::string quick_text;  // canvas item id of the disc's label
  std::string quick_progress_frame;
  std::string quick_progress_bar;
  std::string quick_progress_label;
  std::string quick_stop_btn;
  tk::Var quick_progress_value;  // bound to quick_progress_bar
  tk::Var quick_progress_text;   // bound to quick_progress_label
  std::string quick_result;
  std::string result_icon;
  std::string result_title;
  std::string result_detail;

  // Custom scan page (ui/pages/custom_page.cpp).
  void _browse_dir();
  void _browse_file();
  void _start_custom_scan();
  void _finish_custom_scan(std::size_t count);
  void _reset_custom_ui();
  // Appends one row for `threat` to the threat table `tree` and scrolls it into view; the row's
  // record is kept in tree_rows, since the shown text is only a display form of the path.
  void _add_to_tree(const std::string& tree, const ThreatInfo& threat);
  // Deletes every row of `tree` with its records.
  void _clear_tree(const std::string& tree);
  // The right-button handler: pointer position in the table (x, y) and on the screen.
  void _show_context_menu(int x, int y, int x_root, int y_root);
  // The record of the first selected row of custom_tree and its item; no value without one.
  std::optional<std::pair<std::string, ThreatInfo>> _selected_threat();
  void _quarantine_selected();
  void _delete_selected();
  tk::Var custom_gpu_var;
  tk::Var custom_path;
  std::string custom_scan_btn;
  std::string custom_progress_frame;
  std::string custom_progress_bar;
  std::string custom_progress_label;
  std::string custom_stop_btn;
  tk::Var custom_progress_value;  // bound to custom_progress_bar
  tk::Var custom_progress_text;   // bound to custom_progress_label
  std::string custom_tree;
  std::string context_menu;
  // Per threat table: tree item -> the record its row was built from.
  std::map<std::string, std::map<std::string, ThreatInfo>> tree_rows;

  // Full scan page (ui/pages/full_page.cpp).
  void _start_full_scan();
  void _finish_full_scan(std::size_t count);
  void _reset_full_ui();
  tk::Var full_gpu_var;
  std::string full_scan_btn;
  std::string full_progress_frame;
  std::string full_progress_bar;
  std::string full_progress_label;
  std::string full_stop_btn;
  tk::Var full_progress_value;  // bound to full_progress_bar
  tk::Var full_progress_text;   // bound to full_progress_label
  std::string full_tree;

  // ---- quarantine page ----
  // One table row and the record it was built from. The record (the raw quarantine_filename
  // bytes included) is the row's link to its stored file; the table's text is for display only.
  struct QuarantineRow {
    std::string item;               // the tree view's item identifier
    nlohmann::ordered_json record;  // as the store's listing handed it out
  };
  void _restore_selected();
  void _delete_quarantine_selected();
  // The position of the topmost selected row among the table's rows; no value without one.
  std::optional<size_t> _topmost_quarantine_row();
  // After a confirmation: the position of the topmost selected row when a fresh listing still
  // holds that row's entry, unchanged, at that position. Otherwise no value; when the listing
  // has changed, the table is refilled from it and the user is told.
  std::optional<size_t> _selected_quarantine_row();
  std::string quar_tree;
  std::string quar_scrollbar;
  std::vector<QuarantineRow> quar_rows;  // in table order

 private:
  // The view update of _display_log; UI thread only.
  void _append_log_line(const std::string& timestamp, const std::string& msg,
                        const std::string& level);

  tk::Poster poster_;
  // Posted closures and the icon timer hold this window weakly, so that one that runs after the
  // window is gone (a failed construction, or tests, which build several windows) does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  tk::TimerId icon_timer_ = 0;
  std::vector<tk::Command> commands_;
};

}  // namespace ardyx
