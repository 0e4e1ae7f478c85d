// Tests of the quick, custom and full scan pages against a real Tk on an X display (the test
// command provides Xvfb). Each test runs in a scratch working directory with its own TMPDIR; the
// message boxes and dialogs are C++ recorders installed under the toolkit's procedure names.
// Paths are joined with the system's separator, as the program joins them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "engine/detector.h"
#include "support/md5.h"
#include "support/program.h"
#include "support/shown_text.h"
#include "support/temp_dir.h"
#include "support/tk_harness.h"
#include "tk/interp.h"
#include "tk/text.h"
#include "ui/pages/path_text.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char kPhpThreat[] = "<?php eval(base64_decode($x)); shell_exec($c); ?>";
const std::string kAccent = "#10b981";
const std::string kDim = "#9ca3af";
const std::string kDanger = "#ef4444";

using ardyx::testing::md5_hex;
using testing::fs_path;
using testing::join;

// The last component of a UTF-8 path, as UTF-8.
std::string file_name(const std::string& path) {
  return testing::utf8_text(fs_path(path).filename());
}
bool exists(const std::string& path) { return fs::exists(fs_path(path)); }

// A name that is not UTF-8 where file names are bytes; where they are UTF-16 text (Windows), a
// Chinese name with a space and a brace, which has to survive the conversions both ways.
const std::string kOddBytesName =
    testing::kNamesAreBytes ? std::string("bad\xff\xfe.php") : std::string("坏文件 {x}.php");

using testing::Box;

// Holds a pool thread inside the progress callback until released, so that a test can act
// while a scan is certainly under way.
class Gate {
 public:
  void wait_here() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool open_ = false;
};

class ScanPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(fs_path(scan_dir)); }

  void TearDown() override {
    if (gate) gate->open();
    // The window must outlive its scan worker: wind a running scan down first.
    if (window && window->scanning) {
      window->engine->stop();
      wait_until([&] { return !window->scanning; }, 300s);
    }
    window.reset();
    recorder.reset();
    tk.reset();
  }

  void start() {
    tk = std::make_unique<tk::Interp>();
    recorder = std::make_unique<testing::MessageBoxes>(
        *tk, [this] { return window ? window->log_entries().size() : 0; });
    window = std::make_unique<MainWindow>(*tk);
    tk->update();
  }

  // Pumps the event loop until `done` holds; false after `timeout`.
  bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout = 60s) {
    return testing::pump_until(*tk, done, timeout);
  }

  std::string boxes_default(std::size_t i) { return recorder->boxes.at(i).option("-default"); }

  bool wait_for_box(std::size_t n = 1) {
    return wait_until([&] { return recorder->boxes.size() >= n; });
  }

  // The log messages after the three start-up entries, as "level|message".
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    const auto entries = window->log_entries();
    for (std::size_t i = 3; i < entries.size(); ++i) {
      lines.push_back(entries[i]["level"].get<std::string>() + "|" +
                      entries[i]["message"].get<std::string>());
    }
    return lines;
  }

  std::string cget(const std::string& widget, const char* option) {
    return tk->call({widget, "cget", option});
  }
  std::string item_cget(const std::string& item, const char* option) {
    return tk->call({window->quick->canvas, "itemcget", item, option});
  }
  bool packed(const std::string& widget) {
    return tk->call({"winfo", "manager", widget}) == "pack";
  }

  std::vector<std::string> rows(const std::string& tree) {
    return tk->call_list({tree, "children", ""});
  }
  std::vector<std::string> row_values(const std::string& tree, const std::string& item) {
    return tk->call_list({tree, "item", item, "-values"});
  }

  void write_db(const std::vector<std::string>& digests) {
    std::string text;
    for (const std::string& d : digests) text += d + "\n";
    dir.write("virus_db.txt", text);
  }

  // Blocks the first progress call of the next scan at the gate.
  void hold_first_progress() {
    gate = std::make_shared<Gate>();
    auto first = std::make_shared<std::atomic<bool>>(true);
    window->_progress_observer = [g = gate, first](std::size_t, std::size_t) {
      if (first->exchange(false)) g->wait_here();
    };
  }

  testing::TempDir dir;
  std::string tmp = (fs::create_directories(fs_path(dir / "tmp")), dir / "tmp");
  testing::ScopedTempDirEnv tmpdir{tmp};
  // The system folders a quick scan looks at besides the temporary directory: unset, and on
  // Windows, where the system sets them, folders of the test's own that do not exist.
#if defined(_WIN32)
  std::string absent_windows = dir / "Windows", absent_appdata = dir / "AppData";
  testing::ScopedEnv windir{"WINDIR", absent_windows.c_str()};
  testing::ScopedEnv appdata{"APPDATA", absent_appdata.c_str()};
#else
  testing::ScopedEnv windir{"WINDIR", nullptr};
  testing::ScopedEnv appdata{"APPDATA", nullptr};
#endif
  testing::ScopedCwd cwd{dir.path()};
  std::string scan_dir = dir / "scan";
  std::unique_ptr<tk::Interp> tk;
  std::unique_ptr<testing::MessageBoxes> recorder;
  std::shared_ptr<Gate> gate;
  std::unique_ptr<MainWindow> window;
};

TEST_F(ScanPagesTest, QuickScanResultCardForNoneOneFiveAndSixThreats) {
  start();
  const std::string planted = join(tmp, "planted");
  struct Case {
    int threats;
    bool accel;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{5, false}, Case{6, false}}) {
    SCOPED_TRACE(c.threats);
    fs::remove_all(fs_path(planted));
    fs::create_directories(fs_path(planted));
    for (int i = 0; i < c.threats; ++i) {
      dir.write("tmp/planted/s" + std::to_string(i) + ".php", kPhpThreat);
    }
    dir.write("tmp/planted/clean.js", "console.log(1);");
    const std::size_t log_before = window->log_entries().size();

    window->quick->scan.gpu_var.set(c.accel);
    window->_start_quick_scan();
    const std::string tag = c.accel ? " [GPU加速]" : "";
    // The scanning look, before any posted update has run.
    EXPECT_TRUE(window->scanning);
    EXPECT_EQ(item_cget(window->quick->disc, "-fill"), kDim);
    EXPECT_EQ(item_cget(window->quick->disc_label, "-text"), "扫描中...");
    EXPECT_EQ(cget(window->quick->scan.progress_label, "-text"), "正在扫描" + tag + "...");
    EXPECT_TRUE(packed(window->quick->scan.progress_frame));
    EXPECT_TRUE(packed(window->quick->scan.stop_btn));
    EXPECT_FALSE(packed(window->quick->result));

    ASSERT_TRUE(wait_until([&] { return !window->scanning; }));
    EXPECT_FALSE(packed(window->quick->scan.progress_frame));
    ASSERT_TRUE(packed(window->quick->result));
    EXPECT_EQ(item_cget(window->quick->disc, "-fill"), kAccent);
    EXPECT_EQ(item_cget(window->quick->disc_label, "-text"), "开始扫描");
    // The last progress text is the temporary directory's last file.
    const std::string label = cget(window->quick->scan.progress_label, "-text");
    EXPECT_TRUE(label.starts_with("已扫描 ")) << label;
    EXPECT_TRUE(label.ends_with("文件 (100%)" + tag)) << label;
    EXPECT_EQ(tk->call_double({window->quick->scan.progress_bar, "cget", "-value"}), 100.0);

    std::vector<ThreatInfo> buffer;
    {
      MutexLock lock(window->quick->threats_mutex);
      buffer = window->quick->threats_buffer;
    }
    ASSERT_EQ(buffer.size(), static_cast<std::size_t>(c.threats));
    std::vector<std::string> expected_log = {"info|开始快速扫描" + tag + "..."};
    for (const ThreatInfo& t : buffer) {
      EXPECT_EQ(t.source, "heuristic");
      expected_log.push_back("warning|发现威胁: " + file_name(t.path) + " - " + t.threat_type);
    }
    if (c.threats == 0) {
      EXPECT_EQ(cget(window->quick->result_icon, "-text"), testing::shown_text(*tk, "\u2705"));
      EXPECT_EQ(cget(window->quick->result_title, "-text"), "系统安全");
      EXPECT_EQ(cget(window->quick->result_title, "-fg"), kAccent);
      EXPECT_EQ(cget(window->quick->result_detail, "-text"), "未发现威胁文件");
      EXPECT_EQ(cget(window->quick->result_detail, "-fg"), kDim);
      expected_log.push_back("success|快速扫描完成: 系统安全");
    } else {
      EXPECT_EQ(cget(window->quick->result_icon, "-text"),
                testing::shown_text(*tk, "\u26A0\uFE0F"));
      EXPECT_EQ(cget(window->quick->result_icon, "-fg"), kDanger);
      EXPECT_EQ(cget(window->quick->result_title, "-text"),
                "发现 " + std::to_string(c.threats) + " 个威胁");
      std::string detail;
      for (int i = 0; i < std::min(c.threats, 5); ++i) {
        if (i > 0) detail += "\n";
        detail += "• " + file_name(buffer[i].path) + " [" + buffer[i].threat_type + "]";
      }
      if (c.threats > 5) detail += "\n... 还有 1 个";
      EXPECT_EQ(cget(window->quick->result_detail, "-text"), detail);
      expected_log.push_back("warning|快速扫描完成: 发现 " + std::to_string(c.threats) + " 个威胁");
    }
    std::vector<std::string> lines = log_lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(log_before - 3));
    EXPECT_EQ(lines, expected_log);
    EXPECT_TRUE(recorder->boxes.empty());  // the quick scan shows its result on the page only
  }
}

TEST_F(ScanPagesTest, CustomScanListsThreatsInReportOrderWithTheirOwnBytes) {
  const std::string evil = "not really malware, only listed";
  write_db({md5_hex(evil)});
  dir.write("scan/evil.exe", evil);
  dir.write("scan/sub/shell.php", kPhpThreat);
  const std::string odd = "[exec touch pwned] $HOME {x.php";
  const std::string& broken = kOddBytesName;
  dir.write("scan/sub/" + odd, kPhpThreat);
  dir.write("scan/" + broken, kPhpThreat);
  dir.write("scan/clean.py", "print('hello')\n");
  start();

  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  EXPECT_EQ(cget(window->custom->start_btn, "-state"), "disabled");
  EXPECT_EQ(cget(window->custom->start_btn, "-text"), "准备中...");
  EXPECT_EQ(cget(window->custom->scan.progress_label, "-text"), "正在扫描...");
  ASSERT_TRUE(wait_for_box());
  EXPECT_FALSE(window->scanning);
  EXPECT_EQ(cget(window->custom->start_btn, "-state"), "normal");
  EXPECT_EQ(cget(window->custom->start_btn, "-text"), "开始扫描");
  EXPECT_FALSE(packed(window->custom->scan.progress_frame));
  EXPECT_EQ(cget(window->custom->scan.progress_label, "-text"), "已扫描 5 / 5 文件 (100%)");

  // Rows in the order the threats were reported, which is the order of the log lines.
  const std::vector<std::string> items = rows(window->custom->table.tree);
  ASSERT_EQ(items.size(), 4u);
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "info|开始自定义扫描: " + scan_dir);
  std::map<std::string, std::string> sources;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ThreatInfo& t = window->custom->table.records().at(items[i]);
    sources[file_name(t.path)] = t.source;
    EXPECT_EQ(
        row_values(window->custom->table.tree, items[i]),
        (std::vector<std::string>{tk::display_text(t.path), t.threat_type, "10/10", t.source}));
    // The log names a file in the table's readable form, also when its name is not UTF-8.
    EXPECT_EQ(lines[1 + i],
              "warning|发现威胁: " + tk::display_text(file_name(t.path)) + " - " + t.threat_type);
  }
  EXPECT_EQ(sources, (std::map<std::string, std::string>{{"evil.exe", "md5"},
                                                         {"shell.php", "heuristic"},
                                                         {odd, "heuristic"},
                                                         {broken, "heuristic"}}));
  EXPECT_EQ(lines[5], "warning|自定义扫描完成: 发现 4 个威胁");
  ASSERT_EQ(recorder->boxes.size(), 1u);
  EXPECT_EQ(recorder->boxes[0].title(), "扫描完成");
  EXPECT_EQ(recorder->boxes[0].message(), "发现 4 个威胁文件，建议隔离");
  EXPECT_EQ(recorder->boxes[0].icon(), "warning");
  EXPECT_EQ(recorder->boxes[0].log_entries, 3u + lines.size());  // the closing line came first

  // A scan of one clean file: no recursion, one progress report, and the "none found" box.
  window->custom->scan.gpu_var.set(true);
  window->custom->path.set(join(scan_dir, "clean.py"));
  window->_start_custom_scan();
  EXPECT_TRUE(rows(window->custom->table.tree).empty());  // cleared at the start
  ASSERT_TRUE(wait_for_box(2));
  EXPECT_EQ(cget(window->custom->scan.progress_label, "-text"),
            "已扫描 1 / 1 文件 (100%) [GPU加速]");
  EXPECT_EQ(recorder->boxes[1].message(), "未发现威胁文件");
  EXPECT_EQ(recorder->boxes[1].icon(), "info");
  const std::vector<std::string> after = log_lines();
  EXPECT_EQ(
      std::vector<std::string>(after.end() - 2, after.end()),
      (std::vector<std::string>{"info|开始自定义扫描: " + join(scan_dir, "clean.py") + " [GPU加速]",
                                "info|自定义扫描完成: 未发现威胁"}));
}

// A list file that repeats the built-in digests adds only its new ones to the count the sidebar
// and the start-up line show.
TEST_F(ScanPagesTest, SignatureCountIsTheNumberOfDistinctDigests) {
  std::vector<std::string> digests(BUILTIN_VIRUS_DB.begin(), BUILTIN_VIRUS_DB.end());
  digests.push_back(md5_hex("one digest of the list's own"));
  write_db(digests);
  start();
  EXPECT_EQ(window->db->get_info().external, 51u);
  EXPECT_EQ(cget(window->db_label, "-text"), "病毒库: 51 条");
  EXPECT_EQ(window->log_entries().at(1)["message"], "病毒库: 51 条");
}

TEST_F(ScanPagesTest, CustomStartRejectsAnEmptyOrMissingPath) {
  start();
  for (const std::string& path : {std::string(), join(scan_dir, "missing")}) {
    SCOPED_TRACE(path);
    recorder->boxes.clear();
    const std::size_t entries = window->log_entries().size();
    window->custom->path.set(path);
    window->_start_custom_scan();
    ASSERT_EQ(recorder->boxes.size(), 1u);
    EXPECT_EQ(recorder->boxes[0].title(), "提示");
    EXPECT_EQ(recorder->boxes[0].message(), "请选择有效的文件或目录");
    EXPECT_FALSE(window->scanning);
    EXPECT_EQ(window->log_entries().size(), entries);
    EXPECT_EQ(cget(window->custom->start_btn, "-text"), "开始扫描");
  }
}

TEST_F(ScanPagesTest, BrowseDialogsFillThePathUnlessCancelled) {
  start();
  auto chosen = std::make_shared<std::string>("/some/dir");
  tk::Command dialog = tk->command([chosen] { return *chosen; });
  tk->call({"interp", "alias", "", "tk_chooseDirectory", "", dialog.name()});
  tk->call({"interp", "alias", "", "tk_getOpenFile", "", dialog.name()});
  window->_browse_dir();
  EXPECT_EQ(window->custom->path.get(), "/some/dir");
  *chosen = "/some/file.exe";
  window->_browse_file();
  EXPECT_EQ(window->custom->path.get(), "/some/file.exe");
  *chosen = "";
  window->_browse_dir();
  window->_browse_file();
  EXPECT_EQ(window->custom->path.get(), "/some/file.exe");
}

TEST_F(ScanPagesTest, StopEndsTheScanThroughTheFinishHandler) {
  for (int i = 0; i < 300; ++i) dir.write("scan/t" + std::to_string(i) + ".php", kPhpThreat);
  start();
  hold_first_progress();
  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  ASSERT_TRUE(wait_until([&] { return gate->reached(); }));

  // Every other start is refused while this scan runs, without a message.
  window->_start_quick_scan();
  window->_start_full_scan();
  window->_start_custom_scan();
  EXPECT_EQ(item_cget(window->quick->disc_label, "-text"), "开始扫描");
  EXPECT_FALSE(packed(window->quick->scan.progress_frame));
  EXPECT_EQ(cget(window->full->start_btn, "-text"), "开始全盘扫描");
  EXPECT_FALSE(packed(window->full->scan.progress_frame));

  // Two presses: two stop requests, two log lines; the panel stays until the finish.
  tk->call({window->custom->scan.stop_btn, "invoke"});
  tk->call({window->custom->scan.stop_btn, "invoke"});
  EXPECT_TRUE(window->scanning);
  EXPECT_TRUE(packed(window->custom->scan.progress_frame));
  gate->open();
  ASSERT_TRUE(wait_for_box());

  const std::size_t found = rows(window->custom->table.tree).size();
  EXPECT_LT(found, 300u);
  std::vector<std::string> expected = {"info|开始自定义扫描: " + scan_dir, "info|用户停止了扫描",
                                       "info|用户停止了扫描"};
  std::vector<std::string> lines = log_lines();
  // Threat lines may come before or between the stop lines; take them out and count them.
  std::size_t threat_lines = 0;
  std::erase_if(lines, [&](const std::string& l) {
    const bool threat = l.starts_with("warning|发现威胁: ");
    threat_lines += threat;
    return threat;
  });
  EXPECT_EQ(threat_lines, found);
  // A stopped scan says so and how far it got, never that nothing was found.
  ASSERT_EQ(lines.size(), expected.size() + 1);
  const std::string closing = lines.back();
  lines.pop_back();
  EXPECT_TRUE(closing.starts_with("warning|自定义扫描已停止: 已扫描 ")) << closing;
  EXPECT_EQ(recorder->boxes[0].title(), "扫描已停止");
  EXPECT_EQ(recorder->boxes[0].icon(), "warning");
  const std::string message = recorder->boxes[0].message();
  EXPECT_TRUE(message.starts_with("扫描已停止: 已扫描 ")) << message;
  EXPECT_EQ(message.find("未发现"), std::string::npos) << message;
  if (found > 0) {
    EXPECT_TRUE(closing.ends_with("，发现 " + std::to_string(found) + " 个威胁")) << closing;
    EXPECT_TRUE(message.ends_with("\n发现 " + std::to_string(found) + " 个威胁文件，建议隔离"));
  }
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(window->scanning);
  EXPECT_FALSE(packed(window->custom->scan.progress_frame));

  // With no scan running the stop button does nothing.
  window->_stop_scan();
  EXPECT_EQ(log_lines().size(), 4u + threat_lines);
}

TEST_F(ScanPagesTest, QuickScanStartIsRefusedByCustomAndFullWhileItRuns) {
  for (int i = 0; i < 50; ++i) dir.write("tmp/q/t" + std::to_string(i) + ".php", kPhpThreat);
  start();
  hold_first_progress();
  window->_start_quick_scan();
  ASSERT_TRUE(wait_until([&] { return gate->reached(); }));
  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  window->_start_full_scan();
  EXPECT_EQ(cget(window->custom->start_btn, "-text"), "开始扫描");
  EXPECT_EQ(cget(window->full->start_btn, "-text"), "开始全盘扫描");
  EXPECT_TRUE(recorder->boxes.empty());
  gate->open();
  ASSERT_TRUE(wait_until([&] { return !window->scanning; }));
  const std::vector<std::string> lines = log_lines();
  EXPECT_EQ(lines.front(), "info|开始快速扫描...");
  EXPECT_EQ(lines.back(), "warning|快速扫描完成: 发现 50 个威胁");
}

TEST_F(ScanPagesTest, WorkerFailureGivesTheErrorLineAndTheIdlePage) {
  dir.write("scan/a.php", kPhpThreat);
  start();
  window->engine->set_walk_hook([](ScanEngine::WalkStage, const std::string&, const std::string&) {
    throw std::runtime_error("磁盘坏了");
  });
  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  ASSERT_TRUE(wait_until([&] { return !window->scanning; }));
  window->engine->set_walk_hook(nullptr);
  tk->update();
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"info|开始自定义扫描: " + scan_dir,
                                                   "error|自定义扫描失败: 磁盘坏了"}));
  EXPECT_TRUE(recorder->boxes.empty());
  EXPECT_EQ(cget(window->custom->start_btn, "-text"), "开始扫描");
  EXPECT_FALSE(packed(window->custom->scan.progress_frame));
}

TEST_F(ScanPagesTest, ContextMenuQuarantinesAndDeletesTheRowsOwnFile) {
  const std::string odd = "[exec touch pwned] $HOME {x.php";
  const std::string& broken = kOddBytesName;
  const std::string plain = "plain.php";
  for (const std::string& name : {odd, broken, plain}) dir.write("scan/" + name, kPhpThreat);
  start();
  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  ASSERT_TRUE(wait_for_box());
  recorder->boxes.clear();
  window->_select_nav(&MainWindow::_show_custom);
  tk->update();
  const std::string& tree = window->custom->table.tree;
  const auto item_of = [&](const std::string& name) -> std::string {
    for (const auto& [item, t] : window->custom->table.records()) {
      if (file_name(t.path) == name) return item;
    }
    return {};
  };
  const auto posts_menu = [&](int x, int y) {
    return testing::posts_menu(*tk, window->custom->context_menu,
                               [&] { window->_show_context_menu(x, y, 100, 100); });
  };

  // Right button over an empty part of the table: no menu, the selection stays.
  const std::vector<std::string> all = rows(tree);
  ASSERT_EQ(all.size(), 3u);
  const std::vector<std::string> last = tk->call_list({tree, "bbox", all[2]});
  ASSERT_EQ(last.size(), 4u);
  tk->call({tree, "selection", "set", tk::Word::list({all[0], all[1]})});
  EXPECT_FALSE(posts_menu(10, std::stoi(last[1]) + std::stoi(last[3]) + 20));
  EXPECT_EQ(tk->call_list({tree, "selection"}).size(), 2u);

  // Over a row: that row alone is selected and the menu is posted.
  const std::string odd_item = item_of(odd);
  const std::vector<std::string> bbox = tk->call_list({tree, "bbox", odd_item});
  ASSERT_EQ(bbox.size(), 4u);
  const int y = std::stoi(bbox[1]) + std::stoi(bbox[3]) / 2;
  EXPECT_TRUE(posts_menu(10, y));
  EXPECT_EQ(tk->call_list({tree, "selection"}), std::vector<std::string>{odd_item});

  // Quarantine, answered "no": nothing happens.
  recorder->answers = {"no"};
  tk->call({window->custom->context_menu, "invoke", 0});
  ASSERT_EQ(recorder->boxes.size(), 1u);
  EXPECT_EQ(recorder->boxes[0].title(), "确认");
  EXPECT_EQ(recorder->boxes[0].message(), "确定要隔离以下文件吗？\n" + join(scan_dir, odd));
  EXPECT_TRUE(exists(join(scan_dir, odd)));
  EXPECT_EQ(rows(tree).size(), 3u);

  // Answered "yes": the file goes to the store with the record its row shows, the row goes.
  recorder->boxes.clear();
  const std::size_t entries = window->log_entries().size();
  const ThreatInfo judged = window->custom->table.records().at(odd_item);
  EXPECT_EQ(judged.md5, md5_hex(kPhpThreat));
  EXPECT_EQ(row_values(tree, odd_item),
            (std::vector<std::string>{join(scan_dir, odd), judged.threat_type,
                                      std::to_string(judged.severity) + "/10", "heuristic"}));
  tk->call({window->custom->context_menu, "invoke", 0});
  ASSERT_EQ(recorder->boxes.size(), 2u);
  EXPECT_EQ(recorder->boxes[1].title(), "成功");
  EXPECT_EQ(recorder->boxes[1].message(), "文件已隔离");
  EXPECT_FALSE(exists(join(scan_dir, odd)));
  EXPECT_EQ(rows(tree).size(), 2u);
  EXPECT_EQ(window->log_entries().back()["message"], "已隔离: " + odd);
  EXPECT_EQ(window->log_entries().back()["level"], "success");
  EXPECT_EQ(recorder->boxes[1].log_entries, entries + 1);
  int stored = 0;
  for (const auto& e : fs::directory_iterator(fs_path(window->quarantine_store->dir()))) {
    const std::string name = testing::utf8_text(e.path().filename());
    if (!name.ends_with(".quarantined")) continue;
    ++stored;
    // Named by the digest's first 16 characters, as every stored file with a digest is.
    EXPECT_TRUE(name.starts_with(judged.md5.substr(0, 16) + "_")) << name;
    const auto sidecar =
        nlohmann::json::parse(std::ifstream(fs::path(e.path()) += ".info"), nullptr, false);
    EXPECT_EQ(sidecar["original_path"], join(scan_dir, odd));
    EXPECT_EQ(sidecar["md5"], judged.md5);
    EXPECT_EQ(sidecar["threat_type"], judged.threat_type);
    EXPECT_EQ(sidecar["severity"], judged.severity);
  }
  EXPECT_EQ(stored, 1);

  // Delete of the row whose name is not UTF-8: "no", then "yes" removes the very bytes.
  const std::string broken_item = item_of(broken);
  tk->call({tree, "selection", "set", tk::Word::list({broken_item})});
  recorder->boxes.clear();
  recorder->answers = {"no", "yes"};
  window->_delete_selected();
  EXPECT_TRUE(exists(join(scan_dir, broken)));
  window->_delete_selected();
  ASSERT_EQ(recorder->boxes.size(), 2u);
  EXPECT_EQ(recorder->boxes[1].title(), "警告");
  EXPECT_EQ(recorder->boxes[1].icon(), "warning");
  EXPECT_EQ(
      recorder->boxes[1].message(),
      tk::display_text("永久删除以下文件？\n" + join(scan_dir, broken) + "\n\n此操作不可恢复！"));
  EXPECT_FALSE(exists(join(scan_dir, broken)));
  EXPECT_EQ(rows(tree).size(), 1u);
  EXPECT_EQ(boxes_default(1), "no");  // a permanent delete is answered "否" by default
  EXPECT_EQ(window->log_entries().back()["message"], "已删除: " + tk::display_text(broken));

  // Failures: the file of the last row is gone behind the page's back. Each box gives the
  // reason, and the log has it at level error with the file's name, logged before the box.
  const std::string plain_item = item_of(plain);
  fs::remove(fs_path(join(scan_dir, plain)));
  tk->call({tree, "selection", "set", tk::Word::list({plain_item})});
  recorder->boxes.clear();
  const std::size_t before = window->log_entries().size();
  window->_quarantine_selected();
  ASSERT_EQ(recorder->boxes.size(), 2u);
  EXPECT_EQ(recorder->boxes[1].title(), "错误");
  EXPECT_EQ(recorder->boxes[1].message(), "隔离失败: 文件不存在");
  EXPECT_EQ(recorder->boxes[1].log_entries, before + 1);
  EXPECT_EQ(log_lines().back(), "error|隔离失败: plain.php: 文件不存在");
  window->_delete_selected();
  ASSERT_EQ(recorder->boxes.size(), 4u);
  EXPECT_EQ(recorder->boxes[3].title(), "错误");
  const std::string delete_box = recorder->boxes[3].message();
#if defined(_WIN32)
  // The system's own text for a missing file, in the system's language.
  EXPECT_TRUE(delete_box.starts_with("删除失败: ")) << delete_box;
  EXPECT_GT(delete_box.size(), std::string("删除失败: ").size());
#else
  EXPECT_EQ(delete_box, "删除失败: No such file or directory");
#endif
  EXPECT_EQ(recorder->boxes[3].log_entries, before + 2);
  EXPECT_EQ(log_lines().back(),
            "error|删除失败: plain.php: " + delete_box.substr(std::string("删除失败: ").size()));
  EXPECT_EQ(rows(tree), std::vector<std::string>{plain_item});
  // Nothing else was logged: no success for either failure.
  EXPECT_EQ(window->log_entries().size(), before + 2);

  // Nothing selected: the commands do nothing.
  tk->call({tree, "selection", "set", tk::Word::list({})});
  recorder->boxes.clear();
  window->_quarantine_selected();
  window->_delete_selected();
  EXPECT_TRUE(recorder->boxes.empty());
}

// A name with a character outside the BMP (U+1F9A0): where Tk would draw it as boxes (Tk 8 on
// Windows) the table row, the log view and the message box spell it out; the row's record and
// the log's entry keep the name itself.
TEST_F(ScanPagesTest, ANameBeyondTheBmpIsSpelledOutWhereTkCannotDrawIt) {
  const std::string name = "病毒\U0001F9A0.php";
#if defined(_WIN32)
  const std::string shown = "病毒\\U0001F9A0.php";
#else
  const std::string shown = name;  // Tk with Xft draws it through the colour emoji font
#endif
  dir.write("scan/" + name, kPhpThreat);
  start();
  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  ASSERT_TRUE(wait_for_box());
  recorder->boxes.clear();

  const std::string& tree = window->custom->table.tree;
  const std::vector<std::string> items = rows(tree);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(row_values(tree, items[0]).at(0), join(scan_dir, shown));
  EXPECT_EQ(window->custom->table.records().at(items[0]).path, join(scan_dir, name));

  const std::string found = "发现威胁: " + name + " - ";
  const auto entries = window->log_entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
    return e["message"].template get<std::string>().starts_with(found);
  }));
  const std::string view = tk->call({window->logs->text, "get", "1.0", "end-1c"});
  EXPECT_NE(view.find("发现威胁: " + shown + " - "), std::string::npos) << view;
#if defined(_WIN32)
  EXPECT_EQ(view.find(name), std::string::npos) << view;
#endif

  tk->call({tree, "selection", "set", tk::Word::list({items[0]})});
  recorder->answers = {"no"};
  window->_quarantine_selected();
  ASSERT_EQ(recorder->boxes.size(), 1u);
  EXPECT_EQ(recorder->boxes[0].message(), "确定要隔离以下文件吗？\n" + join(scan_dir, shown));
}

// The full scan walks its first root (on Windows the first drive, on Linux /) and is stopped at
// its first progress report, before it reaches any other root: under wine one of the drives is
// the whole host's file system.
TEST_F(ScanPagesTest, FullScanOfRootStoppedAfterItsFirstProgressReport) {
  // An eligible file on the first root, so that its scan reports progress whatever else that
  // root holds (under wine the first drive may hold no other eligible file).
  dir.write("scan/first.bat", "echo first\r\n");
  start();
  auto reports = std::make_shared<std::atomic<int>>(0);
  ScanEngine* engine = window->engine.get();
  window->_progress_observer = [reports, engine](std::size_t, std::size_t) {
    if (reports->fetch_add(1) == 0) engine->stop();
  };
  const std::vector<std::string> roots = engine->_full_scan_roots();
  ASSERT_FALSE(roots.empty());
  auto strayed = std::make_shared<std::atomic<bool>>(false);
  engine->set_walk_hook([first = roots.front(), strayed, engine](
                            ScanEngine::WalkStage, const std::string& d, const std::string&) {
    if (!d.starts_with(first) && !strayed->exchange(true)) engine->stop();
  });
  window->_start_full_scan();
  EXPECT_EQ(cget(window->full->scan.progress_label, "-text"), "正在扫描所有磁盘...");
  EXPECT_EQ(cget(window->full->start_btn, "-text"), "准备中...");
  EXPECT_EQ(tk->call({"bind", window->full->table.tree, "<Button-3>"}), "");  // no context menu
  ASSERT_TRUE(wait_for_box());
  EXPECT_GE(reports->load(), 1);
  // Stopped after its first report: it says so, with how far it got, and never "安全".
  EXPECT_EQ(recorder->boxes[0].title(), "扫描已停止");
  EXPECT_TRUE(recorder->boxes[0].message().starts_with("扫描已停止: 已扫描 "))
      << recorder->boxes[0].message();
  EXPECT_EQ(recorder->boxes[0].message().find("安全"), std::string::npos);
  EXPECT_TRUE(cget(window->full->scan.progress_label, "-text").starts_with("已扫描 "));
  EXPECT_EQ(cget(window->full->start_btn, "-text"), "开始全盘扫描");
  EXPECT_EQ(cget(window->full->start_btn, "-state"), "normal");
  const std::vector<std::string> lines = log_lines();
  EXPECT_EQ(lines.front(), "info|开始全盘扫描...");
  EXPECT_TRUE(lines.back().starts_with("warning|全盘扫描已停止: 已扫描 ")) << lines.back();
  engine->set_walk_hook(nullptr);
  EXPECT_FALSE(*strayed) << "the scan went on past " << roots.front();
}

TEST_F(ScanPagesTest, StoppedQuickScanSaysHowFarItGotAndListsItsThreats) {
  for (int i = 0; i < 200; ++i) dir.write("tmp/q/c" + std::to_string(i) + ".js", "var a = 1;");
  start();
  struct Case {
    bool with_threat;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.with_threat);
    if (c.with_threat) dir.write("tmp/q/a.php", kPhpThreat);
    ScanEngine* engine = window->engine.get();
    window->_progress_observer = [engine](std::size_t current, std::size_t) {
      if (current == 50) engine->stop();
    };
    window->_start_quick_scan();
    ASSERT_TRUE(wait_until([&] { return !window->scanning; }));
    window->_progress_observer = nullptr;
    const std::string title = cget(window->quick->result_title, "-text");
    const std::string detail = cget(window->quick->result_detail, "-text");
    EXPECT_EQ(detail.find("安全"), std::string::npos) << detail;
    EXPECT_TRUE(detail.starts_with("扫描已停止: 已扫描 ")) << detail;
    const std::vector<std::string> lines = log_lines();
    EXPECT_TRUE(lines.back().starts_with("warning|快速扫描已停止: 已扫描 ")) << lines.back();
    std::size_t found = 0;
    {
      MutexLock lock(window->quick->threats_mutex);
      found = window->quick->threats_buffer.size();
    }
    if (found == 0) {
      EXPECT_EQ(title, "扫描已停止");
    } else {
      EXPECT_EQ(title, "发现 " + std::to_string(found) + " 个威胁");
      EXPECT_NE(detail.find("• a.php ["), std::string::npos) << detail;
    }
  }
}

TEST_F(ScanPagesTest, EnterInThePathAndReturnOnAFocusedButtonStartTheScan) {
  dir.write("scan/a.php", kPhpThreat);
  start();
  tk->call({"wm", "deiconify", "."});
  window->_select_nav(&MainWindow::_show_custom);
  tk->update();
  // Return on the focused start button with no path: the start's own warning.
  tk->call({"focus", "-force", window->custom->start_btn});
  tk->call({"event", "generate", window->custom->start_btn, "<Return>"});
  tk->update();
  ASSERT_EQ(recorder->boxes.size(), 1u);
  EXPECT_EQ(recorder->boxes[0].message(), "请选择有效的文件或目录");
  // Enter in the path entry scans that path.
  window->custom->path.set(scan_dir);
  tk->call({"focus", "-force", window->custom->path_entry});
  tk->call({"event", "generate", window->custom->path_entry, "<Return>"});
  tk->update();
  ASSERT_TRUE(wait_for_box(2));
  EXPECT_EQ(recorder->boxes[1].message(), "发现 1 个威胁文件，建议隔离");
}

#if !defined(_WIN32)
// A threat reached through a symbolic link: delete removes the judged file, the link's target,
// and says which file that is before it does. Not on Windows, where making a symbolic link
// needs a privilege that a user's test run does not have.
TEST_F(ScanPagesTest, DeleteThroughASymbolicLinkRemovesTheJudgedFile) {
  const std::string target = dir.write("elsewhere/payload.php", kPhpThreat);
  fs::create_directories(scan_dir);
  fs::create_symlink(target, scan_dir + "/link.php");
  start();
  window->custom->table.add({scan_dir + "/link.php", "x", "可疑", 10, "heuristic"});
  const std::vector<std::string> items = rows(window->custom->table.tree);
  ASSERT_EQ(items.size(), 1u);
  tk->call({window->custom->table.tree, "selection", "set", tk::Word::list({items[0]})});
  window->_delete_selected();
  ASSERT_EQ(recorder->boxes.size(), 1u);
  EXPECT_EQ(recorder->boxes[0].message(), "永久删除以下文件？\n" + target + "\n\n此操作不可恢复！");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(rows(window->custom->table.tree).empty());
  EXPECT_EQ(window->log_entries().back()["message"], "已删除: link.php");
}
#endif

// A scan that passed over a file it could not read says so, in its box and its closing line: it
// never reports a plain "nothing found".
TEST_F(ScanPagesTest, FilesThatCouldNotBeReadAreCountedInTheResult) {
  dir.write("scan/a.php", "<?php echo 1; ?>");
  dir.write("scan/sub/b.py", "print(1)\n");
  start();
  // a.php is gone between the walk and its verdict.
  window->engine->set_walk_hook(
      [&](ScanEngine::WalkStage stage, const std::string& d, const std::string&) {
        if (stage == ScanEngine::WalkStage::kReached && d == join(scan_dir, "sub")) {
          fs::remove(fs_path(join(scan_dir, "a.php")));
        }
      });
  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  ASSERT_TRUE(wait_for_box());
  window->engine->set_walk_hook(nullptr);
  EXPECT_EQ(recorder->boxes[0].message(), "未发现威胁文件，1 个文件无法读取");
  EXPECT_EQ(recorder->boxes[0].icon(), "warning");
  EXPECT_EQ(log_lines().back(), "warning|自定义扫描完成: 未发现威胁，1 个文件无法读取");
}

// The user's exclusions, read from settings.json at the start and replaced through the settings
// change hook: every scan leaves them out, and its result says how many items it left out.
TEST_F(ScanPagesTest, ExclusionsFromTheSettingsAreLeftOutAndCountedInEveryResult) {
  const std::string settings_file = user_settings_file().value();
  fs::create_directories(fs_path(settings_file).parent_path());
  struct Remove {
    std::string file;
    ~Remove() { fs::remove(fs_path(file)); }  // the data folder is the test program's own
  } remove{settings_file};
  UserSettings settings;
  settings.exclusions = {join(scan_dir, "skip")};
  std::string error;
  ASSERT_TRUE(save_user_settings(settings_file, settings, &error)) << error;
  dir.write("scan/skip/a.php", kPhpThreat);
  dir.write("scan/b.php", "<?php echo 1; ?>");
  start();
  EXPECT_EQ(window->current_settings(), settings);

  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  ASSERT_TRUE(wait_for_box());
  EXPECT_EQ(recorder->boxes[0].message(), "未发现威胁文件，已排除 1 项");
  EXPECT_EQ(recorder->boxes[0].icon(), "info");
  EXPECT_EQ(log_lines().back(), "info|自定义扫描完成: 未发现威胁，已排除 1 项");

  // New settings hold from the next scan on and reach the file.
  settings.exclusions = {join(tmp, "skip")};
  window->change_settings(settings);
  window->_start_custom_scan();
  ASSERT_TRUE(wait_for_box(2));
  EXPECT_EQ(recorder->boxes[1].message(), "发现 1 个威胁文件，建议隔离");
  window->settings_store->flush();
  EXPECT_EQ(load_user_settings(settings_file), settings);

  dir.write("tmp/skip/c.php", kPhpThreat);
  window->_start_quick_scan();
  ASSERT_TRUE(wait_until([&] { return !window->scanning; }));
  EXPECT_EQ(cget(window->quick->result_title, "-text"), "系统安全");
  EXPECT_EQ(cget(window->quick->result_detail, "-text"), "未发现威胁文件，已排除 1 项");
  EXPECT_EQ(log_lines().back(), "success|快速扫描完成: 系统安全，已排除 1 项");

  // The full scan with every root excluded walks nothing.
  settings.exclusions = window->engine->_full_scan_roots();
  window->change_settings(settings);
  window->_start_full_scan();
  ASSERT_TRUE(wait_for_box(3));
  const std::string n = std::to_string(settings.exclusions.size());
  EXPECT_EQ(recorder->boxes[2].message(), "未发现威胁文件，已排除 " + n + " 项");
  EXPECT_EQ(log_lines().back(), "info|全盘扫描完成: 未发现威胁，已排除 " + n + " 项");
}

// What a container step reports, played by a test double of the step interface: files named
// "*partial*" cannot be judged in full, files named "*holder*" hold a threat at "dir/inner.exe".
class ContainerLikeStep final : public DetectionStep {
 public:
  std::string_view name() const override { return "container-like"; }
  Kind kind() const override { return Kind::kContent; }
  bool reads_itself(std::string_view name, std::uint64_t) const override {
    return name.find("partial") != std::string_view::npos ||
           name.find("holder") != std::string_view::npos;
  }
  std::optional<Detection> examine(const FileView& file) const noexcept override {
    return assess(file).found;
  }
  Outcome assess(const FileView& file) const noexcept override {
    if (file.path.find("holder") != std::string_view::npos) {
      return {Detection{"恶意软件.external", 10, "md5", "dir/inner.exe"}, true};
    }
    return {std::nullopt, false, "压缩包已损坏"};
  }
};

// A file the detector could not judge in full has its own warning line with its reason, and the
// results count it and never call the system safe. A threat inside a container is logged and
// listed as "file » member"; the table's quarantine takes the whole file, and the sidecar's
// threat text keeps the member.
TEST_F(ScanPagesTest, NotFullyScannedFilesAndThreatsInsideContainers) {
  dir.write("scan/partial.exe", "cut short");
  // Deep enough that its path is shortened in the table.
  std::string deep = "sub";
  for (int i = 0; i < 12; ++i) deep += "/a_rather_long_folder_name_" + std::to_string(i);
  dir.write("scan/" + deep + "/holder.exe", "holds a member");
  dir.write("tmp/partial_too.exe", "cut short too");
  start();
  ASSERT_TRUE(wait_until([&] { return window->sources.ready; }));
  Detector::Steps steps = Detector::standard_steps(*window->db);
  steps.push_back(std::make_unique<ContainerLikeStep>());
  window->engine->set_detector(std::make_shared<Detector>(*window->db, std::move(steps)));

  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  ASSERT_TRUE(wait_for_box());
  EXPECT_EQ(recorder->boxes[0].message(), "发现 1 个威胁文件，建议隔离，未完全扫描 1 个");
  std::vector<std::string> lines = log_lines();
  const std::string partial = join(scan_dir, "partial.exe");
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "warning|未完全扫描: " + partial + "（压缩包已损坏）"),
      lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "warning|发现威胁: holder.exe » dir/inner.exe - 恶意软件.external"),
            lines.end());
  EXPECT_EQ(lines.back(), "warning|自定义扫描完成: 发现 1 个威胁，未完全扫描 1 个");

  // The row names the member after the file; its values and its record keep the file's path.
  const std::string& tree = window->custom->table.tree;
  const std::string holder = join(scan_dir, deep + "/holder.exe");
  ASSERT_EQ(rows(tree).size(), 1u);
  const std::string item = rows(tree)[0];
  // The path gives way in the middle; the file name and the member stay whole.
  const std::string text = tk->call({tree, "item", item, "-text"});
  EXPECT_NE(text.find("\u2026"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(std::string(1, testing::kSeparator) + "holder.exe » dir/inner.exe"))
      << text;
  EXPECT_EQ(row_values(tree, item)[0], holder);
  tk->call({tree, "selection", "set", item});
  tk->update();
  EXPECT_EQ(window->custom->table.detail_text(), holder + " » dir/inner.exe");

  recorder->boxes.clear();
  window->_quarantine_selected();
  ASSERT_TRUE(wait_until([&] { return !exists(holder); }));
  int stored = 0;
  for (const auto& e : fs::directory_iterator(fs_path(window->quarantine_store->dir()))) {
    if (!testing::utf8_text(e.path().filename()).ends_with(".quarantined")) continue;
    ++stored;
    const auto sidecar =
        nlohmann::json::parse(std::ifstream(fs::path(e.path()) += ".info"), nullptr, false);
    EXPECT_EQ(sidecar["original_path"], holder);
    EXPECT_EQ(sidecar["md5"], md5_hex("holds a member"));
    EXPECT_EQ(sidecar["threat_type"], "恶意软件.external（位于 dir/inner.exe）");
  }
  EXPECT_EQ(stored, 1);

  // The quick scan finds nothing but cannot say the system is safe.
  window->_start_quick_scan();
  ASSERT_TRUE(wait_until([&] { return !window->scanning; }));
  EXPECT_EQ(cget(window->quick->result_title, "-text"), "未发现威胁");
  EXPECT_EQ(cget(window->quick->result_detail, "-text"), "未发现威胁文件，未完全扫描 1 个");
  lines = log_lines();
  EXPECT_EQ(lines[lines.size() - 2],
            "warning|未完全扫描: " + join(tmp, "partial_too.exe") + "（压缩包已损坏）");
  EXPECT_EQ(lines.back(), "warning|快速扫描完成: 未发现威胁，未完全扫描 1 个");
}

// A settings file that cannot be read is set aside, whole, and said in the log; the defaults hold.
TEST_F(ScanPagesTest, DamagedSettingsFileIsSetAsideAtTheStart) {
  const std::string settings_file = user_settings_file().value();
  const fs::path folder = fs_path(settings_file).parent_path();
  fs::create_directories(folder);
  {
    std::ofstream out(fs_path(settings_file), std::ios::binary);
    out << "{\"exclusions\": [";
  }
  start();
  EXPECT_EQ(window->current_settings(), UserSettings{});
  EXPECT_FALSE(fs::exists(fs_path(settings_file)));
  std::string kept;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = testing::utf8_text(entry.path().filename());
    if (name.starts_with("settings.json.unreadable-")) kept = testing::utf8_text(entry.path());
  }
  ASSERT_NE(kept, "");
  const auto entries = window->log_entries();
  EXPECT_EQ(entries.back()["message"], "设置文件无法读取，已另存为 " + kept + "，现使用默认设置");
  EXPECT_EQ(entries.back()["level"], "warning");
  fs::remove(fs_path(kept));
}

// Progress reports coalesce: the label shows the latest count a few dozen times a second, not
// once per file, and the last count is on screen when the scan ends.
TEST_F(ScanPagesTest, ProgressUpdatesCoalesceAndEndOnTheLastCount) {
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) dir.write("scan/f" + std::to_string(i) + ".js", "var a;");
  start();
  auto writes = std::make_shared<int>(0);
  tk::Command count = tk->command([writes](const tk::Args&) { ++*writes; });
  tk->call({"trace", "add", "variable", window->custom->scan.progress_text.name(), "write",
            count.name()});
  window->custom->path.set(scan_dir);
  const auto begun = std::chrono::steady_clock::now();
  window->_start_custom_scan();
  ASSERT_TRUE(wait_for_box());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - begun)
                           .count();
  EXPECT_EQ(cget(window->custom->scan.progress_label, "-text"), "已扫描 3000 / 3000 文件 (100%)");
  // One write for the starting text, at most one per 40 ms while it runs, and the last count.
  EXPECT_LE(*writes, elapsed / 40 + 3) << elapsed << " ms";
  EXPECT_LT(*writes, kFiles / 10);
}

// Thousands of threats reach the table a frame's worth at a time: every one, once, in the order
// the engine reported them (the order of their log lines), and all of them before the finish box
// opens. The log view shows their lines in the same order, the closing line after them.
TEST_F(ScanPagesTest, ManyThreatsReachTheTableInBatchesInOrderBeforeTheFinish) {
  constexpr int kThreats = 2000;
  for (int i = 0; i < kThreats; ++i) {
    // Each with content of its own, spread over folders so that they finish in no set order.
    dir.write("scan/d" + std::to_string(i % 16) + "/t" + std::to_string(i) + ".php",
              "<?php // " + std::to_string(i) + "\n" + kPhpThreat);
    if (i % 4 == 0) {
      dir.write("scan/d" + std::to_string(i % 16) + "/c" + std::to_string(i) + ".js", "var a;");
    }
  }
  start();
  // The box records how many rows the table held when it opened.
  recorder =
      std::make_unique<testing::MessageBoxes>(*tk, [this] { return window->custom->table.size(); });
  // How often the table was scrolled to its newest row: once per batch, not once per row.
  auto sees = std::make_shared<int>(0);
  tk::Command count = tk->command([sees](const tk::Args& a) {
    if (!a.empty() && a[0].find(" see ") != std::string::npos) ++*sees;
  });
  tk->call({"trace", "add", "execution", window->custom->table.tree, "enter", count.name()});
  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  ASSERT_TRUE(wait_for_box());
  ASSERT_EQ(recorder->boxes.size(), 1u);
  EXPECT_EQ(recorder->boxes[0].message(), "发现 2000 个威胁文件，建议隔离");
  EXPECT_EQ(recorder->boxes[0].log_entries, static_cast<std::size_t>(kThreats));

  // The table's rows against the log's threat lines, in order.
  std::vector<std::string> logged;
  for (const std::string& line : log_lines()) {
    if (line.starts_with("warning|发现威胁: ")) logged.push_back(line);
  }
  ASSERT_EQ(logged.size(), static_cast<std::size_t>(kThreats));
  const std::vector<std::pair<std::string, ThreatInfo>> table = window->custom->table.all_rows();
  ASSERT_EQ(table.size(), static_cast<std::size_t>(kThreats));
  std::set<std::string> paths;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ThreatInfo& t = table[i].second;
    paths.insert(t.path);
    ASSERT_EQ(logged[i], "warning|发现威胁: " + file_name(t.path) + " - " + t.threat_type) << i;
    ASSERT_EQ(row_values(window->custom->table.tree, table[i].first).at(0), t.path);
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kThreats));
  EXPECT_LT(*sees, kThreats / 4);
  tk->call({"trace", "remove", "execution", window->custom->table.tree, "enter", count.name()});

  // The log view catches up: the threat lines in order, then the closing line.
  const std::string closing = "自定义扫描完成: 发现 2000 个威胁";
  std::vector<std::string> view;
  ASSERT_TRUE(wait_until([&] {
    view.clear();
    std::istringstream text(
        tk->call({window->logs->text, "get", "-displaychars", "1.0", "end-1c"}));
    for (std::string line; std::getline(text, line);) view.push_back(line);
    return !view.empty() && view.back().ends_with(closing);
  }));
  std::vector<std::string> shown;
  for (const std::string& line : view) {
    const std::size_t at = line.find("] 发现威胁: ");
    if (at != std::string::npos) shown.push_back("warning|" + line.substr(at + 2));
  }
  EXPECT_EQ(shown, logged);
}

// A page destroyed while its scan runs stops the scan and waits for its worker: once the window
// is gone, no thread of the scan calls into it any more (the sanitizer builds see any use of
// what was freed). Each scan is held in its progress reports until a stop is requested, which
// only the destruction does here.
TEST_F(ScanPagesTest, DestroyingTheWindowMidScanStopsAndEndsItsWorkerFirst) {
  for (int i = 0; i < 50; ++i) dir.write("tmp/d/t" + std::to_string(i) + ".php", kPhpThreat);
  for (int i = 0; i < 50; ++i) dir.write("scan/t" + std::to_string(i) + ".php", kPhpThreat);
  struct Case {
    const char* page;
    std::function<void(MainWindow&)> start;
  };
  const Case cases[] = {
      {"quick", [](MainWindow& w) { w._start_quick_scan(); }},
      {"custom",
       [this](MainWindow& w) {
         w.custom->path.set(scan_dir);
         w._start_custom_scan();
       }},
      {"full", [](MainWindow& w) { w._start_full_scan(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    start();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto released = std::make_shared<std::atomic<bool>>(false);
    ScanEngine* engine = window->engine.get();
    window->_progress_observer = [calls, released, engine](std::size_t, std::size_t) {
      calls->fetch_add(1);
      // Bounded, so that a destruction that never asks for the stop fails instead of hanging.
      const auto limit = std::chrono::steady_clock::now() + 60s;
      while (!engine->stop_requested() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
      if (engine->stop_requested()) released->store(true);
    };
    c.start(*window);
    ASSERT_TRUE(wait_until([&] { return calls->load() > 0; }));
    ASSERT_TRUE(window->scanning);
    window.reset();
    EXPECT_TRUE(released->load()) << "the destruction did not stop the scan";
    const int at_destruction = calls->load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls->load(), at_destruction) << "a scan thread outlived the window";
    tk->update();  // what the worker posted finds its page gone
    recorder.reset();
    tk.reset();
  }
}

// The exit sequence ends the process at once while a scan runs, without waiting for it: this
// test program is started again as a child, which holds a quick scan inside its first progress
// report for good and then runs the exit sequence.
TEST_F(ScanPagesTest, ExitDuringAScanIsImmediate) {
  const char* const kChild = "ARDYX_EXIT_DURING_SCAN_CHILD";
  if (std::getenv(kChild) != nullptr) {
    try {
      for (int i = 0; i < 20; ++i) dir.write("tmp/e/t" + std::to_string(i) + ".php", kPhpThreat);
      start();
      hold_first_progress();
      window->_start_quick_scan();
      if (!wait_until([&] { return gate->reached(); })) std::_Exit(4);
      window->_on_exit();
    } catch (...) {
      std::_Exit(2);
    }
  }
  const testing::ScopedEnv child(kChild, "1");
  testing::Program program(testing::self_executable(), dir.path(), tmp, true,
                           {"--gtest_filter=ScanPagesTest.ExitDuringAScanIsImmediate"});
  const std::optional<int> status = program.wait_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the process did not end";
  ASSERT_TRUE(testing::exited_normally(*status)) << *status;
  EXPECT_EQ(testing::exit_code(*status), 0);
}

// Paths shortened in the middle, measured here in terminal cells: the file name stays whole,
// folders go from the middle, taken alternately from the start and the end while they fit.
TEST(ThreatTablePathText, ShortensInTheMiddleAndKeepsTheFileName) {
  const TextMeasure cells = [](std::string_view t) {
    return static_cast<long long>(text_cells(t));
  };
  struct Case {
    const char* path;
    long long width;
    const char* shown;
    const char* separators = "/";
  };
  for (const Case& c : {
           Case{"/home/u/a.exe", 20, "/home/u/a.exe"},  // fits
           Case{"/home/u/docs/work/deep/name.exe", 23, "/home/u/\u2026/deep/name.exe"},
           Case{"/home/u/docs/work/deep/name.exe", 22, "/home/\u2026/deep/name.exe"},
           Case{"/home/u/docs/work/deep/name.exe", 31, "/home/u/docs/work/deep/name.exe"},
           // The name alone is wider: it stays whole after the "…".
           Case{"/home/u/some/a_very_long_file_name.exe", 10, "\u2026/a_very_long_file_name.exe"},
           // Nothing to leave out: no folder, or only the root before the name.
           Case{"a_very_long_file_name.exe", 5, "a_very_long_file_name.exe"},
           Case{"/a_very_long_file_name.exe", 5, "/a_very_long_file_name.exe"},
           Case{"dir/a_very_long_file_name.exe", 5, "dir/a_very_long_file_name.exe"},
           // Wide characters count twice.
           Case{"/home/用户/文档/工作/病毒样本.exe", 25, "/home/\u2026/工作/病毒样本.exe"},
           Case{"/home/用户/文档/工作/病毒样本.exe", 33, "/home/用户/文档/工作/病毒样本.exe"},
           Case{"/下载/病毒样本病毒样本病毒样本.exe", 10, "\u2026/病毒样本病毒样本病毒样本.exe"},
           // Windows paths, with the separator they use, where '\\' separates.
           Case{"C:\\Users\\me\\AppData\\Local\\Temp\\x\\evil.exe", 30,
                "C:\\Users\\me\\\u2026\\Temp\\x\\evil.exe", "/\\"},
           // Elsewhere '\\' is part of a name, as in the \xNN form of a stray byte.
           Case{"/home/u/docs/work/t/\\xFF\\xFEbroken.php", 28,
                "/home/\u2026/t/\\xFF\\xFEbroken.php", "/"},
       }) {
    SCOPED_TRACE(c.path);
    const std::string shown = shorten_path_middle(c.path, c.width, cells, c.separators);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(text_cells(shown), text_cells(c.path));
  }
  EXPECT_EQ(text_cells("abc"), 3u);
  EXPECT_EQ(text_cells("病毒"), 4u);
  EXPECT_EQ(text_cells("\uFF41"), 2u);  // a full-width letter
  EXPECT_EQ(text_cells("\u00E9\u2026"), 2u);
  EXPECT_EQ(text_cells("bad\xff"), 4u);  // a stray byte is one cell
}

// Several rows at once: Ctrl+A selects every row, the bar's buttons ask once with the count and
// move the files on a worker, the rows of the files done go, and one summary names each failure.
TEST_F(ScanPagesTest, TableActsOnManyRowsWithOneConfirmation) {
  for (int i = 0; i < 5; ++i) dir.write("scan/t" + std::to_string(i) + ".php", kPhpThreat);
  start();
  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  ASSERT_TRUE(wait_for_box());
  recorder->boxes.clear();
  tk->call({"wm", "deiconify", "."});
  window->_select_nav(&MainWindow::_show_custom);
  tk->update();
  ThreatTable& table = window->custom->table;
  ThreatActions& actions = window->custom->actions;
  ASSERT_EQ(rows(table.tree).size(), 5u);
  EXPECT_EQ(cget(actions.status, "-text"), "共 5 个");

  // Keys go where the keyboard focus is: the table, once the window system has moved it there
  // (given again should another test on the same display take the focus meanwhile).
  for (int attempt = 0; attempt < 20 && tk->call_list({table.tree, "selection"}).size() != 5;
       ++attempt) {
    tk->call({"focus", "-force", table.tree});
    wait_until([&] { return tk->call({"focus"}) == table.tree; }, 2s);
    tk->call({"event", "generate", table.tree, "<Control-a>"});
    tk->update();
  }
  EXPECT_EQ(tk->call_list({table.tree, "selection"}).size(), 5u);
  EXPECT_EQ(cget(actions.status, "-text"), "共 5 个，已选择 5 个");

  // Answered "no": one question with the count, nothing moved.
  recorder->answers = {"no"};
  tk->call({actions.quarantine_btn, "invoke"});
  ASSERT_EQ(recorder->boxes.size(), 1u);
  EXPECT_EQ(recorder->boxes[0].title(), "确认");
  EXPECT_EQ(recorder->boxes[0].message(), "确定要隔离选中的 5 个文件吗？");
  EXPECT_EQ(rows(table.tree).size(), 5u);

  // Delete of two selected rows: one warning with the count, "否" by default.
  const std::vector<std::string> items = rows(table.tree);
  const std::vector<std::string> doomed = {table.records().at(items[0]).path,
                                           table.records().at(items[1]).path};
  tk->call({table.tree, "selection", "set", tk::Word::list({items[0], items[1]})});
  recorder->boxes.clear();
  tk->call({actions.delete_btn, "invoke"});
  ASSERT_EQ(recorder->boxes.size(), 1u);
  EXPECT_EQ(recorder->boxes[0].title(), "警告");
  EXPECT_EQ(recorder->boxes[0].message(), "永久删除选中的 2 个文件？\n\n此操作不可恢复！");
  EXPECT_EQ(boxes_default(0), "no");
  // The files are removed on the worker: the page is busy, its buttons disabled, until the UI
  // thread has collected the results.
  EXPECT_TRUE(actions.busy());
  EXPECT_EQ(cget(actions.quarantine_all_btn, "-state"), "disabled");
  ASSERT_TRUE(wait_for_box(2));
  EXPECT_FALSE(actions.busy());
  EXPECT_EQ(cget(actions.quarantine_all_btn, "-state"), "normal");
  EXPECT_EQ(recorder->boxes[1].title(), "成功");
  EXPECT_EQ(recorder->boxes[1].message(), "已删除 2 个文件");
  for (const std::string& p : doomed) EXPECT_FALSE(exists(p)) << p;
  EXPECT_EQ(rows(table.tree), (std::vector<std::string>{items[2], items[3], items[4]}));
  std::vector<std::string> lines = log_lines();
  EXPECT_EQ(lines.back(), "success|批量删除完成: 2 个成功，0 个失败");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "success|已删除: " + file_name(doomed[0])), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "success|已删除: " + file_name(doomed[1])), 1);

  // Quarantine of every row, one of whose files is gone: one question with the count, the two
  // others in the store, and the summary names the failed file with its reason.
  // The quarantine folder is the process's; count what this test adds.
  const auto stored = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(fs_path(window->quarantine_store->dir()))) {
      n += testing::utf8_text(e.path().filename()).ends_with(".quarantined");
    }
    return n;
  };
  const int stored_before = stored();
  const std::string gone = table.records().at(items[3]).path;
  fs::remove(fs_path(gone));
  recorder->boxes.clear();
  tk->call({actions.quarantine_all_btn, "invoke"});
  ASSERT_TRUE(wait_for_box(2));
  EXPECT_EQ(recorder->boxes[0].message(), "确定要隔离全部 3 个文件吗？");
  EXPECT_EQ(recorder->boxes[1].title(), "部分失败");
  EXPECT_EQ(recorder->boxes[1].icon(), "warning");
  EXPECT_EQ(recorder->boxes[1].message(),
            "已隔离 2 个文件，1 个失败:\n" + failure_line(gone, "文件不存在"));
  EXPECT_EQ(rows(table.tree), std::vector<std::string>{items[3]});
  lines = log_lines();
  EXPECT_EQ(lines.back(), "warning|批量隔离完成: 2 个成功，1 个失败");
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "error|隔离失败: " + file_name(gone) + ": 文件不存在"),
      1);
  EXPECT_EQ(stored() - stored_before, 2);
}

// A path wider than its column shows shortened in the middle, the file name whole; the row's
// value, the tooltip and the detail line below the table keep the whole path.
TEST_F(ScanPagesTest, LongPathShortenedWithTheWholePathInTooltipAndDetailLine) {
  std::string deep = "scan";
  for (int i = 0; i < 12; ++i) deep += "/folder_with_a_long_name_" + std::to_string(i);
  dir.write(deep + "/病毒样本.php", kPhpThreat);
  start();
  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  ASSERT_TRUE(wait_for_box());
  tk->call({"wm", "deiconify", "."});
  window->_select_nav(&MainWindow::_show_custom);
  testing::pump_for(*tk, 300ms);
  ThreatTable& table = window->custom->table;
  const std::vector<std::string> items = rows(table.tree);
  ASSERT_EQ(items.size(), 1u);
  const std::string whole = tk::display_text(table.records().at(items[0]).path);
  const std::string shown = tk->call({table.tree, "item", items[0], "-text"});
  EXPECT_LT(shown.size(), whole.size());
  EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("病毒样本.php")) << shown;
  EXPECT_LE(tk->call_int({"font", "measure",
                          tk->call({"ttk::style", "lookup", "Custom.Treeview", "-font"}), shown}),
            tk->call_int({table.tree, "column", "#0", "-width"}));
  EXPECT_EQ(row_values(table.tree, items[0]).at(0), whole);

  // The detail line shows the selected row's whole path, read-only, and is empty without one.
  EXPECT_EQ(table.detail_text(), "");
  tk->call({table.tree, "selection", "set", tk::Word::list({items[0]})});
  tk->update();
  EXPECT_EQ(table.detail_text(), whole);
  EXPECT_EQ(cget(table.detail, "-state"), "readonly");
  EXPECT_EQ(tk->call({table.detail, "get"}), whole);

  // The pointer resting on the path shows the tooltip with the whole path; leaving hides it.
  const std::vector<std::string> box = tk->call_list({table.tree, "bbox", items[0]});
  ASSERT_EQ(box.size(), 4u);
  const int x = std::stoi(box[0]) + 40;
  const int y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
  // Given again should the pointer of the display, which other tests share, leave the table
  // meanwhile.
  bool tip_shown = false;
  for (int attempt = 0; attempt < 20 && !tip_shown; ++attempt) {
    tk->call({"event", "generate", table.tree, "<Motion>", "-x", x, "-y", y});
    tip_shown = wait_until([&] { return tk->call_bool({"winfo", "ismapped", table.tooltip}); }, 1s);
  }
  ASSERT_TRUE(tip_shown);
  EXPECT_EQ(cget(table.tooltip + ".text", "-text"), whole);
  tk->call({"event", "generate", table.tree, "<Leave>"});
  tk->update();
  EXPECT_FALSE(tk->call_bool({"winfo", "ismapped", table.tooltip}));
}

// The quick page: which key path of how many the scan is on, beside that path's counts; every
// threat in the same threat table, opened from the result card.
TEST_F(ScanPagesTest, QuickPageShowsItsKeyPathAndItsThreatsInTheTable) {
  for (int i = 0; i < 7; ++i) dir.write("tmp/q/t" + std::to_string(i) + ".php", kPhpThreat);
  start();
  std::vector<std::string> planned;
  for (const std::string& p : window->engine->_quick_scan_paths()) {
    if (!p.empty() && exists(p)) planned.push_back(p);
  }
  const auto at = std::find(planned.begin(), planned.end(), tmp);
  ASSERT_NE(at, planned.end());
  const std::string tmp_label = "路径 " + std::to_string(at - planned.begin() + 1) + "/" +
                                std::to_string(planned.size()) + ": ";
  hold_first_progress();
  window->_start_quick_scan();
  ASSERT_TRUE(wait_until([&] { return gate->reached(); }));
  // Held in the first report, which comes from the temporary directory's files.
  ASSERT_TRUE(wait_until(
      [&] { return cget(window->quick->scan.path_label, "-text").starts_with(tmp_label); }));
  EXPECT_TRUE(packed(window->quick->scan.path_label));
  gate->open();
  ASSERT_TRUE(wait_until([&] { return !window->scanning; }));
  EXPECT_FALSE(packed(window->quick->scan.path_label));

  // Every threat, in the order found, in the table; the card's button opens it.
  std::vector<ThreatInfo> buffer;
  {
    MutexLock lock(window->quick->threats_mutex);
    buffer = window->quick->threats_buffer;
  }
  ASSERT_EQ(buffer.size(), 7u);
  const std::vector<std::pair<std::string, ThreatInfo>> table = window->quick->findings.all_rows();
  ASSERT_EQ(table.size(), 7u);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].second, buffer[i]);
  EXPECT_TRUE(packed(window->quick->findings_btn));
  EXPECT_EQ(cget(window->quick->findings_btn, "-text"), "查看并处理全部 7 个威胁");
  EXPECT_FALSE(packed(window->quick->findings.frame));
  tk->call({window->quick->findings_btn, "invoke"});
  tk->update();
  EXPECT_TRUE(packed(window->quick->findings.frame));

  // A new scan empties the table and hides it until its own result.
  window->_start_quick_scan();
  EXPECT_FALSE(packed(window->quick->findings.frame));
  EXPECT_EQ(window->quick->findings.size(), 0u);
  ASSERT_TRUE(wait_until([&] { return !window->scanning; }));
}

// A stop inside a key path says which key path was not scanned to its end and names those not
// scanned at all, on the card and in the log.
TEST_F(ScanPagesTest, StopMidQuickScanNamesTheKeyPathsNotScanned) {
  for (int i = 0; i < 200; ++i) dir.write("tmp/q/c" + std::to_string(i) + ".js", "var a = 1;");
#if !defined(_WIN32)
  // Key paths after the temporary directory that exist: the user's Downloads and Desktop.
  const std::string home = dir / "home";
  testing::ScopedEnv home_env("HOME", home.c_str());
  const std::string config = dir / "home/.config";
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", config.c_str());
  dir.write("home/Downloads/d.js", "var d = 1;");
  dir.write("home/Desktop/e.js", "var e = 1;");
#endif
  start();
  std::vector<std::string> planned;
  for (const std::string& p : window->engine->_quick_scan_paths()) {
    if (!p.empty() && exists(p)) planned.push_back(p);
  }
  const std::size_t k = static_cast<std::size_t>(std::find(planned.begin(), planned.end(), tmp) -
                                                 planned.begin() + 1);
  ASSERT_LE(k, planned.size());
#if !defined(_WIN32)
  ASSERT_LT(k, planned.size());
#endif
  ScanEngine* engine = window->engine.get();
  window->_progress_observer = [engine](std::size_t current, std::size_t) {
    if (current == 50) engine->stop();
  };
  window->_start_quick_scan();
  ASSERT_TRUE(wait_until([&] { return !window->scanning; }));
  const auto cells = [](std::string_view t) { return static_cast<long long>(text_cells(t)); };
  const std::string n = std::to_string(planned.size());
  const std::string detail = cget(window->quick->result_detail, "-text");
  EXPECT_TRUE(detail.starts_with("扫描已停止: 已扫描 ")) << detail;
  EXPECT_NE(detail.find("\n路径 " + std::to_string(k) + "/" + n +
                        " 未扫描完: " + shorten_path_middle(tmp, 40, cells)),
            std::string::npos)
      << detail;
  std::string rest_card, rest_log;
  for (std::size_t i = k; i < planned.size(); ++i) {
    rest_card += (i > k ? "、" : "") + shorten_path_middle(planned[i], 40, cells);
    rest_log += (i > k ? "、" : "") + planned[i];
  }
  const std::string count = std::to_string(planned.size() - k);
  if (k < planned.size()) {
    EXPECT_NE(detail.find("\n未扫描的路径 (" + count + " 个): " + rest_card), std::string::npos)
        << detail;
  }
  EXPECT_EQ(detail.find("安全"), std::string::npos) << detail;
  const std::string line = log_lines().back();
  EXPECT_TRUE(line.starts_with("warning|快速扫描已停止: 已扫描 ")) << line;
  EXPECT_NE(line.find("，路径 " + std::to_string(k) + "/" + n + " 未扫描完: " + tmp),
            std::string::npos)
      << line;
  if (k < planned.size()) {
    EXPECT_TRUE(line.ends_with("，未扫描的路径 (" + count + " 个): " + rest_log)) << line;
  }
}

// The keyboard alone quarantines every row through the table: Ctrl+A, the menu key, the menu's
// first entry, and the one question.
TEST_F(ScanPagesTest, KeyboardAloneQuarantinesEveryRowThroughTheTable) {
  for (int i = 0; i < 3; ++i) dir.write("scan/k" + std::to_string(i) + ".php", kPhpThreat);
  start();
  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  ASSERT_TRUE(wait_for_box());
  recorder->boxes.clear();
  tk->call({"wm", "deiconify", "."});
  window->_select_nav(&MainWindow::_show_custom);
  tk->update();
  const std::string& tree = window->custom->table.tree;
  ASSERT_EQ(rows(tree).size(), 3u);
  // Keys go where the keyboard focus is: the table, once the window system has moved it there.
  // The tests share one display with others running at the same time, which may take the focus
  // or hold a grab for a moment: a key that went astray is given again.
  const auto focus_table = [&] {
    tk->call({"focus", "-force", tree});
    wait_until([&] { return tk->call({"focus"}) == tree; }, 2s);
  };
  for (int attempt = 0; attempt < 20 && tk->call_list({tree, "selection"}).size() != 3; ++attempt) {
    focus_table();
    tk->call({"event", "generate", tree, "<Control-a>"});
    tk->update();
  }
  EXPECT_EQ(tk->call_list({tree, "selection"}).size(), 3u);
#if defined(_WIN32)
  // The menu is the system's own, in a modal loop of its own: the keys reach it as the
  // keyboard's do, posted to the thread's queue while the loop runs.
  const DWORD ui_thread = ::GetCurrentThreadId();
  std::atomic<bool> done{false};
  std::thread keys([&] {
    while (!done) {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      if (::GetGUIThreadInfo(ui_thread, &info) &&
          (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE)) != 0) {
        std::this_thread::sleep_for(100ms);
        ::PostMessageW(info.hwndMenuOwner, WM_KEYDOWN, VK_DOWN, 0);
        std::this_thread::sleep_for(50ms);
        ::PostMessageW(info.hwndMenuOwner, WM_KEYDOWN, VK_RETURN, 0);
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  tk->call({"event", "generate", tree, "<Shift-F10>"});
  tk->update();
  done = true;
  keys.join();
#else
  const std::string& menu = window->custom->context_menu;
  for (int attempt = 0; attempt < 20 && recorder->boxes.empty(); ++attempt) {
    if (tk->call_bool({"winfo", "ismapped", menu})) tk->call({"tk::MenuUnpost", menu});
    focus_table();
    tk->call({"event", "generate", tree, "<Key-Menu>"});
    if (!wait_until([&] { return tk->call_bool({"winfo", "ismapped", menu}); }, 1s)) continue;
    tk->call({"event", "generate", menu, "<Down>"});
    tk->call({"event", "generate", menu, "<Return>"});
    wait_until([&] { return !recorder->boxes.empty(); }, 1s);
  }
#endif
  ASSERT_TRUE(wait_for_box(2));
  EXPECT_EQ(recorder->boxes[0].message(), "确定要隔离选中的 3 个文件吗？");
  EXPECT_EQ(recorder->boxes[1].title(), "成功");
  EXPECT_EQ(recorder->boxes[1].message(), "已隔离 3 个文件");
  EXPECT_TRUE(rows(tree).empty());
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(exists(join(scan_dir, "k" + std::to_string(i) + ".php")));
}

}  // namespace
}  // namespace ardyx
