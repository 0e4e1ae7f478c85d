// The window driven by the keyboard alone, on a real Tk (the test command's X server; on Windows,
// wine's desktop): every key is an event generated to the widget that has the focus, as the
// keyboard delivers it, with no mouse event and no direct command of a widget. Each test runs in
// a scratch working directory with its own temporary directory; the message boxes are recorded by
// the harness's recorder, which answers every question with yes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "engine/user_settings.h"
#include "support/temp_dir.h"
#include "support/tk_harness.h"
#include "tk/interp.h"
#include "ui/theme.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::fs_path;
using testing::join;

const char kPhpThreat[] = "<?php eval(base64_decode($x)); shell_exec($c); ?>";

const char* const kNavButtons[] = {
    ".sidebar.nav_quick", ".sidebar.nav_custom", ".sidebar.nav_full",    ".sidebar.nav_quarantine",
    ".sidebar.nav_logs",  ".sidebar.nav_about",  ".sidebar.nav_settings"};
constexpr int kPages = 7;

bool exists(const std::string& path) { return fs::exists(fs_path(path)); }

// A widget's place on the screen.
struct Box {
  long long x, y, w, h;
};

class KeyboardTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (gate_open) gate_open();
    if (window && window->scanning) {
      window->engine->stop();
      testing::pump_until(
          *tk, [&] { return !window->scanning; }, 300s);
    }
    window.reset();
    recorder.reset();
    tk.reset();
  }

  void start() {
    tk = std::make_unique<tk::Interp>();
    recorder = std::make_unique<testing::MessageBoxes>(*tk);
    window = std::make_unique<MainWindow>(*tk);
    tk->call({"wm", "deiconify", "."});
    tk->update();
    // The window is given the keyboard, as a click on its title bar or the window manager at
    // its start would: no widget has the focus yet.
    tk->call({"focus", "-force", "."});
    tk->update();
  }

  std::string focus() { return tk->call({"focus"}); }

  // One key press (a Tk event pattern such as "<Tab>" or "<Shift-Tab>") delivered to the focus.
  void press(const std::string& pattern) {
    const std::string target = focus();
    ASSERT_FALSE(target.empty()) << "no widget has the focus for " << pattern;
    tk->call({"event", "generate", target, pattern});
    tk->update();
    // Space shows a button pressed for 100 ms before it acts (Tk's button bindings).
    if (pattern == "<space>") testing::pump_for(*tk, 200ms);
  }

  // Presses `pattern` (Tab or Shift+Tab) until `widget` has the focus; false when it never does
  // within a round of the window.
  bool move_to(const std::string& widget, const std::string& pattern = "<Tab>") {
    for (int i = 0; i < 60 && focus() != widget; ++i) {
      press(pattern);
      if (::testing::Test::HasFatalFailure()) return false;
    }
    return focus() == widget;
  }

  // Types `text` into the focus, one key per character.
  void type(const std::string& text) {
    static const std::map<char, const char*> kNames = {
        {'/', "slash"},     {'\\', "backslash"}, {'.', "period"}, {'_', "underscore"},
        {'-', "minus"},     {':', "colon"},      {' ', "space"},  {'~', "asciitilde"},
        {'+', "plus"},      {'=', "equal"},      {',', "comma"},  {'(', "parenleft"},
        {')', "parenright"}};
    for (char c : text) {
      std::string keysym;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        keysym = std::string(1, c);
      } else if (auto it = kNames.find(c); it != kNames.end()) {
        keysym = it->second;
      }
      ASSERT_FALSE(keysym.empty()) << "no key for '" << c << "' in " << text;
      const std::string target = focus();
      ASSERT_FALSE(target.empty());
      tk->call({"event", "generate", target, "<KeyPress>", "-keysym", keysym});
    }
    tk->update();
  }

  // The controls Tab visits from the focus round the window, back to where it began, and the
  // same with Shift+Tab.
  std::vector<std::string> round(const std::string& pattern) {
    const std::string first = focus();
    std::vector<std::string> seen = {first};
    for (int i = 0; i < 80; ++i) {
      press(pattern);
      if (::testing::Test::HasFatalFailure()) return seen;
      if (focus() == first) return seen;
      seen.push_back(focus());
    }
    ADD_FAILURE() << "Tab did not come back to " << first;
    return seen;
  }

  Box box(const std::string& w) {
    return {tk->call_int({"winfo", "rootx", w}), tk->call_int({"winfo", "rooty", w}),
            tk->call_int({"winfo", "width", w}), tk->call_int({"winfo", "height", w})};
  }

  // Every widget below `w` that a person can act on: buttons, check buttons, entries, the text
  // view and tables, and the widgets that take the focus of their own accord (the start disc,
  // the address).
  std::vector<std::string> controls_in(const std::string& w) {
    std::vector<std::string> found;
    std::vector<std::string> todo = {w};
    while (!todo.empty()) {
      const std::string c = todo.back();
      todo.pop_back();
      for (const std::string& child : tk->call_list({"winfo", "children", c}))
        todo.push_back(child);
      if (!tk->call_bool({"winfo", "viewable", c})) continue;
      const std::string cls = tk->call({"winfo", "class", c});
      const bool control = cls == "Button" || cls == "Checkbutton" || cls == "Entry" ||
                           cls == "Text" || cls == "Treeview" ||
                           tk->call({c, "cget", "-takefocus"}) == "1";
      if (control) found.push_back(c);
    }
    return found;
  }

  std::unique_ptr<tk::Interp> tk;
  std::unique_ptr<testing::MessageBoxes> recorder;
  std::unique_ptr<MainWindow> window;
  std::function<void()> gate_open;

  testing::TempDir dir;
  std::string tmp = (fs::create_directories(fs_path(dir / "tmp")), dir / "tmp");
  testing::ScopedTempDirEnv tmpdir{tmp};
#if defined(_WIN32)
  std::string absent_windows = dir / "Windows", absent_appdata = dir / "AppData";
  testing::ScopedEnv windir{"WINDIR", absent_windows.c_str()};
  testing::ScopedEnv appdata{"APPDATA", absent_appdata.c_str()};
#else
  testing::ScopedEnv windir{"WINDIR", nullptr};
  testing::ScopedEnv appdata{"APPDATA", nullptr};
#endif
  testing::ScopedCwd cwd{dir.path()};
};

// A quick scan, a custom scan of a folder whose path is typed in, the quarantine of what it
// found and the restore of every quarantined file, with Tab, Shift+Tab, Return, Space and typed
// characters only.
TEST_F(KeyboardTest, AQuickScanACustomScanAQuarantineAndARestoreByKeyboardAlone) {
  dir.write("tmp/planted/dropper.php", kPhpThreat);
  const std::string scan_dir = dir / "scan";
  const std::string first = dir.write("scan/a.php", kPhpThreat);
  const std::string second = dir.write("scan/sub/b.php", kPhpThreat);
  dir.write("scan/readme.js", "console.log(1);");
  start();

  // The quick scan: Tab from the window's start reaches the disc; Return starts it.
  ASSERT_TRUE(move_to(window->quick->canvas));
  press("<Return>");
  // Started (a short scan may have ended already within the key's own update).
  ASSERT_EQ(window->log_entries().at(3)["message"], "开始快速扫描...");
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return !window->scanning; }));
  tk->update();
  EXPECT_EQ(tk->call({window->quick->result_title, "cget", "-text"}), "发现 1 个威胁");
  EXPECT_NE(tk->call({window->quick->result_detail, "cget", "-text"}).find("dropper.php"),
            std::string::npos);
  EXPECT_EQ(focus(), window->quick->canvas);

  // The custom scan: Shift+Tab back to its sidebar entry, Space shows the page; the path is typed
  // into the entry and Space on the start button scans it.
  ASSERT_TRUE(move_to(".sidebar.nav_custom", "<Shift-Tab>"));
  press("<space>");
  EXPECT_EQ(tk->call_list({"pack", "slaves", window->content}),
            std::vector<std::string>{window->custom->page.frame});
  EXPECT_EQ(window->_current_nav(), ".sidebar.nav_custom");
  ASSERT_TRUE(move_to(window->custom->path_entry));
  type(scan_dir);
  EXPECT_EQ(window->custom->path.get(), scan_dir);
  ASSERT_TRUE(move_to(window->custom->start_btn));
  press("<space>");
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return !window->scanning; }));
  tk->update();
  ASSERT_FALSE(recorder->boxes.empty());
  EXPECT_EQ(recorder->boxes.back().message(), "发现 2 个威胁文件，建议隔离");
  recorder->boxes.clear();
  const std::string& tree = window->custom->table.tree;
  ASSERT_EQ(tk->call_list({tree, "children", ""}).size(), 2u);

  // Tab reaches the threat table, whose keyboard cursor lands on its first row.
  ASSERT_TRUE(move_to(tree));
  EXPECT_EQ(tk->call({tree, "focus"}), tk->call_list({tree, "children", ""}).front());

  // The quarantine of every row: Shift+Tab from the table back to "全部隔离" in the bar above
  // it, Return, one confirmation that names how many files, then the summary once the files
  // have been moved off the UI thread.
  ASSERT_TRUE(move_to(window->custom->table.bar + ".all", "<Shift-Tab>"));
  press("<Return>");
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return recorder->boxes.size() >= 2; }));
  EXPECT_EQ(recorder->boxes[0].message(), "确定要隔离全部 2 个文件吗？");
  EXPECT_EQ(recorder->boxes[1].message(), "已隔离 2 个文件");
  ASSERT_TRUE(tk->call_list({tree, "children", ""}).empty());
  ASSERT_FALSE(exists(first));
  ASSERT_FALSE(exists(second));
  recorder->boxes.clear();

  // The restore: Shift+Tab to the quarantine entry of the sidebar, Return shows the page; Tab
  // into the table puts its cursor on the first row, Shift+Tab back to "恢复选中" and Return
  // restores it after the recorded confirmation. Twice, for both files.
  ASSERT_TRUE(move_to(".sidebar.nav_quarantine", "<Shift-Tab>"));
  press("<Return>");
  EXPECT_EQ(window->_current_nav(), ".sidebar.nav_quarantine");
  const std::string& qtree = window->quarantine->tree;
  ASSERT_EQ(tk->call_list({qtree, "children", ""}).size(), 2u);
  const std::string restore = window->quarantine->toolbar + ".restore";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(move_to(qtree));
    ASSERT_EQ(tk->call_list({qtree, "selection"}).size(), 1u);
    ASSERT_TRUE(move_to(restore, "<Shift-Tab>"));
    press("<Return>");
    ASSERT_EQ(recorder->boxes.size(), 2u);
    EXPECT_EQ(recorder->boxes[0].title(), "确认");
    EXPECT_EQ(recorder->boxes[1].message(), "文件已恢复");
    recorder->boxes.clear();
  }
  EXPECT_TRUE(tk->call_list({qtree, "children", ""}).empty());
  EXPECT_TRUE(exists(first));
  EXPECT_TRUE(exists(second));
}

// On every page, Tab visits the seven sidebar entries top to bottom, then every control of the
// page top to bottom and left to right within a row, and comes back round; Shift+Tab visits the
// same controls the other way. The sidebar marks the page that was chosen with the keyboard.
TEST_F(KeyboardTest, TabVisitsEveryControlOfEachPageInVisualOrderAndShiftTabGoesBack) {
  start();
  tk->call({"wm", "geometry", ".", std::to_string(px(1100)) + "x" + std::to_string(px(780))});
  testing::pump_for(*tk, 100ms);
  for (int page = 0; page < kPages; ++page) {
    const std::string nav = kNavButtons[page];
    SCOPED_TRACE(nav);
    ASSERT_TRUE(move_to(nav));
    press(page % 2 == 0 ? "<space>" : "<Return>");
    testing::pump_for(*tk, 50ms);
    const std::string frame = window->pages[static_cast<std::size_t>(page)].second;
    ASSERT_EQ(tk->call_list({"pack", "slaves", window->content}), std::vector<std::string>{frame});
    // The mark: on this entry only, a background of its own and a bar that stands out.
    EXPECT_EQ(window->_current_nav(), nav);
    for (const char* other : kNavButtons) {
      if (other == nav) continue;
      EXPECT_NE(tk->call({other, "cget", "-bg"}), tk->call({nav, "cget", "-bg"})) << other;
    }
    EXPECT_GE(contrast_ratio(*tk, tk->call({".sidebar.nav_mark", "cget", "-bg"}),
                             tk->call({nav, "cget", "-bg"})),
              kRingContrast);

    ASSERT_TRUE(move_to(kNavButtons[0]));
    const std::vector<std::string> forward = round("<Tab>");
    ASSERT_GE(forward.size(), kPages + 1u);
    for (int i = 0; i < kPages; ++i)
      EXPECT_EQ(forward[static_cast<std::size_t>(i)], kNavButtons[i]);
    // Each control of the page comes after the one above it, or after the one to its left in
    // the same row.
    const std::vector<std::string> in_page(forward.begin() + kPages, forward.end());
    for (std::size_t i = 0; i < in_page.size(); ++i) {
      EXPECT_TRUE(in_page[i].starts_with(frame + ".")) << in_page[i];
      if (i == 0) continue;
      const Box a = box(in_page[i - 1]);
      const Box b = box(in_page[i]);
      const bool same_row = a.y < b.y + b.h && b.y < a.y + a.h;
      EXPECT_TRUE(same_row ? a.x < b.x : a.y < b.y) << in_page[i - 1] << " then " << in_page[i];
    }
    // Nothing a person can act on is left out.
    for (const std::string& control : controls_in(frame)) {
      EXPECT_NE(std::find(in_page.begin(), in_page.end(), control), in_page.end()) << control;
    }
    std::vector<std::string> backward = round("<Shift-Tab>");
    std::reverse(backward.begin() + 1, backward.end());
    EXPECT_EQ(backward, forward);
  }
}

// Space and Return act on the focused control: the acceleration check box, the start disc (which
// shows a focus circle while it has the focus) and the address on the about page. A stop by
// keyboard hands the focus back to the start disc when the stop button goes.
TEST_F(KeyboardTest, SpaceAndReturnActOnTheFocusedControlAndAStopKeepsTheKeyboardOnThePage) {
  dir.write("tmp/many/a.js", "var a = 1;");
  start();
  QuickPage& quick = *window->quick;
  const std::string check = quick.page.body + ".gpu_card.check";
  ASSERT_TRUE(move_to(check));
  press("<space>");
  EXPECT_TRUE(quick.scan.gpu_var.get_bool());
  press("<Return>");
  EXPECT_FALSE(quick.scan.gpu_var.get_bool());

  // The focus circle: shown only while the disc has the focus, outside the green ring, in a
  // colour that stands out on the page.
  const auto circle = [&] {
    return tk->call({quick.canvas, "itemcget", quick.disc_focus, "-state"});
  };
  EXPECT_EQ(circle(), "hidden");
  press("<Tab>");
  ASSERT_EQ(focus(), quick.canvas);
  EXPECT_EQ(circle(), "normal");
  EXPECT_GE(contrast_ratio(*tk, tk->call({quick.canvas, "itemcget", quick.disc_focus, "-outline"}),
                           tk->call({quick.canvas, "cget", "-bg"})),
            kRingContrast);
  const std::vector<std::string> ring = tk->call_list({quick.canvas, "coords", "ring"});
  const std::vector<std::string> outer = tk->call_list({quick.canvas, "coords", quick.disc_focus});
  ASSERT_EQ(ring.size(), 4u);
  ASSERT_EQ(outer.size(), 4u);
  EXPECT_LT(std::stod(outer[0]), std::stod(ring[0]));
  EXPECT_GT(std::stod(outer[2]), std::stod(ring[2]));

  // Space starts the scan, held at its first progress report; Tab reaches the stop button and
  // Return stops the scan. When the panel goes, the focus is on the disc again.
  auto mutex = std::make_shared<std::mutex>();
  auto cv = std::make_shared<std::condition_variable>();
  auto reached = std::make_shared<bool>(false);
  auto open = std::make_shared<bool>(false);
  gate_open = [=] {
    std::lock_guard lock(*mutex);
    *open = true;
    cv->notify_all();
  };
  window->_progress_observer = [=](std::size_t, std::size_t) {
    std::unique_lock lock(*mutex);
    *reached = true;
    cv->notify_all();
    cv->wait(lock, [&] { return *open; });
  };
  press("<space>");
  ASSERT_TRUE(window->scanning);
  ASSERT_TRUE(testing::pump_until(*tk, [&] {
    std::lock_guard lock(*mutex);
    return *reached;
  }));
  press("<Tab>");
  ASSERT_EQ(focus(), quick.scan.stop_btn);
  press("<Return>");
  EXPECT_TRUE(window->engine->stop_requested());
  gate_open();
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return !window->scanning; }));
  tk->update();
  window->_progress_observer = nullptr;
  EXPECT_EQ(focus(), quick.canvas);
  EXPECT_EQ(circle(), "normal");
  EXPECT_EQ(tk->call({quick.result_title, "cget", "-text"}), "扫描已停止");

  // The address on the about page copies itself on Return and on Space.
  ASSERT_TRUE(move_to(".sidebar.nav_about", "<Shift-Tab>"));
  press("<Return>");
  ASSERT_TRUE(move_to(window->about->email_label));
  recorder->boxes.clear();
  press("<Return>");
  press("<space>");
  ASSERT_EQ(recorder->boxes.size(), 2u);
  for (const testing::Box& b : recorder->boxes) EXPECT_EQ(b.message(), "邮箱地址已复制到剪贴板");
}

// The focus ring of every control stands out from the surface around it, and from the control's
// own fill, or a dark gap inside the ring that stands out from both separates them; a disabled
// button's text stays readable on its fill.
TEST_F(KeyboardTest, FocusRingsStandOutOnEveryColourAndDisabledTextStaysReadable) {
  start();
  const MainWindow::ShowOperation shows[] = {
      &MainWindow::_show_quick,      &MainWindow::_show_custom, &MainWindow::_show_full,
      &MainWindow::_show_quarantine, &MainWindow::_show_logs,   &MainWindow::_show_about,
      &MainWindow::_show_settings};
  const auto contrast = [&](const std::string& a, const std::string& b) {
    return contrast_ratio(*tk, a, b);
  };
  int rings = 0;
  int gaps = 0;
  int disabled = 0;
  // Every page, and the settings page in each of its sections.
  std::vector<std::pair<std::size_t, int>> shown;
  for (std::size_t page = 0; page < kPages; ++page) shown.emplace_back(page, 0);
  shown.emplace_back(kPages - 1, SettingsPage::kTrust);
  shown.emplace_back(kPages - 1, SettingsPage::kRealtime);
  shown.emplace_back(kPages - 1, SettingsPage::kSchedule);
  for (const auto& [page, section] : shown) {
    window->_select_nav(shows[page]);
    if (section > 0) window->settings->show_section(SettingsPage::Section(section));
    testing::pump_for(*tk, 50ms);
    std::vector<std::string> controls = controls_in(window->pages[page].second);
    if (page == 0) {
      for (const char* nav : kNavButtons) controls.emplace_back(nav);
    }
    for (const std::string& w : controls) {
      const std::string cls = tk->call({"winfo", "class", w});
      if (cls == "Treeview" || cls == "Canvas") continue;  // no highlight ring of their own
      SCOPED_TRACE(w);
      const std::string ring = tk->call({w, "cget", "-highlightcolor"});
      const std::string fill = tk->call({w, "cget", "-bg"});
      EXPECT_GE(tk->call_int({w, "cget", "-highlightthickness"}), 2);
      EXPECT_GE(contrast(ring, tk->call({w, "cget", "-highlightbackground"})), kRingContrast);
      ++rings;
      if (cls == "Button") {
        EXPECT_GE(contrast(tk->call({w, "cget", "-disabledforeground"}), fill), kTextContrast);
        ++disabled;
      }
      tk->call({"focus", "-force", w});
      tk->update();
      ASSERT_EQ(focus(), w);
      const std::string parent = tk->call({"winfo", "parent", w});
      const std::string prefix = (parent == "." ? std::string(".") : parent + ".") + "focus_gap_";
      if (contrast(ring, fill) >= kRingContrast) continue;
      ++gaps;
      const Box button = box(w);
      for (const char* side : {"n", "s", "e", "w"}) {
        const std::string gap = prefix + side;
        ASSERT_TRUE(tk->call_bool({"winfo", "ismapped", gap})) << gap;
        const std::string colour = tk->call({gap, "cget", "-bg"});
        EXPECT_GE(contrast(colour, fill), kRingContrast);
        EXPECT_GE(contrast(colour, ring), kRingContrast);
        // Inside the ring, on the edge of the fill.
        const Box g = box(gap);
        const long long ring_width = tk->call_int({w, "cget", "-highlightthickness"});
        EXPECT_GE(g.x, button.x + ring_width);
        EXPECT_GE(g.y, button.y + ring_width);
        EXPECT_LE(g.x + g.w, button.x + button.w - ring_width);
        EXPECT_LE(g.y + g.h, button.y + button.h - ring_width);
        EXPECT_GE(std::min(g.w, g.h), 1);
      }
      // The gap goes with the focus.
      tk->call({"focus", "-force", "."});
      tk->update();
      EXPECT_FALSE(tk->call_bool({"winfo", "ismapped", prefix + "n"}));
    }
  }
  // The sidebar, the three scan pages' check boxes and starts, the path entry and the browse
  // buttons, the toolbar, the log's view and button and the address (the stop buttons are
  // hidden while no scan runs); the green starts and the restore button need the gap.
  EXPECT_GE(rings, 20);
  EXPECT_GE(gaps, 3);
  EXPECT_GE(disabled, 14);
}

// The settings page by keyboard alone: its sidebar entry, its section buttons, and in each
// section Tab visits every control in the order seen and comes back round; Space turns the
// watcher off, Delete on the exclusions' table removes the row the keyboard is on. In a window
// too low for a section, the page scrolls to the control that takes the focus.
TEST_F(KeyboardTest, TheSettingsPageIsReachedAndWorkedByKeyboardAlone) {
  // A data folder of this test's own, holding settings with one exclusion.
  const std::string data = dir / "data";
  testing::ScopedEnv data_home(testing::kDataHomeVariable, data.c_str());
  const std::string excluded = dir / "keep out";
  {
    UserSettings stored;
    stored.exclusions = {excluded};
    fs::create_directories(fs_path(dir / "data/ardyx"));
    std::string error;
    ASSERT_TRUE(save_user_settings(dir / "data/ardyx/settings.json", stored, &error)) << error;
  }
  start();
  SettingsPage& settings = *window->settings;
  ASSERT_TRUE(move_to(".sidebar.nav_settings"));
  press("<Return>");
  EXPECT_EQ(window->_current_nav(), ".sidebar.nav_settings");
  // Then lower than the window lets a person make it, so that every section is taller than its
  // view and has to scroll.
  tk->call({"wm", "minsize", ".", 1, 1});
  tk->call({"wm", "geometry", ".", std::to_string(px(950)) + "x" + std::to_string(px(480))});
  testing::pump_for(*tk, 100ms);
  press("<Tab>");
  EXPECT_EQ(focus(), settings.section_buttons[0]);

  const std::string view = settings.page.frame + ".view";
  for (int section = 0; section < 3; ++section) {
    SCOPED_TRACE(section);
    ASSERT_TRUE(move_to(settings.section_buttons[static_cast<std::size_t>(section)]));
    press("<space>");
    EXPECT_EQ(settings.section(), section);
    testing::pump_for(*tk, 50ms);
    const std::vector<std::string> forward = round("<Tab>");
    // From the section's button round the window: the page's controls after it, in order.
    std::vector<std::string> in_page;
    for (const std::string& w : forward) {
      if (w.starts_with(settings.page.frame + ".")) in_page.push_back(w);
    }
    ASSERT_EQ(in_page.front(), settings.section_buttons[static_cast<std::size_t>(section)]);
    std::vector<std::string> seen_order = in_page;
    std::rotate(seen_order.begin(),
                std::find(seen_order.begin(), seen_order.end(), settings.section_buttons[0]),
                seen_order.end());
    for (std::size_t i = 1; i < seen_order.size(); ++i) {
      const Box a = box(seen_order[i - 1]);
      const Box b = box(seen_order[i]);
      const bool same_row = a.y < b.y + b.h && b.y < a.y + a.h;
      EXPECT_TRUE(same_row ? a.x < b.x : a.y < b.y)
          << seen_order[i - 1] << " then " << seen_order[i];
    }
    for (const std::string& control : controls_in(settings.page.frame)) {
      EXPECT_NE(std::find(in_page.begin(), in_page.end(), control), in_page.end()) << control;
    }
    // Each control, once it has the focus, is whole in the page's view.
    const Box shown = box(view);
    EXPECT_GT(tk->call_int({"winfo", "reqheight", settings.page.body}), shown.h);
    for (const std::string& control : in_page) {
      ASSERT_TRUE(move_to(control));
      testing::pump_for(*tk, 20ms);
      const Box c = box(control);
      EXPECT_GE(c.y, shown.y) << control;
      EXPECT_LE(c.y + c.h, shown.y + shown.h) << control;
    }
  }

  // The watcher off with Space on its check box; stored at once.
  ASSERT_TRUE(move_to(settings.watcher_check));
  press("<space>");
  EXPECT_FALSE(settings.settings().watcher_enabled);
  EXPECT_FALSE(load_user_settings(dir / "data/ardyx/settings.json").watcher_enabled);

  // The exclusion goes with Delete on its table, which Tab reached with its cursor on the row.
  ASSERT_TRUE(move_to(settings.section_buttons[1], "<Shift-Tab>"));
  press("<space>");
  ASSERT_TRUE(move_to(settings.exclusions.tree));
  EXPECT_EQ(tk->call({settings.exclusions.tree, "focus"}), settings.exclusions.item_of(excluded));
  press("<Delete>");
  EXPECT_TRUE(settings.exclusions.keys().empty());
  EXPECT_TRUE(load_user_settings(dir / "data/ardyx/settings.json").exclusions.empty());
}

// The schedule's section by keyboard: Tab visits its controls in the order seen (the day's button
// once weekly is chosen), Space turns the schedule on and chooses with the radio buttons, and
// Space on the hour's button opens its menu (not on Windows, see below).
TEST_F(KeyboardTest, TheScheduleIsSetByKeyboardAlone) {
  start();
  SettingsPage& settings = *window->settings;
  window->_select_nav(&MainWindow::_show_settings);
  settings.show_section(SettingsPage::kSchedule);
  testing::pump_for(*tk, 50ms);
  ASSERT_TRUE(move_to(settings.schedule_check));
  press("<space>");
  EXPECT_TRUE(settings.settings().schedule.enabled);
  ASSERT_TRUE(move_to(settings.schedule_weekly_radio));
  press("<space>");
  EXPECT_EQ(settings.settings().schedule.repeat, ScanSchedule::Repeat::kWeekly);
  testing::pump_for(*tk, 50ms);
  std::vector<std::string> in_section;
  for (const std::string& w : round("<Tab>")) {
    if (w.starts_with(settings.section_frames[SettingsPage::kSchedule] + "."))
      in_section.push_back(w);
  }
  const std::vector<std::string> expected = {
      settings.schedule_check,        settings.schedule_quick_radio,
      settings.schedule_full_radio,   settings.schedule_daily_radio,
      settings.schedule_weekly_radio, settings.schedule_weekday_btn,
      settings.schedule_hour_btn,     settings.schedule_minute_btn,
      settings.schedule_battery_check};
  std::vector<std::string> visited = in_section;
  std::rotate(visited.begin(), std::find(visited.begin(), visited.end(), expected[0]),
              visited.end());
  EXPECT_EQ(visited, expected);
  for (std::size_t i = 1; i < expected.size(); ++i) {
    const Box a = box(expected[i - 1]);
    const Box b = box(expected[i]);
    const bool same_row = a.y < b.y + b.h && b.y < a.y + a.h;
    EXPECT_TRUE(same_row ? a.x < b.x : a.y < b.y) << expected[i - 1] << " then " << expected[i];
  }
#if !defined(_WIN32)
  // On Windows the posted menu is the system's own, whose modal loop holds the thread until a
  // person chooses.
  ASSERT_TRUE(move_to(settings.schedule_hour_btn));
  press("<space>");
  testing::pump_for(*tk, 50ms);
  const std::string menu = tk->call({settings.schedule_hour_btn, "cget", "-menu"});
  EXPECT_TRUE(tk->call_bool({"winfo", "ismapped", menu}));
  tk->call({menu, "unpost"});
#endif
}

}  // namespace
}  // namespace ardyx
