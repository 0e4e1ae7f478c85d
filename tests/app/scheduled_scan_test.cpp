// Scheduled scans in the window, on a real Tk (the test command's X server; on Windows, wine's
// desktop): a run the scheduler finds due goes through the quick or full page as a scan the user
// started, waits while another scan runs, and tells its result in a notification while the window
// is hidden. The scheduler's clock is the test's (runs are due when the test says); its state is
// kept in the test's data folder. The desktop notifier is a recording one here: the notifier of
// the desktop is tested on its own bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/scan_scheduler.h"
#include "engine/user_settings.h"
#include "support/temp_dir.h"
#include "support/tk_harness.h"
#include "tk/interp.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::fs_path;

const char kPhpThreat[] = "<?php eval(base64_decode($x)); shell_exec($c); ?>";

struct RecordingNotifier : Notifier {
  std::vector<std::pair<std::string, std::string>> shown;
  void notify(std::string_view summary, std::string_view body) override {
    shown.emplace_back(summary, body);
  }
};

// A local time today (the test's clock is fixed on it).
std::time_t today_at(int hour, int minute) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
#if defined(_WIN32)
  localtime_s(&t, &now);
#else
  localtime_r(&now, &t);
#endif
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = 0;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class ScheduledScanTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (window && window->scanning) {
      window->engine->stop();
      testing::pump_until(
          *tk, [&] { return !window->scanning; }, 300s);
    }
    window.reset();
    recorder.reset();
    tk.reset();
  }

  // The user's settings hold `schedule`, set three days before the test's clock, noon today.
  void start(const ScanSchedule& schedule) {
    fs::create_directories(fs_path(data + "/ardyx"));
    UserSettings settings;
    settings.schedule = schedule;
    std::string error;
    ASSERT_TRUE(save_user_settings(data + "/ardyx/settings.json", settings, &error)) << error;
    {
      ScanScheduler earlier(data + "/ardyx/schedule.json", [this] { return now - 3 * 86400; }, {},
                            {});
      earlier.set_schedule(schedule);
      earlier.load();
    }
    tk = std::make_unique<tk::Interp>();
    recorder = std::make_unique<testing::MessageBoxes>(*tk);
    window = std::make_unique<MainWindow>(*tk);
    auto recording = std::make_unique<RecordingNotifier>();
    notifier = recording.get();
    window->notifier = std::move(recording);
    tk->call({"wm", "deiconify", "."});
    tk->update();
  }

  bool wait_until(const std::function<bool()>& done) {
    return testing::pump_until(*tk, done, 120s);
  }
  // Whether an entry from the `from`th on holds `text`.
  bool logged(std::string_view text, std::size_t from = 0) {
    const auto entries = window->log_entries();
    for (std::size_t i = from; i < entries.size(); ++i) {
      if (entries[i]["message"].get<std::string>().find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::time_t now = today_at(12, 0);
  std::unique_ptr<tk::Interp> tk;
  std::unique_ptr<testing::MessageBoxes> recorder;
  std::unique_ptr<MainWindow> window;
  RecordingNotifier* notifier = nullptr;

  testing::TempDir dir;
  std::string tmp = (fs::create_directories(fs_path(dir / "tmp")), dir / "tmp");
  std::string data = (fs::create_directories(fs_path(dir / "data")), dir / "data");
  std::string home = (fs::create_directories(fs_path(dir / "home")), dir / "home");
  testing::ScopedTempDirEnv tmpdir{tmp};
  testing::ScopedEnv data_home{testing::kDataHomeVariable, data.c_str()};
#if defined(_WIN32)
  std::string absent_windows = dir / "Windows", absent_appdata = dir / "AppData";
  testing::ScopedEnv windir{"WINDIR", absent_windows.c_str()};
  testing::ScopedEnv appdata{"APPDATA", absent_appdata.c_str()};
#else
  testing::ScopedEnv home_env{"HOME", home.c_str()};
  testing::ScopedEnv config_env{"XDG_CONFIG_HOME", nullptr};
  testing::ScopedEnv windir{"WINDIR", nullptr};
  testing::ScopedEnv appdata{"APPDATA", nullptr};
#endif
  testing::ScopedCwd cwd{dir.path()};
};

// The program was not running at this morning's 03:00: at its start, once the signature sets are
// in force, the quick scan runs on the quick page, hidden in the tray; its threat is in the page's
// table, the log says a missed run was caught up, and a notification tells the result. A restart
// the same day runs nothing again.
TEST_F(ScheduledScanTest, AMissedRunIsCaughtUpAtStartOnTheQuickPageAndToldWhileHidden) {
  dir.write("tmp/dropper.php", kPhpThreat);
  const ScanSchedule schedule{.enabled = true, .hour = 3, .minute = 0};
  start(schedule);
  tk->call({"wm", "withdraw", "."});
  window->_start_scheduler([this] { return now; });
  // A scan of these few files may start and end within one turn of the event loop: its start
  // or its notification shows it ran.
  ASSERT_TRUE(wait_until([&] { return window->scanning || !notifier->shown.empty(); }));
  EXPECT_TRUE(window->sources.ready);
  ASSERT_TRUE(wait_until([&] { return !window->scanning && !notifier->shown.empty(); }));
  ASSERT_EQ(notifier->shown.size(), 1u);
  EXPECT_EQ(notifier->shown[0].first, "定时快速扫描完成");
  EXPECT_TRUE(notifier->shown[0].second.starts_with("发现 1 个威胁")) << notifier->shown[0].second;
  EXPECT_TRUE(logged("补做错过的定时扫描（原定 " + local_moment_text(today_at(3, 0)) + "）"));
  EXPECT_TRUE(logged("快速扫描完成: 发现 1 个威胁"));
  {
    MutexLock lock(window->quick->threats_mutex);
    ASSERT_EQ(window->quick->threats_buffer.size(), 1u);
    EXPECT_EQ(fs::path(window->quick->threats_buffer[0].path).filename(), "dropper.php");
  }
  // The settings page says when it runs next and when it last ran.
  window->_select_nav(&MainWindow::_show_settings);
  const std::string status = tk->call({window->settings->schedule_status, "cget", "-text"});
  EXPECT_NE(status.find("下次扫描: " + local_moment_text(today_at(3, 0) + 86400)),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("上次定时扫描: " + local_moment_text(now)), std::string::npos) << status;

  // Stored: the next start of the day finds nothing due.
  window.reset();
  recorder.reset();
  tk.reset();
  tk = std::make_unique<tk::Interp>();
  recorder = std::make_unique<testing::MessageBoxes>(*tk);
  window = std::make_unique<MainWindow>(*tk);
  const std::size_t earlier = window->log_entries().size();
  window->_start_scheduler([this] { return now; });
  ASSERT_TRUE(wait_until([&] { return window->sources.ready; }));
  testing::pump_for(*tk, 500ms);
  EXPECT_FALSE(window->scanning);
  EXPECT_FALSE(logged("定时扫描", earlier));
}

// A weekly full scan that comes due while the user's custom scan runs waits for it, then starts
// on the full page; stopped while the window is hidden, it shows no message box (nobody is there
// to close it) and its notification says it stopped.
TEST_F(ScheduledScanTest, ARunDueDuringAnotherScanWaitsForItAndAHiddenFinishShowsNoBox) {
  for (int i = 0; i < 50; ++i) dir.write("scan/f" + std::to_string(i) + ".js", "var a = 1;");
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  const int weekday = local.tm_wday == 0 ? 7 : local.tm_wday;  // today, 1 Monday ... 7 Sunday
  const ScanSchedule schedule{.enabled = true,
                              .kind = ScanSchedule::Kind::kFull,
                              .repeat = ScanSchedule::Repeat::kWeekly,
                              .weekday = weekday,
                              .hour = 11,
                              .minute = 0};
  start(schedule);
  ASSERT_TRUE(wait_until([&] { return window->sources.ready; }));
  // The custom scan is held at its first file until the scheduler has asked.
  std::atomic<bool> release{false};
  window->_progress_observer = [&release](std::size_t, std::size_t) {
    while (!release) std::this_thread::sleep_for(5ms);
  };
  window->custom->path.set(dir / "scan");
  window->_start_custom_scan();
  window->_start_scheduler([this] { return now; });
  ASSERT_TRUE(wait_until([&] { return logged("定时扫描将在当前扫描结束后开始"); }));
  EXPECT_FALSE(logged("开始全盘扫描"));
  // The full scan starts as the custom scan ends; it is stopped at once.
  tk->call({"wm", "withdraw", "."});
  release = true;
  ASSERT_TRUE(wait_until([&] { return logged("开始全盘扫描"); }));
  window->engine->stop();
  ASSERT_TRUE(wait_until([&] { return !window->scanning && !notifier->shown.empty(); }));
  window->_progress_observer = nullptr;
  EXPECT_EQ(notifier->shown[0].first, "定时全盘扫描完成");
  EXPECT_TRUE(notifier->shown[0].second.starts_with("扫描已停止")) << notifier->shown[0].second;
  // The custom scan's own finish box, and none for the scheduled scan.
  const auto boxes = recorder->take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-title"), "扫描完成");
  EXPECT_TRUE(logged("全盘扫描已停止"));
}

}  // namespace
}  // namespace ardyx
