// Real-time protection in the running window (a real Tk on the test command's X server): files
// written by another process into a watched folder, a suspicious process that the monitor
// confirms, and the labels that say what is protected. The desktop notifier is a recording one
// here: the notifier of the desktop is tested on its own bus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/alerts.h"
#include "app/main_window.h"
#include "platform/test_process.h"
#include "support/md5.h"
#include "support/temp_dir.h"
#include "support/tk_harness.h"
#include "tk/interp.h"

namespace ardyx {
namespace {

using ardyx::testing::Child;
using ardyx::testing::md5_hex;
using ardyx::testing::read_whole;
using ardyx::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kListed = "listed content that the signature list names\n";

struct RecordingNotifier : Notifier {
  std::vector<std::pair<std::string, std::string>> shown;
  void notify(std::string_view summary, std::string_view body) override {
    shown.emplace_back(summary, body);
  }
};

// Every case: ProtectionText for the user's choice, the first report and the status.
TEST(ProtectionTextTest, SaysWhatIsProtectedAndWhatIsNot) {
  using State = ProtectionText::State;
  const auto status = [](bool running, std::vector<std::string> watched,
                         std::vector<std::string> missing, std::vector<std::string> failed,
                         std::size_t below) {
    WatcherStatus s;
    s.running = running;
    s.watched = std::move(watched);
    s.missing = std::move(missing);
    s.failed = std::move(failed);
    s.unwatched_below = below;
    return s;
  };
  const WatcherStatus all = status(true, {"/home/u/Downloads", "/tmp"}, {}, {}, 0);
  const WatcherStatus some = status(true, {"/tmp"}, {"/home/u/Work"}, {"/media/stick"}, 0);
  const WatcherStatus limit = status(true, {"/tmp"}, {}, {}, 12);
  const WatcherStatus none = status(false, {}, {"/home/u/Work"}, {}, 0);
  const WatcherStatus nothing = status(false, {}, {}, {}, 0);
  struct Case {
    bool enabled, reported;
    WatcherStatus status;
    ProtectionText want;
  } cases[] = {
      {true, true, all, {State::kProtecting, "实时保护中", "", "Ardyx安全卫士 - 保护中"}},
      {true, false, nothing, {State::kProtecting, "实时保护中", "", "Ardyx安全卫士 - 保护中"}},
      {false, true, all, {State::kOff, "实时保护已关闭", "", "Ardyx安全卫士 - 实时保护已关闭"}},
      {true,
       true,
       some,
       {State::kPartial, "实时保护中", "未保护: Work、stick",
        "Ardyx安全卫士 - 保护中 (未保护: Work、stick)"}},
      {true,
       true,
       limit,
       {State::kPartial, "实时保护中", "未保护: 12 个子文件夹",
        "Ardyx安全卫士 - 保护中 (未保护: 12 个子文件夹)"}},
      {true,
       true,
       none,
       {State::kNotRunning, "实时保护未运行", "未保护: Work", "Ardyx安全卫士 - 未保护: Work"}},
      {true,
       true,
       nothing,
       {State::kNotRunning, "实时保护未运行", "", "Ardyx安全卫士 - 实时保护未运行"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.tip);
    EXPECT_EQ(protection_text(c.enabled, c.reported, c.status), c.want);
  }
}

// The alerts on their own: what reaches the log, the notifier and the list, and what is not
// repeated. The closures for the UI thread run when the test says so.
TEST(AlertsTest, LogNotifyAndListOncePerProcessAndPerFinishedFile) {
  std::vector<std::tuple<std::string, std::string, std::string>> log;
  std::vector<std::function<void()>> posted;
  RecordingNotifier notifier;
  std::vector<ThreatInfo> listed;
  Alerts alerts(
      {.log = [&](const std::string& m, const std::string& l,
                  const std::string& p) { log.emplace_back(m, l, p); },
       .post = [&](std::function<void()> fn) { posted.push_back(std::move(fn)); },
       .notify = [&](const std::string& s, const std::string& b) { notifier.notify(s, b); },
       .show = [&](const ThreatInfo& t) { listed.push_back(t); }});
  const ThreatInfo exe{"/home/u/Downloads/tool.exe", std::string(32, 'a'), "恶意软件.md5", 10,
                       "md5"};
  alerts.monitor_confirmed("NC.EXE", 4242, exe);
  alerts.monitor_confirmed("NC.EXE", 4242, exe);  // the next check, the same process
  alerts.monitor_confirmed("NC.EXE", 4343, exe);  // started again
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(std::get<0>(log[0]),
            "发现威胁进程: NC.EXE (路径: /home/u/Downloads/tool.exe) - 恶意软件.md5");
  EXPECT_EQ(std::get<1>(log[0]), "warning");
  EXPECT_EQ(std::get<2>(log[0]), exe.path);
  EXPECT_TRUE(notifier.shown.empty());  // only on the UI thread
  for (auto& fn : posted) fn();
  posted.clear();
  ASSERT_EQ(notifier.shown.size(), 2u);
  EXPECT_EQ(notifier.shown[0].first, "发现威胁进程");
  EXPECT_EQ(notifier.shown[0].second, "NC.EXE - 恶意软件.md5\n/home/u/Downloads/tool.exe");
  EXPECT_EQ(listed.size(), 2u);

  log.clear();
  listed.clear();
  notifier.shown.clear();
  alerts.watcher_finding({exe, false, {}});
  alerts.watcher_finding({exe, false, {}});  // closed again with the same content
  ThreatInfo changed = exe;
  changed.md5 = std::string(32, 'b');
  alerts.watcher_finding({changed, false, {}});
  alerts.watcher_finding({exe, true, {}});  // quarantined at once
  alerts.watcher_finding({changed, false, "目标文件已存在"});
  for (auto& fn : posted) fn();
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& [m, l, p] : log) lines.emplace_back(m, l);
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                       {"实时防护发现威胁: tool.exe - 恶意软件.md5", "warning"},
                       {"实时防护发现威胁: tool.exe - 恶意软件.md5", "warning"},
                       {"实时防护发现威胁: tool.exe - 恶意软件.md5", "warning"},
                       {"实时防护已隔离: tool.exe", "success"},
                   }));
  EXPECT_EQ(notifier.shown.size(), 3u);
  EXPECT_EQ(notifier.shown[2].second,
            "tool.exe - 恶意软件.md5\n/home/u/Downloads/tool.exe\n已移入隔离区");
  // Nothing is left at the path of the quarantined file: no row for it.
  EXPECT_EQ(listed.size(), 2u);
}

// A threat inside a container names its member after the file; a file the watcher could not
// judge in full is a warning line with its reason, and neither a notification nor a row.
TEST(AlertsTest, MemberThreatsAndFilesNotFullyScanned) {
  std::vector<std::tuple<std::string, std::string, std::string>> log;
  std::vector<std::function<void()>> posted;
  RecordingNotifier notifier;
  std::vector<ThreatInfo> listed;
  Alerts alerts(
      {.log = [&](const std::string& m, const std::string& l,
                  const std::string& p) { log.emplace_back(m, l, p); },
       .post = [&](std::function<void()> fn) { posted.push_back(std::move(fn)); },
       .notify = [&](const std::string& s, const std::string& b) { notifier.notify(s, b); },
       .show = [&](const ThreatInfo& t) { listed.push_back(t); }});
  ThreatInfo member{"/home/u/Downloads/a.zip", std::string(32, 'c'), "恶意软件.md5", 10, "md5"};
  member.member = "dir/inner.exe";
  alerts.watcher_finding({member, false, {}});
  alerts.watcher_not_fully_scanned({"/home/u/Downloads/b.7z", "需要密码: x.exe"});
  for (auto& fn : posted) fn();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0],
            std::make_tuple(std::string("实时防护发现威胁: a.zip » dir/inner.exe - 恶意软件.md5"),
                            std::string("warning"), member.path));
  EXPECT_EQ(
      log[1],
      std::make_tuple(std::string("实时防护未完全扫描: /home/u/Downloads/b.7z（需要密码: x.exe）"),
                      std::string("warning"), std::string("/home/u/Downloads/b.7z")));
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].second,
            "a.zip » dir/inner.exe - 恶意软件.md5\n/home/u/Downloads/a.zip");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], member);
}

class RealtimeWindowTest : public ::testing::Test {
 protected:
  RealtimeWindowTest() : cwd_(work_.path()), temp_(tmp_.path()) {}
  ~RealtimeWindowTest() override {
    window.reset();
    tk.reset();
  }

  void start(const std::string& signatures) {
    work_.write("virus_db.txt", signatures);
    tk = std::make_unique<tk::Interp>();
    window = std::make_unique<MainWindow>(*tk);
    auto recording = std::make_unique<RecordingNotifier>();
    notifier = recording.get();
    window->notifier = std::move(recording);
    window->_configure_watcher(UserSettings{});  // as the program's start does
    tk->update();
  }

  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds t = 20s) {
    return testing::pump_until(*tk, done, t);
  }

  bool logged(const std::string& message) {
    for (const auto& e : window->log_entries()) {
      if (e["message"] == message) return true;
    }
    return false;
  }

  std::string label() { return tk->call({window->status_label, "cget", "-text"}); }
  std::string detail() {
    if (tk->call({"winfo", "manager", window->protection_detail}).empty()) return "";
    return tk->call({window->protection_detail, "cget", "-text"});
  }

  TempDir work_;
  TempDir tmp_;
  testing::ScopedCwd cwd_;
  testing::ScopedTempDirEnv temp_;
  std::unique_ptr<tk::Interp> tk;
  std::unique_ptr<MainWindow> window;
  RecordingNotifier* notifier = nullptr;
};

TEST_F(RealtimeWindowTest, ListedFileSavedIntoTheTemporaryFolderIsLoggedNotifiedAndListed) {
  start(md5_hex(kListed) + "\n");
  ASSERT_TRUE(pump_until([this] { return window->watcher_reported; }));
  EXPECT_EQ(label(), "实时保护中");
  // Written by another process, as a browser saves a download.
  Child writer(
      {"/bin/sh", "-c", "printf '%s' \"$2\" > \"$1/invoice.exe\"", "sh", tmp_.path(), kListed});
  ASSERT_TRUE(writer.wait_exit(10s));
  ASSERT_TRUE(pump_until([this] { return !notifier->shown.empty(); }));
  EXPECT_TRUE(logged("实时防护发现威胁: invoice.exe - 恶意软件.external"));
  EXPECT_EQ(window->log_entries().back()["level"], "warning");
  EXPECT_EQ(window->log_entries().back()["path"], tmp_ / "invoice.exe");
  ASSERT_EQ(notifier->shown.size(), 1u);
  EXPECT_EQ(notifier->shown[0].first, "实时防护发现威胁");
  // The quick page lists it, with the threat tables' actions.
  ASSERT_EQ(window->background->size(), 1u);
  EXPECT_TRUE(window->background->shown());
  EXPECT_EQ(window->background->table.all_rows()[0].second.path, tmp_ / "invoice.exe");
  // Written again with the same content: one row and one notification still.
  Child again(
      {"/bin/sh", "-c", "printf '%s' \"$2\" > \"$1/invoice.exe\"", "sh", tmp_.path(), kListed});
  ASSERT_TRUE(again.wait_exit(10s));
  testing::pump_for(*tk, 500ms);
  EXPECT_EQ(notifier->shown.size(), 1u);
  EXPECT_EQ(window->background->size(), 1u);
}

TEST_F(RealtimeWindowTest, ConfirmedMonitorProcessReachesTheLogAndANotification) {
  // A copy of a sleeping program under a tool's name, its digest listed: the monitor's first
  // check, at the start, confirms it.
  const std::string exe = testing::copy_program("/bin/sleep", work_ / "tools/nc.exe");
  Child process({exe, "60"});
  start(md5_hex(read_whole("/bin/sleep")) + "\n");
  ASSERT_TRUE(pump_until([this] { return !notifier->shown.empty(); }));
  EXPECT_TRUE(logged("发现威胁进程: nc.exe (路径: " + exe + ") - 恶意软件.external"));
  EXPECT_EQ(notifier->shown[0].first, "发现威胁进程");
  EXPECT_EQ(window->background->size(), 1u);
}

TEST_F(RealtimeWindowTest, LabelsSayWhenTheWatcherIsOffOrAFolderIsNotProtected) {
  start("");
  ASSERT_TRUE(pump_until([this] { return window->watcher_reported; }));
  EXPECT_EQ(label(), "实时保护中");

  UserSettings off;
  off.watcher_enabled = false;
  window->_configure_watcher(off);
  EXPECT_EQ(label(), "实时保护已关闭");
  EXPECT_FALSE(window->watcher->running());
  EXPECT_TRUE(logged("实时防护已关闭"));

  UserSettings with_missing;
  with_missing.watched_folders = {work_ / "项目资料"};
  window->_configure_watcher(with_missing);
  ASSERT_TRUE(pump_until([this] { return !detail().empty(); }));
  EXPECT_EQ(label(), "实时保护中");
  EXPECT_EQ(detail(), "未保护: 项目资料");
  EXPECT_TRUE(logged("实时防护: 保护中 (未保护: 项目资料)"));
}

}  // namespace
}  // namespace ardyx
