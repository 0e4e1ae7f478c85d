// Tests of the main window against a real Tk on an X display (the test command provides Xvfb).
// Each test runs in a scratch working directory with its own TMPDIR, so the log file, the
// clean-hash cache and the quarantine directory are the test's own. Message boxes are recorded
// by the test harness's recorder.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/capabilities.h"
#include "engine/file_index.h"
#include "platform/md5.h"
#include "platform/native_window.h"
#include "platform/paths.h"
#include "support/program.h"
#include "support/shown_text.h"
#include "support/temp_dir.h"
#include "support/tk_harness.h"
#include "tk/interp.h"
#include "ui/text_wrap.h"
#include "ui/theme.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>

#include "support/permission_bound.h"
#endif

namespace ardyx {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

const char* const kStartupMessages[] = {
    "Ardyx安全卫士已启动 (GPU加速 + 系统白名单增强版)",
    "病毒库: 50 条",
    "实时监控已开启",
};

using testing::read_file;

std::string make_dir(const std::string& path) {
  std::filesystem::create_directories(testing::fs_path(path));
  return path;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

// Every line of the view, stored or new, carries the entry's full date and time.
const std::regex kFullTime(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");

// The part of a view line after its bracketed time, or the whole line when it has none.
std::string message_of(const std::string& line, const std::regex& time) {
  std::smatch m;
  if (!std::regex_search(line, m, time) || m.position(0) != 0) return "<no time> " + line;
  return m.suffix();
}

class MainWindowTest : public ::testing::Test {
 protected:
  // Constructs a fresh interpreter and window, as a start of the program does.
  void start() {
    window.reset();
    tk.reset();
    // As the program's start does: on Windows the process then sees its monitor's real DPI.
    platform::declare_dpi_aware();
    tk = std::make_unique<tk::Interp>();
    recorder = std::make_unique<testing::MessageBoxes>(*tk);
    window = std::make_unique<MainWindow>(*tk);
    tk->update();
  }

  void stop() {
    window.reset();
    recorder.reset();
    tk.reset();
  }

  std::vector<std::string> view_lines() {
    return split_lines(tk->call({window->logs->text, "get", "1.0", "end-1c"}));
  }

  const std::vector<testing::Box>& boxes() { return recorder->boxes; }

  // The log file as of now: a window's log is first made to store its latest entries.
  ordered_json file_json() {
    if (window) window->activity_log->flush();
    return ordered_json::parse(read_file(dir / "scan_logs.json"));
  }

  void pump_for(std::chrono::milliseconds span) { testing::pump_for(*tk, span); }

  // At the default size every widget of every page is whole and in view; at the minimum size
  // each is whole, within the page's width, and reachable through the page's scrollbar. The
  // quick page is checked with its tallest result card (a stopped scan with more than five
  // threats). Sizes are at the current scale.
  void expect_every_page_fits() {
    {
      MutexLock lock(window->quick->threats_mutex);
      for (int i = 0; i < 7; ++i) {
        window->quick->threats_buffer.push_back(
            {"/home/demo/Downloads/a_rather_long_file_name_" + std::to_string(i) + ".php", "x",
             "可疑代码混淆 + Base64编码 + 命令执行", 10, "heuristic"});
      }
    }
    window->quick->finish({.count = 7, .stopped = true, .scanned = 120, .known = 4000});
    struct Size {
      int w, h;
      bool whole;  // everything in view without scrolling
    };
    // At every scale: the runs at 120, 144 and 192 dpi give the window a screen as many times
    // larger, and the page's sizes in pixels grow with its fonts.
    for (const Size size : {Size{px(1100), px(780), true}, Size{px(950), px(680), false}}) {
      tk->call({"wm", "geometry", ".", std::to_string(size.w) + "x" + std::to_string(size.h)});
      pump_for(100ms);
      // The sidebar's texts fit its width, and its last navigation button (about) and the version
      // below it stay inside the window.
      const long long sidebar_w = tk->call_int({"winfo", "width", ".sidebar"});
      const long long window_h = tk->call_int({"winfo", "height", "."});
      std::vector<std::string> in_sidebar = {".sidebar"};
      while (!in_sidebar.empty()) {
        const std::string w = in_sidebar.back();
        in_sidebar.pop_back();
        for (const std::string& c : tk->call_list({"winfo", "children", w}))
          in_sidebar.push_back(c);
        SCOPED_TRACE(w + " at " + std::to_string(size.w));
        EXPECT_LE(tk->call_int({"winfo", "reqwidth", w}), sidebar_w);
        const long long y =
            tk->call_int({"winfo", "rooty", w}) - tk->call_int({"winfo", "rooty", "."});
        EXPECT_LE(y + tk->call_int({"winfo", "height", w}), window_h);
      }
      const long long about_bottom = tk->call_int({"winfo", "y", ".sidebar.nav_about"}) +
                                     tk->call_int({"winfo", "height", ".sidebar.nav_about"});
      EXPECT_LE(about_bottom, tk->call_int({"winfo", "y", ".sidebar.version"}));
      const long long settings_bottom = tk->call_int({"winfo", "y", ".sidebar.nav_settings"}) +
                                        tk->call_int({"winfo", "height", ".sidebar.nav_settings"});
      EXPECT_LE(settings_bottom, tk->call_int({"winfo", "y", ".sidebar.version"}));
      // The start disc's label lies inside the disc.
      EXPECT_EQ(tk->call({window->quick->canvas, "itemcget", window->quick->disc_label, "-text"}),
                "开始扫描");
      const std::vector<std::string> disc =
          tk->call_list({window->quick->canvas, "coords", window->quick->disc});
      const std::vector<std::string> label =
          tk->call_list({window->quick->canvas, "bbox", window->quick->disc_label});
      ASSERT_EQ(disc.size(), 4u);
      ASSERT_EQ(label.size(), 4u);
      // A rectangle's corners inside a circle: the farthest corner from the centre within the
      // radius.
      const double cx = (std::stod(disc[0]) + std::stod(disc[2])) / 2;
      const double cy = (std::stod(disc[1]) + std::stod(disc[3])) / 2;
      const double radius = (std::stod(disc[2]) - std::stod(disc[0])) / 2;
      const double dx = std::max(cx - std::stod(label[0]), std::stod(label[2]) - cx);
      const double dy = std::max(cy - std::stod(label[1]), std::stod(label[3]) - cy);
      EXPECT_LE(std::hypot(dx, dy), radius) << "disc " << disc[0] << " " << disc[2];
      // The settings page in each of its sections.
      struct Shown {
        std::string key, frame;
        int section;
      };
      std::vector<Shown> shown;
      for (const auto& [key, frame] : window->pages) {
        for (int section = 0; section < (key == "settings" ? 3 : 1); ++section)
          shown.push_back({key, frame, section});
      }
      for (const auto& [key, frame, section] : shown) {
#if defined(_WIN32)
        // Under wine the about page's Chinese text comes from a stand-in font with taller and
        // wider lines than the families the window asks for, so its two cards do not fit the
        // default size there; its layout is checked on Linux.
        if (key == "about") continue;
#endif
        SCOPED_TRACE(key + " " + std::to_string(section) + " at " + std::to_string(size.w));
        window->_select_nav(key == "quick"        ? &MainWindow::_show_quick
                            : key == "custom"     ? &MainWindow::_show_custom
                            : key == "full"       ? &MainWindow::_show_full
                            : key == "quarantine" ? &MainWindow::_show_quarantine
                            : key == "logs"       ? &MainWindow::_show_logs
                            : key == "settings"   ? &MainWindow::_show_settings
                                                  : &MainWindow::_show_about);
        if (key == "settings") window->settings->show_section(SettingsPage::Section(section));
        pump_for(250ms);
        const std::string view = frame + ".view";
        const std::string body = view + ".body";
        const long long vx = tk->call_int({"winfo", "rootx", view});
        const long long vy = tk->call_int({"winfo", "rooty", view});
        const long long vw = tk->call_int({"winfo", "width", view});
        const long long vh = tk->call_int({"winfo", "height", view});
        // The scroll region holds the whole body.
        const std::vector<std::string> region = tk->call_list({view, "cget", "-scrollregion"});
        ASSERT_EQ(region.size(), 4u);
        EXPECT_GE(std::stod(region[3]), tk->call_int({"winfo", "reqheight", body}));
        // Where the page is taller than the window, the mouse wheel over it scrolls it.
        if (tk->call_int({"winfo", "reqheight", body}) > vh) {
          tk->call({"event", "generate", body + ".title", "<Button-5>"});
          EXPECT_GT(std::stod(tk->call_list({view, "yview"}).front()), 0.0);
          tk->call({view, "yview", "moveto", 0});
        }
        std::vector<std::string> todo = {body};
        while (!todo.empty()) {
          const std::string w = todo.back();
          todo.pop_back();
          for (const std::string& c : tk->call_list({"winfo", "children", w})) todo.push_back(c);
          if (!tk->call_bool({"winfo", "ismapped", w})) continue;
          SCOPED_TRACE(w);
          const long long x = tk->call_int({"winfo", "rootx", w});
          const long long y = tk->call_int({"winfo", "rooty", w}) +
                              static_cast<long long>(tk->call_double({view, "canvasy", 0}));
          const long long ww = tk->call_int({"winfo", "width", w});
          const long long wh = tk->call_int({"winfo", "height", w});
          EXPECT_GE(x, vx);
          EXPECT_LE(x + ww, vx + vw);
          if (size.whole) {
            EXPECT_GE(y, vy);
            EXPECT_LE(y + wh, vy + vh);
          }
          const std::string cls = tk->call({"winfo", "class", w});
          if (cls == "Label" || cls == "Button" || cls == "Checkbutton") {
            EXPECT_GE(ww, tk->call_int({"winfo", "reqwidth", w}));
            EXPECT_GE(wh, tk->call_int({"winfo", "reqheight", w}));
          }
          if (cls == "Treeview") {
            long long columns = 0;
            for (const std::string& c : tk->call_list({w, "cget", "-columns"})) {
              columns += tk->call_int({w, "column", c, "-width"});
            }
            EXPECT_LE(columns, ww);
          }
        }
      }
    }
  }

  testing::TempDir dir;
  std::string tmp = make_dir(dir / "tmp");
  testing::ScopedTempDirEnv tmpdir{tmp};
  testing::ScopedCwd cwd{dir.path()};
  std::unique_ptr<tk::Interp> tk;
  std::unique_ptr<testing::MessageBoxes> recorder;
  std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, StartUpEntriesComeAfterTheStoredOnesAcrossTwoRuns) {
  start();
  std::vector<std::string> lines = view_lines();
  ASSERT_EQ(lines.size(), 3u);
  std::vector<ordered_json> entries = window->log_entries();
  ASSERT_EQ(entries.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(message_of(lines[i], kFullTime), kStartupMessages[i]);
    EXPECT_EQ(entries[i]["message"], kStartupMessages[i]);
    EXPECT_EQ(entries[i]["level"], "info");
  }
  EXPECT_EQ(file_json().size(), 3u);
  EXPECT_EQ(tk->call({window->db_label, "cget", "-text"}), "病毒库: 50 条");
  const std::vector<ordered_json> first_run = entries;
  stop();

  start();
  lines = view_lines();
  ASSERT_EQ(lines.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    // Stored entries first, with their full stored date and time.
    EXPECT_EQ(lines[i], "[" + first_run[i]["time"].get<std::string>() + "] " + kStartupMessages[i]);
    EXPECT_EQ(message_of(lines[i + 3], kFullTime), kStartupMessages[i]);
  }
  entries = window->log_entries();
  ASSERT_EQ(entries.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[i], first_run[i]);
  EXPECT_EQ(file_json(), ordered_json(entries));
}

TEST_F(MainWindowTest, LogFileBytesAndViewColoursAfterStartOnAStoredLog) {
  const std::string fixtures = ARDYX_APP_FIXTURES;
  dir.write("scan_logs.json", read_file(fixtures + "/scan_logs_stored.json"));
  start();

  // The file holds the stored entries unchanged, extra member included, then the new ones.
  std::string expected = read_file(fixtures + "/scan_logs_after_start.json");
  std::vector<ordered_json> entries = window->log_entries();
  ASSERT_EQ(entries.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    const std::string placeholder = "@NOW" + std::to_string(i) + "@";
    expected.replace(expected.find(placeholder), placeholder.size(),
                     entries[3 + i]["time"].get<std::string>());
  }
  window->activity_log->flush();
  EXPECT_EQ(read_file(dir / "scan_logs.json"), expected);

  // The message with a line break takes two lines of the view.
  const std::vector<std::string> lines = view_lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "[2024-03-01 08:20:05] 发现威胁: \"evil\".bat - 恶意软件.heuristic");
  EXPECT_EQ(lines[2], "第二行 C:\\temp");
  EXPECT_EQ(lines[3], "[2024-03-01 08:21:00] [exec touch pwned] $env(HOME) {");

  // Tags: the bracketed time dim, the message in its level's colour (unknown levels: text).
  const std::string& view = window->logs->text;
  EXPECT_EQ(tk->call_list({view, "tag", "names", "1.0"}), std::vector<std::string>{"time"});
  EXPECT_EQ(tk->call_list({view, "tag", "names", "2.25"}), std::vector<std::string>{"warning"});
  EXPECT_EQ(tk->call_list({view, "tag", "names", "4.25"}), std::vector<std::string>{"debug"});
  struct TagColour {
    const char* tag;
    const char* colour;
  };
  for (const TagColour& t : {TagColour{"time", "#9ca3af"}, TagColour{"info", "#f9fafb"},
                             TagColour{"warning", "#f59e0b"}, TagColour{"debug", "#f9fafb"}}) {
    EXPECT_EQ(tk->call({view, "tag", "cget", t.tag, "-foreground"}), t.colour) << t.tag;
  }
  window->_log("扫描失败", "error");
  window->_log("扫描完成", "success");
  EXPECT_EQ(tk->call({view, "tag", "cget", "error", "-foreground"}), "#ef4444");
  EXPECT_EQ(tk->call({view, "tag", "cget", "success", "-foreground"}), "#10b981");
  // Read-only for the user.
  EXPECT_EQ(tk->call({view, "cget", "-state"}), "disabled");
}

#if !defined(_WIN32)
// Started from a folder it cannot write (the tests may run as root: the window is built on a
// thread that permission bits bind), the window keeps its log and its cache in the data folder
// and says so once; the folder it started in stays untouched.
TEST_F(MainWindowTest, AWorkingDirectoryItCannotWriteSendsItsFilesToTheDataFolder) {
  const std::string readonly = make_dir(dir / "readonly");
  ::chmod(readonly.c_str(), 0555);
  const std::string data = std::string(std::getenv("XDG_DATA_HOME")) + "/ardyx";
  const std::string moved_line = "工作目录不可写，数据保存在: " + data;
  std::vector<std::string> messages;
  std::string cache_file;
  {
    testing::ScopedCwd in_readonly(readonly);
    ASSERT_TRUE(testing::run_bound_by_permissions([&] {
      start();
      window->activity_log->flush();
      cache_file = window->engine->whitelist().cache_file;
      for (const auto& e : window->log_entries())
        messages.push_back(e["message"].get<std::string>());
      stop();
      // The interpreter lived on this thread: Tcl's memory of the thread goes with it.
      tk::finalize_thread();
    })) << "cannot give up the capabilities that pass over permission bits";
  }
  EXPECT_EQ(cache_file, data + "/safe_cache.pkl");
  EXPECT_EQ(std::count(messages.begin(), messages.end(), moved_line), 1);
  const ordered_json stored = ordered_json::parse(read_file(data + "/scan_logs.json"));
  ASSERT_TRUE(stored.is_array());
  EXPECT_EQ(stored.back()["message"], moved_line);
  EXPECT_TRUE(std::filesystem::is_empty(readonly));
  ::chmod(readonly.c_str(), 0755);

  // From a folder it can write, the files are there as always, and nothing is said.
  start();
  EXPECT_EQ(window->engine->whitelist().cache_file, "safe_cache.pkl");
  for (const auto& e : window->log_entries()) EXPECT_NE(e["message"], moved_line);
  stop();
}
#endif

TEST_F(MainWindowTest, BrokenLogFilesGiveAnEmptyLogAndOneDiagnostic) {
  const std::string good =
      R"({"time": "2024-01-02 03:04:05", "level": "info", "message": "旧条目"})";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // no value: no file
    std::vector<std::string> shown;      // stored lines shown before the start-up lines
    bool diagnostic;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {}, false},
      {"empty array", "[]", {}, false},
      {"not json", "[{\"time\": ", {}, true},
      {"object instead of array", good, {}, true},
      {"element not an object", "[" + good + ", 7]", {"[2024-01-02 03:04:05] 旧条目"}, true},
      {"entry without level",
       "[" + good + R"(, {"time": "2024-01-02 03:04:06", "message": "x"}])",
       {"[2024-01-02 03:04:05] 旧条目"},
       true},
      {"entry without time", R"([{"level": "info", "message": "x"}])", {}, true},
  };
  // Tcl on Windows keeps the standard channels it first finds in the process: a first
  // interpreter made while output is captured would keep the capture's file, closed after it.
  start();
  stop();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "scan_logs.json");
    if (c.content) dir.write("scan_logs.json", *c.content);
    ::testing::internal::CaptureStdout();
    start();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("加载日志失败: ") != std::string::npos, c.diagnostic) << out;

    // An unreadable file is kept under a new name, which one entry of the new log tells.
    const std::size_t kept = c.diagnostic ? 1 : 0;
    const std::vector<std::string> lines = view_lines();
    ASSERT_EQ(lines.size(), c.shown.size() + kept + 3);
    for (std::size_t i = 0; i < c.shown.size(); ++i) EXPECT_EQ(lines[i], c.shown[i]);
    if (kept) {
      EXPECT_EQ(
          message_of(lines[c.shown.size()], kFullTime).rfind("无法读取的日志文件已另存为: ", 0),
          0u);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(message_of(lines[c.shown.size() + kept + i], kFullTime), kStartupMessages[i]);
    }
    // The log went on empty: only the start-up entries (and that one) are kept and stored.
    EXPECT_EQ(window->log_entries().size(), 3u + kept);
    EXPECT_EQ(file_json().size(), 3u + kept);
    stop();
  }
}

TEST_F(MainWindowTest, LogFromEightThreadsLosesNothingAndKeepsEachThreadsOrder) {
  start();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  std::atomic<int> running{kThreads};
  std::atomic<bool> file_always_whole{true};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string msg = "线程" + std::to_string(t) + " 条目" + std::to_string(i);
        window->_log(msg, "warning");
      }
      --running;
    });
  }
  // A reader sees a whole array every time, never a torn file.
  std::thread reader([&] {
    while (running > 0) {
      const std::string bytes = read_file(dir / "scan_logs.json");
      if (bytes.empty()) continue;  // not written yet
      auto parsed = ordered_json::parse(bytes, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_array()) file_always_whole = false;
    }
  });
  // The UI thread keeps running its event loop meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((running > 0 || view_lines().size() < 3u + kThreads * kPerThread) &&
         std::chrono::steady_clock::now() < deadline) {
    tk->update();
    std::this_thread::sleep_for(1ms);
  }
  for (auto& w : writers) w.join();
  reader.join();
  EXPECT_TRUE(file_always_whole);

  const std::vector<ordered_json> entries = window->log_entries();
  ASSERT_EQ(entries.size(), 3u + kThreads * kPerThread);
  EXPECT_EQ(file_json(), ordered_json(entries));
  const std::vector<std::string> lines = view_lines();
  ASSERT_EQ(lines.size(), entries.size());

  // Every thread's entries appear in the order written, in the list and in the view.
  for (int t = 0; t < kThreads; ++t) {
    const std::string prefix = "线程" + std::to_string(t) + " ";
    std::vector<std::string> in_list, in_view, written;
    for (int i = 0; i < kPerThread; ++i) written.push_back(prefix + "条目" + std::to_string(i));
    for (const auto& e : entries) {
      const std::string m = e["message"];
      if (m.starts_with(prefix)) in_list.push_back(m);
    }
    for (const auto& line : lines) {
      const std::string m = message_of(line, kFullTime);
      if (m.starts_with(prefix)) in_view.push_back(m);
    }
    EXPECT_EQ(in_list, written) << t;
    EXPECT_EQ(in_view, written) << t;
  }
}

TEST_F(MainWindowTest, ClearingLeavesOneLineAndOneEntry) {
  start();
  window->_log("发现威胁: a.bat - x", "warning");
  ASSERT_EQ(view_lines().size(), 4u);
  tk->call({window->logs->clear_btn, "invoke"});

  const std::vector<std::string> lines = view_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(message_of(lines[0], kFullTime), "日志已清空");
  const ordered_json stored = file_json();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["message"], "日志已清空");
  EXPECT_EQ(stored[0]["level"], "info");
  EXPECT_EQ(stored[0].size(), 3u);
  // One question was asked first, with 否 as its default.
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].option("-type"), "yesno");
  EXPECT_EQ(boxes()[0].option("-default"), "no");
  EXPECT_EQ(boxes()[0].title(), "确认");
}

// The window's own message box stands behind tk_messageBox again, in place of the recorder: on X11
// Tk's tk_messageBox draws through ::tk::MessageBox, and on Windows the window makes it do so.
void use_real_boxes(tk::Interp& tk) {
  tk.call({"interp", "alias", "", "tk_messageBox", "", "::tk::MessageBox"});
}

// Runs `answer` on the first box that opens while `action` runs (it blocks until answered).
void answer_box(tk::Interp& tk, const std::function<void(const std::string& box)>& answer,
                const std::function<void()>& action) {
  auto polls = std::make_shared<int>(0);
  std::function<void()> poll;
  poll = [&tk, &poll, &answer, polls] {
    // Ready once it is shown and holds the grab, its focus set.
    if (tk.call_bool({"winfo", "exists", ".__tk__messagebox"}) &&
        tk.call({"grab", "current"}) == ".__tk__messagebox") {
      answer(".__tk__messagebox");
      return;
    }
    if (++*polls < 3000) {
      tk.after(10, poll);
      return;
    }
    ADD_FAILURE() << "no box became ready";
    tk.try_call({"destroy", ".__tk__messagebox"});  // its answer ends the wait
  };
  tk.after(10, poll);
  action();
}

// 清空日志 asks in the window's dark box with 否 as the default: Return keeps the log whole; 是
// clears it and keeps what the view showed, the entries still in the journal among them, beside
// the log file.
TEST_F(MainWindowTest, ClearAsksFirstReturnKeepsTheLogAndYesKeepsACopy) {
  start();
  window->activity_log->flush();
  window->_log("发现威胁: a.bat - x", "warning");  // journaled, not yet in the file
  window->_select_nav(&MainWindow::_show_logs);
  use_real_boxes(*tk);
  const std::vector<std::string> shown = view_lines();
  const std::vector<ordered_json> before = window->log_entries();
  const Palette colors;

  std::string focused;
  answer_box(
      *tk,
      [&](const std::string& box) {
        EXPECT_EQ(tk->call({box, "cget", "-bg"}), colors.sidebar);
        EXPECT_EQ(tk->call({"wm", "title", box}), "确认");
        EXPECT_EQ(tk->call({box + ".body.texts.msg", "cget", "-fg"}), colors.text);
        const std::string message = tk->call({box + ".body.texts.msg", "cget", "-text"});
        EXPECT_NE(message.find("4 条日志"), std::string::npos) << message;
        EXPECT_EQ(tk->call({box + ".buttons.no", "cget", "-bg"}), colors.accent);
        EXPECT_EQ(tk->call({box + ".buttons.yes", "cget", "-bg"}), colors.card);
        // The keyboard comes to the box as a window manager gives it a new window; the box
        // itself puts it on its default button.
        tk->call({"focus", "-force", tk->call({"focus", "-lastfor", box})});
        testing::pump_until(
            *tk, [&] { return tk->call({"focus"}) == box + ".buttons.no"; }, 2s);
        focused = tk->call({"focus"});
        tk->call({"event", "generate", focused, "<Return>"});
      },
      [&] {
        tk->call({window->logs->clear_btn, "invoke"});
      });
  EXPECT_EQ(focused, ".__tk__messagebox.buttons.no");
  EXPECT_EQ(view_lines(), shown);
  EXPECT_EQ(window->log_entries(), before);
  const auto cleared_copies = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(testing::fs_path(dir.path()))) {
      const std::string name = testing::utf8_text(e.path().filename());
      if (name.starts_with("scan_logs.json.cleared-")) names.push_back(name);
    }
    return names;
  };
  EXPECT_TRUE(cleared_copies().empty());

  answer_box(
      *tk,
      [&](const std::string& box) {
        tk->call({box + ".buttons.yes", "invoke"});
      },
      [&] {
        tk->call({window->logs->clear_btn, "invoke"});
      });
  ASSERT_EQ(view_lines().size(), 1u);
  window->activity_log->flush();
  const std::vector<std::string> copies = cleared_copies();
  ASSERT_EQ(copies.size(), 1u);
  const ordered_json kept = ordered_json::parse(read_file(dir / copies[0]));
  EXPECT_EQ(kept, ordered_json(before));
  ASSERT_EQ(kept.size(), shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i], "[" + kept[i]["time"].get<std::string>() + "] " +
                            kept[i]["message"].get<std::string>());
  }
  EXPECT_FALSE(tk->call_bool({"winfo", "exists", ".__tk__messagebox"}));
}

// One date-and-time form for every line: each shows its entry's stored time, whether the entry
// was read from the file (old) or written in this run (new).
TEST_F(MainWindowTest, EveryLineShowsItsEntrysFullTime) {
  dir.write("scan_logs.json", R"([
  {"time": "2023-12-31 23:59:59", "level": "info", "message": "去年"},
  {"time": "2024-01-01 00:00:00", "level": "warning", "message": "发现威胁: x.exe - y",
   "path": "/home/u/x.exe"}
])");
  start();
  window->_log("新的一条", "success");
  const std::vector<ordered_json> entries = window->log_entries();
  const std::vector<std::string> lines = view_lines();
  ASSERT_EQ(entries.size(), 6u);
  ASSERT_EQ(lines.size(), 7u);  // the threat's path stands on a line of its own
  std::size_t line = 0;
  for (const ordered_json& e : entries) {
    SCOPED_TRACE(e.dump());
    EXPECT_TRUE(std::regex_match(e["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
    EXPECT_EQ(lines[line++],
              "[" + e["time"].get<std::string>() + "] " + e["message"].get<std::string>());
    if (e.contains("path")) {
      EXPECT_EQ(lines[line++], e["path"].get<std::string>());
    }
  }
}

// A threat's line carries the file's whole path; in a narrow view a long path breaks only after
// its separators and words only at spaces, wrapped lines start under the message, and a copy of
// the path is the path itself.
TEST_F(MainWindowTest, ThreatLinesShowTheWholePathAndWrapOnlyAtBoundaries) {
  start();
  const std::string path =
      "/home/user/Downloads/some_deeply_nested_folder/another_long_folder_name/still_going/"
      "evil_installer_setup.exe";
  window->activity_log->log("发现威胁: evil_installer_setup.exe - 恶意软件.md5 with several words",
                            "warning", path);
  EXPECT_EQ(window->log_entries().back()["path"], path);
  window->_select_nav(&MainWindow::_show_logs);
  const std::string& text = window->logs->text;
  tk->call({"wm", "geometry", ".", "950x680"});
  tk->call({text, "configure", "-width", 30});
  tk->update();
  pump_for(100ms);

  const long long count = tk->call_int({text, "count", "-displaylines", "1.0", "end-1c"});
  int wrapped = 0;
  const std::string last_line =
      std::to_string(tk->call_int({text, "count", "-lines", "1.0", "end-1c"}));
  for (long long i = 1; i < count; ++i) {
    const std::string at = tk->call(
        {text, "index", "1.0 + " + std::to_string(i) + " display lines display linestart"});
    if (at.ends_with(".0")) continue;  // a line of its own, not a wrapped one
    ++wrapped;
    const std::string before = tk->call({text, "get", "-displaychars", at + " linestart", at});
    const char last = before.back();
    EXPECT_TRUE(last == '/' || last == ' ') << at << ": " << before;
    // Wrapped lines start under the message, not at the edge.
    const auto box = tk->call_list({text, "bbox", at});
    const auto first = tk->call_list({text, "bbox", "1.0"});  // a stamp, at the left edge
    if (!box.empty() && !first.empty()) {
      EXPECT_GT(std::stoi(box[0]), std::stoi(first[0])) << at;
    }
  }
  EXPECT_GE(wrapped, 3);
  // The path line: the path itself, shown and copied without the break points.
  const std::string path_line = last_line + ".0";
  EXPECT_EQ(tk->call({text, "get", "-displaychars", path_line, path_line + " lineend"}), path);
  tk->call({text, "tag", "add", "sel", path_line, path_line + " lineend"});
  tk->call({"event", "generate", text, "<<Copy>>"});
  EXPECT_EQ(tk->call({"clipboard", "get"}), path);
}

// The file and folder choosers open in the user's home folder, over the window.
TEST_F(MainWindowTest, ChoosersOpenInTheHomeFolder) {
  const std::string home = make_dir(dir / "home of the user");
#if defined(_WIN32)
  testing::ScopedEnv profile("USERPROFILE", home.c_str());
#else
  testing::ScopedEnv profile("HOME", home.c_str());
#endif
  start();
  std::vector<std::vector<std::string>> calls;
  tk::Command dialog = tk->command([&calls](const tk::Args& args) {
    calls.push_back(args);
    return std::string();
  });
  tk->call({"interp", "alias", "", "tk_chooseDirectory", "", dialog.name()});
  tk->call({"interp", "alias", "", "tk_getOpenFile", "", dialog.name()});
  window->_browse_dir();
  window->_browse_file();
  ASSERT_EQ(calls.size(), 2u);
  for (const std::vector<std::string>& args : calls) {
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) options[args[i]] = args[i + 1];
    EXPECT_EQ(options["-initialdir"], home);
    EXPECT_EQ(options["-parent"], ".");
  }
}

// The dark box's text is broken into lines no wider than the box: at spaces, after path
// separators and between Chinese characters, never inside a word.
TEST_F(MainWindowTest, BoxTextBreaksAtSpacesSeparatorsAndBetweenChineseCharacters) {
  start();
  const tk::Word font = ui_font(11);
  const int width = 200;
  struct Case {
    std::string text;
  };
  for (const Case& c :
       {Case{"确定要隔离以下文件吗？\n/home/user/Downloads/some_folder/another/evil.exe"},
        Case{"permanently delete the selected files from the quarantine folder"},
        Case{"确定要清空全部日志吗？清空前的日志将另存到日志文件旁边，只保留最近一份。"}}) {
    SCOPED_TRACE(c.text);
    const std::string wrapped = wrap_lines(*tk, font, c.text, width);
    std::string joined;
    for (const std::string& l : split_lines(wrapped)) {
      EXPECT_LE(tk->call_int({"font", "measure", font, l}), width) << l;
      joined += l;
    }
    // Nothing but line breaks and the spaces they took was changed.
    std::string original;
    for (char ch : c.text) {
      if (ch != '\n' && ch != ' ') original += ch;
    }
    std::erase(joined, ' ');
    EXPECT_EQ(joined, original);
    // Every break follows a space, a separator or a Chinese character (three UTF-8 bytes).
    const std::vector<std::string> lines = split_lines(wrapped);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      const std::string& l = lines[i];
      const std::string& next = lines[i + 1];
      const bool ascii_end = static_cast<unsigned char>(l.back()) < 0x80;
      const bool ascii_start = static_cast<unsigned char>(next.front()) < 0x80;
      if (ascii_end && ascii_start && c.text.find(l + "\n" + next) == std::string::npos) {
        const bool word_break = c.text.find(l + " " + next.substr(0, 1)) != std::string::npos;
        EXPECT_TRUE(l.back() == '/' || word_break) << l << " | " << next;
      }
    }
  }
}

TEST_F(MainWindowTest, NavigationShowsExactlyOnePage) {
  start();
  std::vector<std::string> keys;
  for (const auto& [key, frame] : window->pages) {
    keys.push_back(key);
    EXPECT_EQ(frame, window->content + "." + key);
    EXPECT_EQ(tk->call({frame, "cget", "-bg"}), "#0a0e17");
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"quick", "custom", "full", "quarantine", "logs",
                                            "about", "settings"}));
  auto shown = [&] { return tk->call_list({"pack", "slaves", window->content}); };
  EXPECT_EQ(shown(), std::vector<std::string>{".content.quick"});

  // The sidebar: logo block, the seven buttons in order, the version label at the bottom.
  const std::vector<std::string> slaves = tk->call_list({"pack", "slaves", ".sidebar"});
  ASSERT_EQ(slaves.size(), 9u);
  const char* const texts[] = {"⚡ 快速扫描", "📁 自定义扫描",  "💾 全盘扫描",   "🔒 隔离区",
                               "📋 扫描日志", "ℹ️ 关于", "⚙️ 设置"};
  for (int round = 0; round < 2; ++round) {  // selecting the visible page again keeps it shown
    for (int i = 0; i < 7; ++i) {
      const std::string button = slaves[1 + i];
      EXPECT_EQ(tk->call({button, "cget", "-text"}), testing::shown_text(*tk, texts[i]));
      tk->call({button, "invoke"});
      tk->call({button, "invoke"});
      EXPECT_EQ(shown(), std::vector<std::string>{window->pages[i].second}) << texts[i];
      EXPECT_EQ(tk->call_list({"pack", "info", window->pages[i].second}),
                (std::vector<std::string>{"-in", window->content, "-anchor", "center", "-expand",
                                          "1", "-fill", "both", "-ipadx", "0", "-ipady", "0",
                                          "-padx", "0", "-pady", "0", "-side", "top"}));
    }
  }
  // Hidden pages keep their contents. Switching writes nothing to the log, except that the
  // quarantine page reads its list afresh each time it is shown (4 showings) and says so.
  const auto entries = window->log_entries();
  ASSERT_EQ(entries.size(), 3u + 4u);
  for (size_t i = 3; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]["message"], "隔离区已刷新: 0 个文件");
  }
  EXPECT_EQ(view_lines().size(), 3u + 4u);
}

// The scale the display is expected to give, where the test command names it (the runs at
// 120, 144 and 192 dpi); the window's own reading otherwise.
double expected_scale() {
  const char* named = std::getenv("ARDYX_TEST_UI_SCALE");
  return named != nullptr && *named != '\0' ? std::stod(named) : ui_scale();
}

TEST_F(MainWindowTest, WindowGeometrySidebarAndStyles) {
  start();
  const double scale = expected_scale();
  EXPECT_EQ(ui_scale(), scale);
  const auto scaled = [scale](int pixels) { return static_cast<int>(std::lround(pixels * scale)); };
  // Opened at the default size, scaled: the same share of a screen whose pixels grew with it.
  EXPECT_EQ(tk->call_int({"winfo", "width", "."}), scaled(1100));
  EXPECT_EQ(tk->call_int({"winfo", "height", "."}), scaled(780));
  EXPECT_EQ(tk->call({"wm", "title", "."}), "Ardyx安全卫士");
  EXPECT_EQ(tk->call_list({"wm", "minsize", "."}),
            (std::vector<std::string>{std::to_string(scaled(950)), std::to_string(scaled(680))}));
  EXPECT_EQ(tk->call({".", "cget", "-bg"}), "#0a0e17");
  EXPECT_EQ(tk->call({window->status_label, "cget", "-text"}), "实时保护中");
  EXPECT_EQ(tk->call({window->db_label, "cget", "-text"}), "病毒库: 50 条");
  EXPECT_EQ(tk->call({".sidebar.version", "cget", "-text"}), "v5.2duvi | norvek");

  struct Size {
    int w, h;
  };
  for (Size size : {Size{1100, 780}, Size{1300, 850}, Size{800, 500}}) {
    tk->call({"wm", "geometry", ".",
              std::to_string(scaled(size.w)) + "x" + std::to_string(scaled(size.h))});
    pump_for(200ms);
    const int w = static_cast<int>(tk->call_int({"winfo", "width", "."}));
    const int h = static_cast<int>(tk->call_int({"winfo", "height", "."}));
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    EXPECT_EQ(w, scaled(std::max(size.w, 950)));
    EXPECT_EQ(h, scaled(std::max(size.h, 680)));
    EXPECT_EQ(tk->call_int({"winfo", "width", ".sidebar"}), scaled(250));
    EXPECT_EQ(tk->call_int({"winfo", "height", ".sidebar"}), h);
    EXPECT_EQ(tk->call_int({"winfo", "x", window->content}), scaled(250) + scaled(35));
    EXPECT_EQ(tk->call_int({"winfo", "y", window->content}), scaled(25));
    EXPECT_EQ(tk->call_int({"winfo", "width", window->content}), w - scaled(250) - 2 * scaled(35));
    EXPECT_EQ(tk->call_int({"winfo", "height", window->content}), h - 2 * scaled(25));
  }

  EXPECT_EQ(tk->call({"ttk::style", "theme", "use"}), "default");
  EXPECT_EQ(tk->call({"ttk::style", "configure", "Custom.Treeview", "-rowheight"}),
            std::to_string(scaled(30)));
  EXPECT_EQ(tk->call({"ttk::style", "lookup", "Custom.Treeview", "-background", "selected"}),
            "#10b981");
  EXPECT_EQ(tk->call({"ttk::style", "lookup", "Custom.Treeview.Heading", "-background"}),
            "#111827");
  EXPECT_EQ(tk->call({"ttk::style", "lookup", "Custom.Horizontal.TProgressbar", "-troughcolor"}),
            "#111827");
}

TEST_F(MainWindowTest, CopyEmailPutsTheAddressOnTheClipboardEachClick) {
  start();
  tk->call({".sidebar.nav_about", "invoke"});
  tk->update();
  tk->call({"clipboard", "clear"});
  tk->call({"clipboard", "append", "之前的内容"});

  for (int click = 1; click <= 2; ++click) {
    tk->call({"event", "generate", window->about->email_label, "<Button-1>"});
    tk->update();
    EXPECT_EQ(tk->call({"clipboard", "get"}), std::string(FEEDBACK_EMAIL));
    const std::vector<ordered_json> entries = window->log_entries();
    ASSERT_EQ(entries.size(), 3u + click);
    EXPECT_EQ(entries.back()["message"], "邮箱地址已复制到剪贴板");
    EXPECT_EQ(entries.back()["level"], "info");
    const std::vector<testing::Box>& shown = boxes();
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(click));
    EXPECT_EQ(shown.back().title(), "提示");
    EXPECT_EQ(shown.back().message(), "邮箱地址已复制到剪贴板");
    EXPECT_EQ(shown.back().icon(), "info");
  }
  EXPECT_EQ(tk->call({window->about->email_label, "cget", "-text"}), std::string(FEEDBACK_EMAIL));

  // A click anywhere else on the page does nothing.
  const std::string body = window->about->page.body;
  for (const std::string& other : {body + ".title", body + ".card", body + ".card.contact.hint"}) {
    tk->call({"event", "generate", other, "<Button-1>"});
  }
  tk->update();
  EXPECT_EQ(window->log_entries().size(), 5u);
  EXPECT_EQ(boxes().size(), 2u);
}

// Every button and check button of the window keeps its colours under the pointer (X11 Tk would
// turn it #ececec with black text) and shows a focus ring in the accent colour; scrollbars are
// dark; the toolkit's dialogs speak Chinese.
TEST_F(MainWindowTest, ControlsKeepTheirColoursShowFocusAndDialogsSpeakChinese) {
  start();
  const Palette colors;
  const std::vector<std::string> palette = {colors.bg,     colors.sidebar,      colors.card,
                                            colors.accent, colors.accent_hover, colors.warning,
                                            colors.danger, colors.text,         colors.text_dim,
                                            colors.border, colors.success,      "white"};
  const auto in_palette = [&](const std::string& c) {
    return std::find(palette.begin(), palette.end(), c) != palette.end();
  };
  std::vector<std::string> todo = {"."};
  int buttons = 0;
  while (!todo.empty()) {
    const std::string w = todo.back();
    todo.pop_back();
    for (const std::string& child : tk->call_list({"winfo", "children", w})) todo.push_back(child);
    const std::string cls = tk->call({"winfo", "class", w});
    if (cls != "Button" && cls != "Checkbutton") continue;
    ++buttons;
    SCOPED_TRACE(w);
    EXPECT_TRUE(in_palette(tk->call({w, "cget", "-activebackground"})));
    EXPECT_TRUE(in_palette(tk->call({w, "cget", "-activeforeground"})));
    EXPECT_EQ(tk->call({w, "cget", "-highlightcolor"}), focus_ring_colour(colors));
    EXPECT_GE(tk->call_int({w, "cget", "-highlightthickness"}), 1);
  }
  EXPECT_GE(buttons, 15);
  EXPECT_EQ(tk->call({"ttk::style", "lookup", "TScrollbar", "-background"}), colors.card);
  EXPECT_EQ(tk->call({"ttk::style", "lookup", "TScrollbar", "-troughcolor"}), colors.sidebar);

  struct Text {
    const char* english;
    const char* chinese;
  };
  for (const Text& t : {Text{"OK", "确定"}, Text{"&Yes", "&是"}, Text{"&No", "&否"},
                        Text{"Cancel", "取消"}, Text{"&Open", "&打开"}}) {
    EXPECT_EQ(tk->call({"namespace", "eval", "::tk", tk::Word::list({"::msgcat::mc", t.english})}),
              t.chinese);
  }
}

// At the default size every widget of every page is whole and in view; at the minimum size each
// is whole, within the page's width, and reachable through the page's scrollbar. The quick page
// is checked with its tallest result card (a stopped scan with more than five threats).
TEST_F(MainWindowTest, EveryPageFitsTheDefaultSizeAndScrollsAtTheMinimum) {
  start();
  expect_every_page_fits();
}

#if defined(_WIN32)
// The system's message for a move to a monitor at 150 %, sent to the window's frame as Windows
// sends it: the window lays itself out again at that scale (sizes, fonts, styles), takes the
// size and place the message suggests, and every page still fits. The pages are checked where
// the screen holds the window at 150 % (the 200 % run of scripts/test-windows-scales.sh).
TEST_F(MainWindowTest, AMoveToAMonitorOfAnotherDpiLaysTheWindowOutAgain) {
  start();
  pump_for(100ms);
  const HWND frame = reinterpret_cast<HWND>(
      static_cast<std::uintptr_t>(std::stoull(tk->call({"wm", "frame", "."}), nullptr, 0)));
  ASSERT_TRUE(::IsWindow(frame));
  const long long line_before = tk->call_int(
      {"font", "metrics", tk->call({".sidebar.version", "cget", "-font"}), "-linespace"});
  const double before = ui_scale();
  RECT outer{};
  ASSERT_TRUE(::GetWindowRect(frame, &outer));
  // The outer size grown as the scale grows, at the window's place.
  const double growth = 1.5 / before;
  const RECT suggested{
      outer.left, outer.top,
      outer.left + static_cast<LONG>(std::lround((outer.right - outer.left) * growth)),
      outer.top + static_cast<LONG>(std::lround((outer.bottom - outer.top) * growth))};
  // Tk keeps a window within the screen: on a screen smaller than the suggested size the
  // window only grows to the screen's limit.
  const long long screen_w = tk->call_int({"winfo", "screenwidth", "."});
  const long long screen_h = tk->call_int({"winfo", "screenheight", "."});
  const bool room =
      suggested.right - suggested.left <= screen_w && suggested.bottom - suggested.top <= screen_h;
  const RECT sent = suggested;
  ::SendMessageW(frame, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&sent));
  pump_for(250ms);

  EXPECT_DOUBLE_EQ(ui_scale(), 1.5);
  // Tk keeps its scaling through the screen's size in millimetres, a little off 144 / 72.
  EXPECT_NEAR(tk->call_double({"tk", "scaling"}), 2.0, 0.01);
  RECT now{};
  ASSERT_TRUE(::GetWindowRect(frame, &now));
  if (room) {
    EXPECT_EQ(now.right - now.left, suggested.right - suggested.left);
    EXPECT_EQ(now.bottom - now.top, suggested.bottom - suggested.top);
  } else {
    EXPECT_GT(now.right - now.left, outer.right - outer.left);
    EXPECT_GT(now.bottom - now.top, outer.bottom - outer.top);
  }
  // Sizes in pixels and fonts grew with the scale.
  EXPECT_EQ(tk->call_int({"winfo", "reqwidth", ".sidebar"}), px(250));
  const long long line_after = tk->call_int(
      {"font", "metrics", tk->call({".sidebar.version", "cget", "-font"}), "-linespace"});
  if (before < 1.5) {
    EXPECT_GT(line_after, line_before);
  }
  EXPECT_EQ(tk->call_int({"ttk::style", "lookup", "Custom.Treeview", "-rowheight"}), px(30));
  EXPECT_EQ(tk->call_list({"wm", "minsize", "."}).front(),
            std::to_string(std::min<long long>(px(950), screen_w)));

  if (room) {
    expect_every_page_fits();
  }
}
#else
// X11 tells no monitor's DPI; the same re-layout, run for a resolution of 144 dpi, gives the
// sizes and fonts of 150 %, and every page fits where the screen holds the window at that size.
TEST_F(MainWindowTest, ARelayoutForAnotherResolutionScalesSizesAndFonts) {
  start();
  const long long line_before = tk->call_int(
      {"font", "metrics", tk->call({".sidebar.version", "cget", "-font"}), "-linespace"});
  const double before = ui_scale();
  window->_on_dpi_changed(144);
  pump_for(100ms);
  EXPECT_DOUBLE_EQ(ui_scale(), 1.5);
  EXPECT_EQ(tk->call_int({"winfo", "reqwidth", ".sidebar"}), px(250));
  const long long line_after = tk->call_int(
      {"font", "metrics", tk->call({".sidebar.version", "cget", "-font"}), "-linespace"});
  if (before < 1.5) {
    EXPECT_GT(line_after, line_before);
  }
  EXPECT_EQ(tk->call_int({"ttk::style", "lookup", "Custom.Treeview", "-rowheight"}), px(30));
  if (tk->call_int({"winfo", "screenwidth", "."}) >= px(1100) &&
      tk->call_int({"winfo", "screenheight", "."}) >= px(780)) {
    expect_every_page_fits();
  }
}
#endif

// A long stored log is shown whole, in order, scrolled to its end.
TEST_F(MainWindowTest, LongStoredLogIsShownWholeAndScrolledToItsEnd) {
  ordered_json stored = ordered_json::array();
  for (int i = 0; i < 5000; ++i) {
    stored.push_back({{"time", "2024-01-02 03:04:05"},
                      {"level", i % 3 == 0 ? "warning" : "info"},
                      {"message", "条目 " + std::to_string(i)}});
  }
  dir.write("scan_logs.json", stored.dump(2));
  start();
  window->_select_nav(&MainWindow::_show_logs);
  pump_for(200ms);
  const std::vector<std::string> lines = view_lines();
  ASSERT_EQ(lines.size(), 5003u);
  EXPECT_EQ(lines[0], "[2024-01-02 03:04:05] 条目 0");
  EXPECT_EQ(lines[4999], "[2024-01-02 03:04:05] 条目 4999");
  EXPECT_EQ(tk->call_list({window->logs->text, "tag", "names", "4000.25"}),
            std::vector<std::string>{"warning"});
  EXPECT_EQ(tk->call({window->logs->text, "tag", "cget", "warning", "-foreground"}), "#f59e0b");
  EXPECT_EQ(tk->call_list({window->logs->text, "yview"}).back(), "1.0");
}

// The close button without a tray runs the exit sequence, which ends the process with status 0
// at once even while other threads are busy. This test program is started again as a child
// process, in this test's working directory, and there runs only this test's child part: it
// builds its own window and asks the window manager's close protocol handler to run.
TEST_F(MainWindowTest, CloseButtonWithoutTrayEndsTheProcessWithStatusZero) {
  const char* const kChild = "ARDYX_CLOSE_TEST_DIR";
  if (const char* parent_dir = std::getenv(kChild)) {
    try {
      testing::ScopedCwd parent_cwd(parent_dir);
      settle_has_win32([] { return false; });
      tk::Interp interp;
      MainWindow main_window(interp);
      // A busy background thread, as a running scan's workers are.
      std::thread([] {
        for (;;) std::this_thread::sleep_for(1ms);
      }).detach();
      const std::string handler = interp.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"});
      interp.call({handler});
    } catch (...) {
      std::_Exit(2);
    }
    std::_Exit(3);  // the exit sequence returned
  }
  std::optional<int> status;
  {
    const testing::ScopedEnv child(kChild, dir.path().c_str());
    testing::Program program(
        testing::self_executable(), dir.path(), tmp, true,
        {"--gtest_filter=MainWindowTest.CloseButtonWithoutTrayEndsTheProcessWithStatusZero"});
    status = program.wait_exit(60s);
    ASSERT_TRUE(status.has_value()) << "the process did not end";
  }
  ASSERT_TRUE(testing::exited_normally(*status)) << *status;
  EXPECT_EQ(testing::exit_code(*status), 0);
  const ordered_json stored = file_json();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored.back()["message"], "正在关闭...");
  EXPECT_EQ(stored.back()["level"], "info");
  EXPECT_TRUE(std::filesystem::exists(dir / "safe_cache.pkl"));
}

// Hash sets in the data folder's signatures folder load beside the start: the window is up
// before they are in, and once they are, the log has their count and names the line that could
// not be read, the sidebar counts them, and a verdict names a listed file by its signature.
TEST_F(MainWindowTest, SignatureSetsLoadBesideTheStartAndNameTheirHits) {
  const std::string sigs = platform::join(
      platform::join(platform::env(testing::kDataHomeVariable).value(), "ardyx"), "signatures");
  std::filesystem::create_directories(testing::fs_path(sigs));
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(testing::fs_path(path), ec);
    }
  } cleanup{sigs};
  const std::string listed = "content that the set lists";
  const std::string set = platform::join(sigs, "mine.hdb");
  {
    std::ofstream out(testing::fs_path(set), std::ios::binary);
    out << digest_to_hex(platform::md5_of(listed).value()) << ":" << listed.size()
        << ":Test.Listed-1\nnot a signature\n";
  }
  const std::string file = dir.write("t/listed.exe", listed);

  start();
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return window->sources.ready; }));
  std::vector<std::string> messages;
  for (const ordered_json& e : window->log_entries()) messages.push_back(e["message"]);
  const auto has = [&](const std::string& m) {
    return std::find(messages.begin(), messages.end(), m) != messages.end();
  };
  EXPECT_TRUE(has("签名库已加载: 1 条"));
  EXPECT_TRUE(has("签名文件 " + set + " 有 1 行无法读取"));
  EXPECT_TRUE(has(set + " 第 2 行: 字段不足 (应为 摘要:大小:名称)"));
  EXPECT_EQ(tk->call({window->db_label, "cget", "-text"}), "病毒库: 51 条");
  const std::optional<ThreatInfo> threat = window->engine->scan_file(file);
  ASSERT_TRUE(threat);
  EXPECT_EQ(threat->threat_type, "Test.Listed-1");
}

}  // namespace
}  // namespace ardyx
