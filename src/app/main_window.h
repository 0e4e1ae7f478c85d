// The main window: the application's single controller object. It owns the root window, the
// palette, the signature database, the detection engine and the process monitor; it builds the
// themed styles, the sidebar and the content area with its seven pages, carries the activity log
// and runs the exit sequence.
//
// Each page is a class of its own under src/ui/pages/, built from a small context (the
// interpreter, the palette, the engine, the activity log and the poster) and owning its widget
// paths. The window keeps the page registry, switches pages and hands its page operations on to
// the page objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/activity_log.h"
#include "app/alerts.h"
#include "app/notifier.h"
#include "app/scan_scheduler.h"
#include "app/settings_store.h"
#include "app/tray_icon.h"
#include "engine/caches.h"
#include "engine/detection_load.h"
#include "engine/detection_sources.h"
#include "engine/detector.h"
#include "engine/scan_engine.h"
#include "engine/signature_sets.h"
#include "engine/trusted_list.h"
#include "engine/user_settings.h"
#include "engine/virus_db.h"
#include "engine/yara_rules.h"
#include "monitor/folder_watcher.h"
#include "monitor/realtime_monitor.h"
#include "quarantine/quarantine_store.h"
#include "tk/interp.h"
#include "ui/dialogs.h"
#include "ui/pages/about_page.h"
#include "ui/pages/background_findings.h"
#include "ui/pages/custom_page.h"
#include "ui/pages/frame_batch.h"
#include "ui/pages/full_page.h"
#include "ui/pages/logs_page.h"
#include "ui/pages/page.h"
#include "ui/pages/quarantine_page.h"
#include "ui/pages/quick_page.h"
#include "ui/pages/settings_page.h"
#include "ui/theme.h"

namespace ardyx {

// Threading: everything runs on the UI thread (the thread that owns `root`), except _log and
// _display_log, which any thread may call. The scan pages' own threads follow ScanPage.
class MainWindow {
 public:
  // Builds the whole window on `tk`'s root window "." and writes the three start-up entries.
  // Throws when the database, the engine, the monitor or a page fails (for example an unsafe
  // quarantine directory), which ends the start.
  explicit MainWindow(tk::Interp& tk);
  ~MainWindow();

  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // ---- frame and navigation ----
  void _clear_window_icon();
  // Opens the window at its default size and sets its smallest size, both scaled (px()).
  void _size_window();
  void _setup_styles();
  // Once the root window has its native frame (Windows), follows its moves to monitors of
  // another DPI: _on_dpi_changed runs for each.
  void _watch_dpi_changes();
  // Lays the window out again for `dpi` (fonts, every size, the smallest window size); the
  // system then gives the window its suggested size.
  void _on_dpi_changed(unsigned dpi);
  void _create_sidebar();
  // Keeps the version label inside a window too low for the sidebar at its full spacing: the
  // navigation entries' spacing gives way first, then the logo's, each down to a floor.
  void _fit_sidebar();
  void _create_content();
  using ShowOperation = void (MainWindow::*)();
  void _select_nav(ShowOperation show);
  // Marks the navigation button of `show` as the current page's, and no other.
  void _mark_nav(ShowOperation show);
  // The navigation button that carries the mark, or an empty text.
  std::string _current_nav() const;
  void _show_quick();
  void _show_custom();
  void _show_full();
  void _show_quarantine();
  void _show_logs();
  void _show_about();
  void _show_settings();
  void _update_status();
  void _on_close();
  void _show_from_tray();
  // The exit sequence; ends the process with status 0 and never returns.
  [[noreturn]] void _on_exit();
  // The frame registered under `key`, or an empty text.
  std::string _page(std::string_view key) const;

  // ---- real-time protection ----
  // Turns the folder watcher on or off and gives it the user's folders, exclusions and the
  // quarantine-at-once choice (the standard folders are always watched while it is on). The
  // constructor leaves the watcher stopped; the entry point calls this once the window is built,
  // before the event loop runs, and again whenever the settings change.
  void _configure_watcher(const UserSettings& settings);
  // Builds the list of background findings and the alerts, and connects the watcher and the
  // monitor to them.
  void _create_alerts();
  // Shows in the sidebar's label and the tray's tip what the watcher protects now.
  void _update_protection(const WatcherStatus& status);

  // ---- scheduled scans ----
  // Starts the scheduler on the user's schedule; the entry point calls it once the window is
  // built (a window built without it, as in tests, runs no scheduled scan). `clock` and `power`
  // default to the system's.
  void _start_scheduler(ScanScheduler::Clock clock = {}, ScanScheduler::PowerCheck power = {});
  // A scheduled run is due (posted by the scheduler): started on its page unless a scan runs or
  // the signature sets are still loading, in which case the scheduler asks again.
  void _scheduled_scan_due(const ScanScheduler::Run& run);
  // A scan page's finish: a scheduled scan's result goes to a notification when the window is
  // hidden, instead of into a message box.
  void _finish_scan(ScanPage& page, const ScanOutcome& outcome,
                    const std::function<void()>& finish);
  // Shows on the settings page when the schedule runs next and last ran.
  void _update_schedule_status();
  // True while the window is withdrawn to the tray or minimised.
  bool _window_hidden() const;

  // ---- activity log ----
  // Entries and file belong to ActivityLog: _log appends an entry and stores it, then shows the
  // line; any thread.
  void _log(const std::string& msg, const std::string& level = "info");
  // Shows one line: at once on the UI thread, else posted to it; any thread.
  void _display_log(const std::string& timestamp, const std::string& msg, const std::string& level,
                    const std::string& path = {});
  // Reads the stored entries and shows them with their full dates; once, before any _log.
  void _load_logs();
  void _clear_logs();
  // A copy of the entries, oldest first.
  std::vector<nlohmann::ordered_json> log_entries() const;

  // ---- the pages' operations, handed on to the pages ----
  void _start_quick_scan() { quick->start(); }
  void _start_custom_scan() { custom->start(); }
  void _start_full_scan() { full->start(); }
  void _stop_scan() { quick->scan.stop(); }
  void _browse_dir() { custom->browse_dir(); }
  void _browse_file() { custom->browse_file(); }
  void _show_context_menu(int x, int y, int x_root, int y_root) {
    custom->show_context_menu(x, y, x_root, y_root);
  }
  void _quarantine_selected() { custom->quarantine_selected(); }
  void _delete_selected() { custom->delete_selected(); }
  void _refresh_quarantine() { quarantine->refresh(); }
  void _restore_selected() { quarantine->restore_selected(); }
  void _delete_quarantine_selected() { quarantine->delete_selected(); }
  void _copy_email() { about->copy_email(); }

  // ---- the user's settings ----
  // The settings as they are now.
  UserSettings current_settings() const { return settings_store->current(); }
  // The settings page's change hook: the new settings hold at once (the exclusions from the
  // next scan on) and are written to settings.json in the background; a failed write is logged.
  void change_settings(const UserSettings& settings);

  // ---- fields, in the order the constructor sets them ----
  tk::Interp& root;  // the interpreter; its root window is root_path
  const std::string root_path = ".";
  Palette colors;
  std::unique_ptr<VirusDB> db;
  std::shared_ptr<TrustedList> trusted;  // the files the user trusts (trusted.json)
  // The detector of the start: the built-in lists, virus_db.txt and the trusted list. The
  // engine's scans use it until the signature sets are loaded, then the engine's own.
  std::shared_ptr<const Detector> detector;
  std::unique_ptr<Caches> caches;  // the clean-hash cache and the rescan index
  std::unique_ptr<ScanEngine> engine;
  std::unique_ptr<QuarantineStore> quarantine_store;  // its folder exists from here on
  std::unique_ptr<RealtimeMonitor> monitor;
  // settings.json in the data folder, read before the pages are built.
  std::unique_ptr<SettingsStore> settings_store;
  // settings.json's path; empty where there is no data folder (nothing is stored then).
  std::string settings_file;
  bool scanning = false;                      // one scan at a time; UI thread only
  std::unique_ptr<ActivityLog> activity_log;  // holds log_entries and the log file
  std::unique_ptr<DarkDialogs> dialogs;       // message boxes in the window's colours
  std::string status_label;
  std::string db_label;
  std::string content;
  std::vector<std::pair<std::string, std::string>> pages;  // key -> frame, in creation order
  // The tray icon: constructed where HAS_WIN32 holds, absent otherwise.
  std::optional<TrayIcon> tray;
  // Without a tray icon: what the close button does once the user has said (true: minimise,
  // false: exit), for the rest of the run; no value until then.
  std::optional<bool> close_minimises;
  // Real-time protection: the folder watcher, the alerts for what it and the monitor find, the
  // desktop notifier they go to (silent until one is connected) and the quick page's list of
  // background findings.
  std::unique_ptr<FolderWatcher> watcher;
  std::unique_ptr<Notifier> notifier;
  std::shared_ptr<Alerts> alerts;
  std::unique_ptr<BackgroundFindings> background;
  // Scheduled scans: the scheduler, once started, and the page whose scan it started, while
  // that scan runs.
  std::unique_ptr<ScanScheduler> scheduler;
  ScanPage* scheduled_page = nullptr;
  bool watcher_enabled = true;
  bool watcher_reported = false;     // the watcher has said what it watches since it was started
  bool watcher_configured_ = false;  // _configure_watcher has run: settings changes reach it
  std::string protection_detail;     // the sidebar's line below status_label: what is not protected
  // Told after the settings page stored a change of the settings (UI thread).
  std::function<void(const UserSettings&)> on_settings_changed;
  // Test seam: when set, every progress call of a page scan ends by calling it on the pool
  // thread. Set it only while no scan runs.
  std::function<void(std::size_t current, std::size_t total)> _progress_observer;

 private:
  // The log lines that other threads write, on their way to the view a frame's worth at a time.
  // Declared before the pages, so that it outlives their scan workers, which write lines.
  std::shared_ptr<FrameBatch<LogsPage::Entry>> log_lines_;
  std::unique_ptr<PageContext> context_;

 public:
  // The pages, in creation order.
  std::unique_ptr<QuickPage> quick;
  std::unique_ptr<CustomPage> custom;
  std::unique_ptr<FullPage> full;
  std::unique_ptr<QuarantinePage> quarantine;
  std::unique_ptr<LogsPage> logs;
  std::unique_ptr<AboutPage> about;
  std::unique_ptr<SettingsPage> settings;

 private:
  // Registers `fn` as a Tcl command that lives as long as this window; returns its name.
  template <typename F>
  std::string _callback(F&& fn) {
    commands_.push_back(root.command(std::forward<F>(fn)));
    return commands_.back().name();
  }
  void _register_page(const PageFrame& page);

  void _sets_loaded(LoadedDetection detection);

  tk::Poster poster_;
  ProtectionText protection_;      // what the label and the tip say now
  bool protection_shown_ = false;  // the first report has been shown (later ones are logged)
  std::thread sets_loader_;
  std::size_t sets_count_ = 0;         // entries of the signature sets in force
  bool sets_in_force_ = false;         // the engine's detector holds sets (of threats or allowed)
  unsigned sets_load_ = 0;             // the latest load; an earlier one's result is dropped
  std::time_t scheduled_waiting_ = 0;  // the scheduled run said to wait for a scan, if any

 public:
  // Loads the signatures folders' sets on a thread of its own; the UI thread then puts a
  // detector with them in force and logs what was loaded. The start calls it; call it again
  // after the folders' files have changed (a load still running is waited for first). UI thread.
  void load_signature_sets();
  // What the detection sources' loading found (ready once the sets are loaded); UI thread.
  SourcesReport sources;

 private:
  // Posted closures and the icon timer hold this window weakly, so that one that runs after the
  // window is gone (a failed construction, or tests, which build several windows) does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::uintptr_t dpi_frame_ = 0;  // the native frame watched for DPI changes, or 0
  tk::TimerId icon_timer_ = 0;
  std::vector<tk::Command> commands_;
};

}  // namespace ardyx
