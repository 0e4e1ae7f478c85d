#include "app/main_window.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/capabilities.h"
#include "app/work_files.h"
#include "engine/detection_load.h"
#include "engine/signature_sets.h"
#include "engine/yara_rules.h"
#include "platform/native_window.h"
#include "platform/paths.h"
#include "platform/power.h"
#include "ui/symbol_text.h"

namespace ardyx {

using tk::Word;

namespace {

constexpr const char* kTitle = "Ardyx安全卫士";
constexpr const char* kShield = "\U0001F6E1\uFE0F";

// The window's size when it opens and its smallest size, and the sidebar's width, at 100 %.
constexpr int kWidth = 1100;
constexpr int kHeight = 780;
constexpr int kMinWidth = 950;
constexpr int kMinHeight = 680;
constexpr int kSidebarWidth = 250;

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
    {"nav_settings", "\u2699\uFE0F 设置", &MainWindow::_show_settings},
};

// The folders the watcher always watches, where this machine has them: Downloads, Desktop, the
// autostart (Startup) folder, the temporary folder and, on Linux, ~/.local/bin.
// What a signature or rule file holds, as the loading of the sets would take it (its kind from
// its name): the settings page's check of a file before it is imported. Any thread.
SourceFile check_source_file(const std::string& path) {
  const std::string name = platform::base_name(path);
  if (const std::optional<SourceFile::Kind> kind = SignatureSets::kind_of(name)) {
    SignatureSets::Builder builder;
    return builder.add_file(path, *kind);
  }
  if (YaraRules::is_rule_file(name)) return YaraRules::check_file(path);
  SourceFile file;
  file.path = path;
  file.refused = "不是可导入的签名文件或规则文件";
  return file;
}

}  // namespace

MainWindow::MainWindow(tk::Interp& tk) : root(tk), poster_(tk.poster()) {
  // The window itself. The dialogs speak Chinese from the first one on.
  use_chinese_dialogs(root);
  root.call({"wm", "title", root_path, kTitle});
  // Every size below is one at 100 % and goes through px(): the scale is settled first, from
  // the display's resolution.
  settle_ui_scale(root);
  _size_window();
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

  // The palette and the window background.
  colors = Palette();
  root.call({root_path, "configure", "-bg", colors.bg});

  // Database, detector, caches (the clean-hash cache and the rescan index), engine, quarantine
  // store (creates its folder) and monitor (its thread does not run yet).
  const WorkFiles files = choose_work_files();
  db = std::make_unique<VirusDB>("virus_db.txt");
  trusted = std::make_shared<TrustedList>(trusted_list_file());
  detector = std::make_shared<const Detector>(*db, Detector::Sources{nullptr, trusted, nullptr});
  caches = std::make_unique<Caches>(files.cache_file);
  engine = std::make_unique<ScanEngine>(detector, *caches);
  quarantine_store = std::make_unique<QuarantineStore>(QuarantineStore::open_default());
  monitor = std::make_unique<RealtimeMonitor>(*detector, *caches, HAS_PSUTIL());
  watcher = std::make_unique<FolderWatcher>(*detector, *caches, quarantine_store.get());
  // The user's settings: a small file, read before the window shows. A failed write later is
  // logged from the writer's thread (the log may be written from any thread).
  settings_store = std::make_unique<SettingsStore>(
      user_settings_file(),
      [this](const std::string& error) { _log("保存设置失败: " + error, "error"); });
  const std::string settings_set_aside = settings_store->load();
  engine->set_exclusions(Exclusions(settings_store->current().exclusions));
  if (const std::optional<std::string> file = user_settings_file()) settings_file = *file;

  scanning = false;
  activity_log = std::make_unique<ActivityLog>(nullptr, files.log_file);
  log_lines_ = FrameBatch<LogsPage::Entry>::make(root, [this](std::vector<LogsPage::Entry>& lines) {
    if (logs) logs->append_all(lines);
  });
  activity_log->set_display(
      [this](const std::string& timestamp, const std::string& msg, const std::string& level,
             const std::string& path) { _display_log(timestamp, msg, level, path); });

  // Styles, sidebar, pages.
  _setup_styles();
  dialogs = std::make_unique<DarkDialogs>(root, colors);
  _create_sidebar();
  _create_content();
  _create_alerts();

  // Nothing before this point may write a log entry: every entry rewrites the whole
  // file from memory, so an earlier one would replace the stored history.
  _load_logs();

  monitor->start();
  _update_status();

  if (HAS_WIN32()) {
    tray.emplace(
        root, [this] { _show_from_tray(); }, [this] { _on_exit(); });
    _update_protection(watcher->status());
  }
  // The alerts' desktop notifications: the session bus on Linux, the tray icon's balloon on
  // Windows.
  if (auto desktop = make_desktop_notifier(root, tray ? &*tray : nullptr))
    notifier = std::move(desktop);

  // The native frame of the root window exists from its first mapping on.
  root.call({"bind", root_path, "<Map>",
             Word::list({_callback([this](const tk::Args& a) {
                           if (a.size() == 1 && a[0] == root_path) _watch_dpi_changes();
                         }),
                         "%W"})});

  root.call({"wm", "protocol", root_path, "WM_DELETE_WINDOW", _callback([this] { _on_close(); })});

  // The keyboard's Return presses the focused button; the focus ring reads on every button, and a
  // table reached by Tab has a row under its keyboard cursor.
  commands_.push_back(bind_return_to_invoke(root));
  for (tk::Command& command : bind_focus_aids(root, colors))
    commands_.push_back(std::move(command));
  // The mouse wheel scrolls the page under the pointer, except over the views that scroll
  // themselves (the tables and the log view).
  const std::string wheel = _callback([this](const tk::Args& a) {
    if (a.size() != 2) return;
    const std::string cls = root.call({"winfo", "class", a[0]});
    if (cls == "Text" || cls == "Treeview" || cls == "TScrollbar") return;
    for (PageFrame* page : {&quick->page, &custom->page, &full->page, &quarantine->page,
                            &logs->page, &about->page, &settings->page}) {
      if (a[0] == page->body || a[0].starts_with(page->body + "."))
        page->scroll(a[1] == "up" ? -3 : 3);
    }
  });
  root.call({"bind", "all", "<Button-4>", Word::list({wheel, "%W", "up"})});
  root.call({"bind", "all", "<Button-5>", Word::list({wheel, "%W", "down"})});
  // Tk on Windows reports the wheel as <MouseWheel>, its delta positive when turned away from
  // the user (up), and names the widget under the pointer by the pointer's position.
  const std::string wheel_delta = _callback([this, wheel](const tk::Args& a) {
    if (a.size() != 3) return;
    const std::string under = root.call({"winfo", "containing", a[1], a[2]});
    if (under.empty()) return;
    if (a[0].empty() || a[0] == "0") return;
    const bool up = a[0][0] != '-';
    root.call({wheel, under, up ? "up" : "down"});
  });
  root.call({"bind", "all", "<MouseWheel>", Word::list({wheel_delta, "%D", "%X", "%Y"})});

  _log("Ardyx安全卫士已启动 (GPU加速 + 系统白名单增强版)", "info");
  _log("病毒库: " + std::to_string(db->get_info().total) + " 条", "info");
  _log("实时监控已开启", "info");
  if (files.moved_to) _log(moved_work_files_text(files), "warning");
  if (!settings_set_aside.empty()) {
    _log("设置文件无法读取，已另存为 " + settings_set_aside + "，现使用默认设置", "warning");
  }
  if (!trusted->set_aside().empty())
    _log("无法读取的信任列表已另存为: " + trusted->set_aside(), "warning");
  load_signature_sets();
}

void MainWindow::change_settings(const UserSettings& new_settings) {
  engine->set_exclusions(Exclusions(new_settings.exclusions));
  settings_store->change(new_settings);
  if (scheduler) {
    scheduler->set_schedule(new_settings.schedule);
    _update_schedule_status();
  }
  // The watcher follows the settings once the program has set it going (a window built without
  // real-time protection, as in tests, keeps it still).
  if (watcher_configured_) _configure_watcher(new_settings);
}

MainWindow::~MainWindow() {
  // Its thread reports into this window.
  scheduler.reset();
  // The background threads report into this window: they are told to stop first.
  watcher->on_finding({});
  watcher->on_not_fully_scanned({});
  watcher->on_status({});
  monitor->on_confirmed({});
  watcher->stop();
  // Its last write may report to the log, which goes before it.
  settings_store.reset();
  if (dpi_frame_ != 0) platform::stop_watching_dpi_changes(dpi_frame_);
  if (icon_timer_ != 0) root.cancel_after(icon_timer_);
  if (sets_loader_.joinable()) sets_loader_.join();
}

void MainWindow::load_signature_sets() {
  if (sets_loader_.joinable()) sets_loader_.join();
  sources.files = builtin_sources(*db);
  sources.ready = false;
  const unsigned load_id = ++sets_load_;
  auto load = [poster = poster_, alive = std::weak_ptr<int>(alive_), this, load_id,
               caches_ = caches.get()] {
    // Clean records made under other rules no longer stand for the rules' verdict.
    LoadedDetection loaded = load_detection(signature_folders(), caches_);
    poster.post([this, alive, load_id, loaded = std::move(loaded)]() mutable {
      if (alive.lock() && load_id == sets_load_) _sets_loaded(std::move(loaded));
    });
  };
  try {
    sets_loader_ = std::thread(load);
  } catch (...) {
    load();  // no thread: loaded here, the window waits for it
  }
}

void MainWindow::_sets_loaded(LoadedDetection detection) {
  SignatureSets::Loaded& loaded = detection.sets;
  YaraRules::Loaded& rules = detection.rules;
  for (SourceFile& file : loaded.files) sources.files.push_back(std::move(file));
  for (SourceFile& file : rules.files) sources.files.push_back(std::move(file));
  sources.ready = true;
  if (settings) settings->show_sources(sources);
  // A scheduled run that waited for the sets may start now.
  if (scheduler) scheduler->check_now();
  for (const std::string& error : loaded.folder_errors) _log(error, "warning");
  // Each file's unreadable lines: the first ones by number, all of them counted (the settings
  // page lists every one).
  constexpr std::size_t kNamedLines = 20;
  for (const SourceFile& file : sources.files) {
    if (!file.refused.empty()) _log("签名文件 " + file.path + " " + file.refused, "warning");
    // A refused rule file's first error is in its refusal; its others follow as lines.
    if (file.problems.empty() || (file.kind == SourceFile::Kind::kYara && file.problems.size() < 2))
      continue;
    _log("签名文件 " + file.path + " 有 " + std::to_string(file.problems.size()) + " 行无法读取",
         "warning");
    for (std::size_t i = 0; i < file.problems.size() && i < kNamedLines; ++i) {
      const SourceProblem& p = file.problems[i];
      _log(file.path + (p.line > 0 ? " 第 " + std::to_string(p.line) + " 行: " : ": ") + p.message,
           "warning");
    }
  }
  const bool any = detection.any_sets();
  const bool any_rules = detection.any_rules();
  if (!any && !any_rules && !sets_in_force_) return;  // nothing loaded, nothing to take back
  std::shared_ptr<const Detector> next =
      std::make_shared<const Detector>(*db, detection.sources(trusted));
  engine->set_detector(next);
  monitor->set_detector(next);
  watcher->set_detector(next);
  sets_in_force_ = any || any_rules;
  sets_count_ = any ? loaded.sets->threat_count() : 0;
  _update_status();
  if (!any && !any_rules) {
    _log("签名库已卸下: 签名文件夹中没有可用的条目", "info");
    return;
  }
  if (any) {
    std::string text = "签名库已加载: " + std::to_string(loaded.sets->threat_count()) + " 条";
    if (loaded.sets->allow_count() > 0)
      text += " (允许列表 " + std::to_string(loaded.sets->allow_count()) + " 条)";
    _log(text, "info");
  }
  if (any_rules)
    _log("YARA 规则已加载: " + std::to_string(rules.rules->rule_count()) + " 条", "info");
}

void MainWindow::_clear_window_icon() {
  // On Windows this sends WM_SETICON with no icon to the native window. On X11 the title-bar
  // icon is the blank icon photo set in the constructor, and the platform sends nothing. A
  // window that has no identifier is left alone.
  auto id = root.try_call({"winfo", "id", root_path});
  if (!id) return;
  char* end = nullptr;
  const unsigned long long handle = std::strtoull(id->c_str(), &end, 0);
  if (end == id->c_str() || *end != '\0' || handle == 0) return;
  platform::clear_title_bar_icons(static_cast<std::uintptr_t>(handle));
}

void MainWindow::_size_window() {
  // Scaled, the window takes the same share of a screen whose pixels grew with its resolution;
  // on a screen too small for it, it takes the whole screen rather than run off its edges.
  const long long screen_w = root.call_int({"winfo", "screenwidth", root_path});
  const long long screen_h = root.call_int({"winfo", "screenheight", root_path});
  const auto fit = [](int size, long long screen) {
    return screen > 0 ? std::min<long long>(size, screen) : size;
  };
  const long long w = fit(px(kWidth), screen_w);
  const long long h = fit(px(kHeight), screen_h);
  root.call({"wm", "geometry", root_path, std::to_string(w) + "x" + std::to_string(h)});
  root.call({"wm", "minsize", root_path, std::min<long long>(px(kMinWidth), w),
             std::min<long long>(px(kMinHeight), h)});
}

void MainWindow::_watch_dpi_changes() {
  auto frame = root.try_call({"wm", "frame", root_path});
  if (!frame) return;
  char* end = nullptr;
  const unsigned long long handle = std::strtoull(frame->c_str(), &end, 0);
  if (end == frame->c_str() || *end != '\0' || handle == 0) return;
  const auto native = static_cast<std::uintptr_t>(handle);
  if (native == dpi_frame_) return;
  if (dpi_frame_ != 0) platform::stop_watching_dpi_changes(dpi_frame_);
  dpi_frame_ = 0;
  if (platform::watch_dpi_changes(native, [this](unsigned dpi) { _on_dpi_changed(dpi); })) {
    dpi_frame_ = native;
  }
}

void MainWindow::_on_dpi_changed(unsigned dpi) {
  if (dpi == 0) return;
  rescale_ui(root, dpi / 72.0);
  const long long screen_w = root.call_int({"winfo", "screenwidth", root_path});
  const long long screen_h = root.call_int({"winfo", "screenheight", root_path});
  root.call({"wm", "minsize", root_path, std::min<long long>(px(kMinWidth), screen_w),
             std::min<long long>(px(kMinHeight), screen_h)});
}

void MainWindow::_setup_styles() { setup_styles(root, colors); }

void MainWindow::_create_sidebar() {
  const std::string sidebar = ".sidebar";
  root.call({"frame", sidebar, "-bg", colors.sidebar, "-width", px(kSidebarWidth)});
  root.call({"pack", sidebar, "-side", "left", "-fill", "y"});
  root.call({"pack", "propagate", sidebar, 0});

  const std::string logo = sidebar + ".logo";
  root.call({"frame", logo, "-bg", colors.sidebar});
  root.call({"pack", logo, "-fill", "x", "-pady", px(30)});
  root.call(joined({"label", logo + ".icon", "-font", icon_font(48), "-bg", colors.sidebar},
                   symbol_text(root, kShield, icon_font(48))));
  root.call({"pack", logo + ".icon"});
  root.call({"label", logo + ".title", "-text", kTitle, "-font", ui_font(22, true), "-fg",
             colors.accent, "-bg", colors.sidebar});
  root.call({"pack", logo + ".title"});
  status_label = logo + ".status";
  // While the watcher runs; _update_protection says when it does not, and what is not
  // protected on the line below (shown only then).
  root.call({"label", status_label, "-text", "实时保护中", "-font", ui_font(11), "-fg",
             colors.success, "-bg", colors.sidebar});
  root.call({"pack", status_label, "-pady", px2(15, 5)});
  protection_detail = logo + ".unprotected";
  root.call({"label", protection_detail, "-text", "", "-font", ui_font(9), "-fg", colors.warning,
             "-bg", colors.sidebar, "-wraplength", px(kSidebarWidth - 30), "-justify", "center"});
  db_label = logo + ".db";
  root.call({"label", db_label, "-text", "", "-font", ui_font(9), "-fg", colors.text_dim, "-bg",
             colors.sidebar});
  root.call({"pack", db_label});

  for (const NavButton& nav : kNavButtons) {
    const std::string button = sidebar + "." + nav.name;
    const ShowOperation show = nav.show;
    create_flat_button(root, colors, button,
                       {.text = nav.text,
                        .font = ui_font(12),
                        .bg = colors.sidebar,
                        .fg = colors.text_dim,
                        .padx = 35,
                        .pady = 13,
                        .surface = colors.sidebar,
                        .anchor = "w"},
                       _callback([this, show] { _select_nav(show); }));
    // Under the pointer the text lights up in the accent colour; the background stays.
    root.call({button, "configure", "-activeforeground", colors.accent});
    root.call({"pack", button, "-fill", "x"});
  }

  root.call({"label", sidebar + ".version", "-text", "v5.2duvi | norvek", "-font", ui_font(9),
             "-fg", colors.text_dim, "-bg", colors.sidebar});
  root.call({"pack", sidebar + ".version", "-side", "bottom", "-pady", px(20)});
  root.call({"bind", sidebar, "<Configure>", _callback([this] { _fit_sidebar(); })});
}

void MainWindow::_fit_sidebar() {
  // Seven entries fit the smallest window with the fonts the window asks for; a stand-in font
  // with taller lines (wine's) would push the version label out of the window.
  const std::string sidebar = ".sidebar";
  const long long height = root.call_int({"winfo", "height", sidebar});
  if (height <= 1) return;
  const std::string logo = sidebar + ".logo";
  const std::string version = sidebar + ".version";
  const int nav_pad = px(13);
  const int logo_pad = px(30);
  // Everything but the spacing that may give way.
  long long fixed = root.call_int({"winfo", "reqheight", logo}) +
                    root.call_int({"winfo", "reqheight", version}) + 2LL * px(20);
  std::vector<std::string> buttons;
  for (const NavButton& nav : kNavButtons) {
    const std::string button = sidebar + "." + nav.name;
    buttons.push_back(button);
    fixed += root.call_int({"winfo", "reqheight", button}) -
             2 * root.call_int({button, "cget", "-pady"});
  }
  const long long count = static_cast<long long>(buttons.size());
  long long deficit = fixed + 2 * count * nav_pad + 2LL * logo_pad - height;
  long long nav = nav_pad;
  long long top = logo_pad;
  if (deficit > 0) {
    const long long cut =
        std::min<long long>(nav_pad - px(5), (deficit + 2 * count - 1) / (2 * count));
    nav -= cut;
    deficit -= 2 * count * cut;
  }
  if (deficit > 0) top -= std::min<long long>(logo_pad - px(8), (deficit + 1) / 2);
  for (const std::string& button : buttons) {
    if (root.call_int({button, "cget", "-pady"}) != nav)
      root.call({button, "configure", "-pady", nav});
  }
  const std::vector<std::string> info = root.call_list({"pack", "info", logo});
  for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
    if (info[i] == "-pady" && info[i + 1] != std::to_string(top)) {
      root.call({"pack", "configure", logo, "-pady", top});
    }
  }
}

void MainWindow::_create_content() {
  content = ".content";
  root.call({"frame", content, "-bg", colors.bg});
  root.call({"pack", content, "-side", "left", "-fill", "both", "-expand", 1, "-padx", px(35),
             "-pady", px(25)});
  pages.clear();
  context_ = std::make_unique<PageContext>(
      PageContext{root, colors, *engine, *quarantine_store,
                  [this](const std::string& msg, const std::string& level) { _log(msg, level); },
                  root.poster(), content,
                  [this](const std::string& msg, const std::string& level,
                         const std::string& path) { activity_log->log(msg, level, path); },
                  trusted.get()});
  quick = std::make_unique<QuickPage>(*context_, scanning, _progress_observer);
  _register_page(quick->page);
  custom = std::make_unique<CustomPage>(*context_, scanning, _progress_observer);
  _register_page(custom->page);
  full = std::make_unique<FullPage>(*context_, scanning, _progress_observer);
  _register_page(full->page);
  quarantine = std::make_unique<QuarantinePage>(*context_);
  _register_page(quarantine->page);
  logs = std::make_unique<LogsPage>(*context_, [this] { _clear_logs(); });
  _register_page(logs->page);
  about = std::make_unique<AboutPage>(*context_);
  _register_page(about->page);
  std::string signatures_dir;
  if (!settings_file.empty()) {
    signatures_dir = platform::join(platform::parent_dir(settings_file), "signatures");
  }
  settings = std::make_unique<SettingsPage>(
      *context_, SettingsSetup{
                     .settings_file = settings_file,
                     .settings = settings_store->current(),
                     .signatures_dir = signatures_dir,
                     .trusted = trusted.get(),
                     .standard_folders = standard_watched_folders(),
                     .validate = [](const std::string& path) { return check_source_file(path); },
                     .save = [this](const UserSettings& changed) { change_settings(changed); },
                 });
  settings->on_settings_changed = [this](const UserSettings& changed) {
    if (on_settings_changed) on_settings_changed(changed);
  };
  settings->on_imported = [this](const std::string&) { load_signature_sets(); };
  for (ScanPage* page : {&quick->scan, &custom->scan, &full->scan}) {
    page->around_finish = [this, page](const ScanOutcome& outcome,
                                       const std::function<void()>& finish) {
      _finish_scan(*page, outcome, finish);
    };
    // A scheduled run that waited for this scan may start now.
    page->on_end = [this, page] {
      if (scheduled_page == page) scheduled_page = nullptr;
      if (scheduler) scheduler->check_now();
    };
  }
  settings->show_sources(SourcesReport{builtin_sources(*db), false});
  _register_page(settings->page);
  _select_nav(&MainWindow::_show_quick);
}

void MainWindow::_register_page(const PageFrame& page) { pages.emplace_back(page.key, page.frame); }

std::string MainWindow::_page(std::string_view key) const {
  for (const auto& [k, frame] : pages) {
    if (k == key) return frame;
  }
  return {};
}

void MainWindow::_log(const std::string& msg, const std::string& level) {
  activity_log->log(msg, level);
}

void MainWindow::_load_logs() {
  // The stored lines are gathered and shown at once: one insert per line, each scrolling the
  // view, would take seconds for a long log.
  logs->begin_load();
  activity_log->load();
  logs->end_load();
}

std::vector<nlohmann::ordered_json> MainWindow::log_entries() const {
  return activity_log->entries();
}

void MainWindow::_display_log(const std::string& timestamp, const std::string& msg,
                              const std::string& level, const std::string& path) {
  if (root.on_ui_thread() && !log_lines_->waiting()) {
    if (logs) logs->append(timestamp, msg, level, path);
    return;
  }
  // Gathered and shown a frame's worth at a time: a scan writes a line for every threat it finds,
  // and one insert and scroll of the view per line kept the event loop busy for seconds. A line
  // of the UI thread's own waits behind those of other threads that are not shown yet.
  log_lines_->push({timestamp, msg, level, path});
}

void MainWindow::_clear_logs() {
  // Asked first, 否 being the default; what is cleared is kept beside the log file.
  const std::string kept = platform::base_name(activity_log->file()) + ".cleared-<日期时间>";
  if (!ask_yes_no(root, "question", "确认",
                  "确定要清空全部 " + std::to_string(activity_log->size()) +
                      " 条日志吗？\n\n清空前的日志将另存为:\n" + kept + "\n（只保留最近一份）")) {
    return;
  }
  // Lines still on their way from other threads go with the rest.
  log_lines_->flush();
  logs->clear_view();
  activity_log->clear_entries();
  _log("日志已清空", "info");
}

void MainWindow::_select_nav(ShowOperation show) {
  for (const auto& [key, frame] : pages) root.call({"pack", "forget", frame});
  (this->*show)();
  _mark_nav(show);
}

void MainWindow::_mark_nav(ShowOperation show) {
  // The current page's button: a lighter background and the normal text colour, with an accent
  // bar at its left edge inside the focus ring; the others as built. The mark is not the focus
  // ring, so the keyboard's place and the current page read apart.
  const std::string bar = ".sidebar.nav_mark";
  if (!root.call_bool({"winfo", "exists", bar})) {
    root.call({"frame", bar, "-bg", colors.accent, "-bd", 0, "-highlightthickness", 0, "-takefocus",
               0, "-width", 1, "-height", 1});
  }
  root.call({"place", "forget", bar});
  for (const NavButton& nav : kNavButtons) {
    const std::string button = ".sidebar." + std::string(nav.name);
    if (!root.call_bool({"winfo", "exists", button})) continue;
    const bool current = nav.show == show;
    const std::string& bg = current ? colors.card : colors.sidebar;
    root.call({button, "configure", "-bg", bg, "-activebackground", bg, "-fg",
               current ? colors.text : colors.text_dim});
    if (current) {
      const long long ring = root.call_int({button, "cget", "-highlightthickness"});
      root.call({"place", bar, "-in", button, "-x", ring, "-y", ring, "-width", px(4), "-relheight",
                 1, "-height", -2 * ring});
      root.call({"raise", bar, button});
    }
  }
}

std::string MainWindow::_current_nav() const {
  const std::string bar = ".sidebar.nav_mark";
  if (!root.call_bool({"winfo", "exists", bar})) return {};
  const std::vector<std::string> info = root.call_list({"place", "info", bar});
  for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
    if (info[i] == "-in") return info[i + 1];
  }
  return {};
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
  quarantine->refresh();
}
void MainWindow::_show_logs() { show_page(root, _page("logs")); }
void MainWindow::_show_about() { show_page(root, _page("about")); }
void MainWindow::_show_settings() {
  show_page(root, _page("settings"));
  settings->refresh();
  _update_schedule_status();
}

void MainWindow::_update_status() {
  root.call({db_label, "configure", "-text",
             "病毒库: " + std::to_string(db->get_info().total + sets_count_) + " 条"});
}

void MainWindow::_create_alerts() {
  background =
      std::make_unique<BackgroundFindings>(*context_, quick->page, quick->page.body + ".centre");
  notifier = std::make_unique<SilentNotifier>();
  alerts = std::make_shared<Alerts>(
      Alerts::Sinks{.log = [this](const std::string& msg, const std::string& level,
                                  const std::string& path) { activity_log->log(msg, level, path); },
                    .post =
                        [this, alive = std::weak_ptr<int>(alive_)](std::function<void()> fn) {
                          poster_.post([alive, fn = std::move(fn)] {
                            if (alive.lock()) fn();
                          });
                        },
                    .notify =
                        [this](const std::string& summary, const std::string& body) {
                          if (notifier) notifier->notify(summary, body);
                        },
                    .show = [this](const ThreatInfo& threat) { background->add(threat); }});
  const std::weak_ptr<Alerts> weak = alerts;
  watcher->on_finding([weak](const WatcherFinding& finding) {
    if (auto a = weak.lock()) a->watcher_finding(finding);
  });
  watcher->on_not_fully_scanned([weak](const NotFullyScanned& file) {
    if (auto a = weak.lock()) a->watcher_not_fully_scanned(file);
  });
  monitor->on_confirmed(
      [weak](const std::string& name, platform::ProcessId pid, const ThreatInfo& threat) {
        if (auto a = weak.lock()) a->monitor_confirmed(name, pid, threat);
      });
  watcher->on_status([this, alive = std::weak_ptr<int>(alive_)](const WatcherStatus& status) {
    poster_.post([this, alive, status] {
      if (!alive.lock()) return;
      watcher_reported = true;
      _update_protection(status);
    });
  });
}

void MainWindow::_configure_watcher(const UserSettings& settings) {
  watcher_configured_ = true;
  FolderWatcher::Options options = FolderWatcher::default_options();
  options.folders = settings.watched_folders;
  options.exclusions = Exclusions(settings.exclusions);
  options.quarantine = settings.watcher_quarantine;
  watcher_enabled = settings.watcher_enabled;
  watcher->configure(std::move(options));
  if (watcher_enabled && !watcher->running()) {
    watcher_reported = false;
    watcher->start();
  } else if (!watcher_enabled) {
    watcher->stop();
  }
  _update_protection(watcher->status());
}

void MainWindow::_update_protection(const WatcherStatus& status) {
  using State = ProtectionText::State;
  const ProtectionText text = protection_text(watcher_enabled, watcher_reported, status);
  const std::string& colour = text.state == State::kProtecting || text.state == State::kPartial
                                  ? colors.success
                              : text.state == State::kOff ? colors.warning
                                                          : colors.danger;
  root.call({status_label, "configure", "-text", text.label, "-fg", colour});
  root.call({protection_detail, "configure", "-text", text.detail});
  if (text.detail.empty()) {
    root.call({"pack", "forget", protection_detail});
  } else if (root.call({"winfo", "manager", protection_detail}).empty()) {
    root.call({"pack", protection_detail, "-after", status_label, "-pady", px2(0, 5)});
  }
  if (tray) tray->set_tip(text.tip);
  const bool first = !protection_shown_;
  const bool changed = text != protection_;
  protection_ = text;
  protection_shown_ = watcher_reported || !watcher_enabled;
  // A change after the first report is written down: what is protected now and what is not.
  if (first || !changed) return;
  if (text.state == State::kOff) {
    _log("实时防护已关闭", "info");
  } else if (text.state == State::kProtecting) {
    _log(watcher_reported
             ? "实时防护已开启: 监视 " + std::to_string(status.watched.size()) + " 个文件夹"
             : std::string("实时防护已开启"),
         "info");
  } else {
    _log("实时防护: " + text.tip.substr(text.tip.find(" - ") + 3), "warning");
  }
}

void MainWindow::_start_scheduler(ScanScheduler::Clock clock, ScanScheduler::PowerCheck power) {
  if (scheduler) return;
  if (!clock) clock = [] { return std::time(nullptr); };
  if (!power) power = [] { return platform::power_source(); };
  const std::weak_ptr<int> alive = alive_;
  const tk::Poster poster = poster_;
  scheduler = std::make_unique<ScanScheduler>(
      schedule_state_file(), std::move(clock), std::move(power),
      ScanScheduler::Hooks{
          .due =
              [this, alive, poster](const ScanScheduler::Run& run) {
                poster.post([this, alive, run] {
                  if (alive.lock()) _scheduled_scan_due(run);
                });
              },
          .skipped =
              [this, alive, poster](const ScanScheduler::Run& run) {
                _log("定时扫描已跳过: 正在使用电池供电（原定 " + local_moment_text(run.due) + "）",
                     "info");
                poster.post([this, alive] {
                  if (alive.lock()) _update_schedule_status();
                });
              },
          .failure = [this](const std::string& error) { _log(error, "error"); },
      });
  scheduler->start(current_settings().schedule);
  _update_schedule_status();
}

void MainWindow::_scheduled_scan_due(const ScanScheduler::Run& run) {
  if (!scheduler) return;
  // One scan at a time, and none before the signature sets are in force: the scheduler asks
  // again when the scan ends or the sets are loaded (and at each of its checks).
  if (scanning) {
    if (scheduled_waiting_ != run.due) {
      scheduled_waiting_ = run.due;
      _log("定时扫描将在当前扫描结束后开始", "info");
    }
    return;
  }
  if (!sources.ready) return;
  if (!scheduler->claim(run.due)) return;
  const bool full_scan = run.kind == ScanSchedule::Kind::kFull;
  _log(run.missed ? "补做错过的定时扫描（原定 " + local_moment_text(run.due) + "）"
                  : "开始定时扫描（" + schedule_text(current_settings().schedule) + "）",
       "info");
  scheduled_page = full_scan ? &full->scan : &quick->scan;
  if (full_scan) {
    full->start();
  } else {
    quick->start();
  }
  if (!scanning) scheduled_page = nullptr;  // the page did not start it
  _update_schedule_status();
}

void MainWindow::_finish_scan(ScanPage& page, const ScanOutcome& outcome,
                              const std::function<void()>& finish) {
  if (scheduled_page != &page || !_window_hidden()) {
    finish();
    return;
  }
  {
    // The page, the table and the log take the result as from any scan; no box waits for a
    // person who is not there.
    QuietMessages quiet;
    finish();
  }
  const bool full_scan = &page == &full->scan;
  std::string body = outcome.count > 0
                         ? "发现 " + std::to_string(outcome.count) + " 个威胁，请在" +
                               (full_scan ? "全盘扫描" : "快速扫描") + "页面查看并处理"
                         : std::string("未发现威胁");
  if (outcome.stopped) body = stopped_text(outcome) + "，" + body;
  body += unreadable_text(outcome) + not_fully_scanned_text(outcome) + excluded_text(outcome);
  if (notifier) notifier->notify(full_scan ? "定时全盘扫描完成" : "定时快速扫描完成", body);
}

void MainWindow::_update_schedule_status() {
  if (!settings) return;
  const ScanSchedule schedule = current_settings().schedule;
  if (!schedule.enabled) {
    settings->show_schedule_status("定时扫描未开启");
    return;
  }
  std::string text;
  if (scheduler) {
    if (const std::optional<std::time_t> next = scheduler->next_run())
      text = "下次扫描: " + local_moment_text(*next);
    if (const std::optional<std::time_t> last = scheduler->last_run())
      text +=
          (text.empty() ? "" : "    ") + std::string("上次定时扫描: ") + local_moment_text(*last);
  }
  settings->show_schedule_status(text);
}

bool MainWindow::_window_hidden() const {
  const std::optional<std::string> state = root.try_call({"wm", "state", root_path});
  return state && *state != "normal" && *state != "zoomed";
}

void MainWindow::_on_close() {
  // Hidden only where an icon is there to bring the window back: a tray icon whose creation
  // failed would leave the program running with no window and no way to reach it.
  if (tray && tray->has_icon()) {
    tray->hide();
    return;
  }
  // Without a tray, minimising keeps the protection running where a window manager can give
  // the window back; otherwise the close button ends the program.
  if (!close_may_minimise(root)) {
    _on_exit();
    return;
  }
  if (!close_minimises) {
    const std::string answer =
        root.call({"tk_messageBox", "-parent", root_path, "-icon", "question", "-type",
                   "yesnocancel", "-default", "yes", "-title", "确认", "-message",
                   "这个桌面没有系统托盘, 窗口关闭后无法从托盘恢复。\n\n"
                   "是: 退出程序\n否: 最小化窗口, 实时保护继续运行\n\n本次运行中不再询问。"});
    if (answer == "cancel") return;  // asked again at the next close
    close_minimises = answer == "no";
  }
  if (*close_minimises) {
    root.try_call({"wm", "iconify", root_path});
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
  watcher->stop();
  caches->save();
  settings_store->flush();
  activity_log->flush();
  if (HAS_WIN32() && tray) tray->cleanup();
  root.try_call({"destroy", root_path});
  // End at once: scan workers and pool threads may still be running, and neither they nor any
  // destructor may delay or disturb the end.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace ardyx
