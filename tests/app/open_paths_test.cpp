// Paths that reach the program from outside its window: the command line of a real start, the
// hand-over from a later start to the running instance (two real processes), and files dropped
// on the window. The drop is driven the way tkdnd delivers one: its drop handler takes the
// window's <<Drop:DND_Files>> binding and runs it with the dropped list in place of %D; an XDND or
// OLE drag from another program cannot be made on the test's display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/file_drop.h"
#include "app/main_window.h"
#include "app/open_paths.h"
#include "support/md5.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/tk_harness.h"
#include "tk/interp.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;
using testing::read_file;

// The content that the test's signature list names: every file written with it is a threat.
constexpr const char* kThreat = "@echo off\r\nrem ardyx test sample\r\n";

std::vector<std::string> log_messages(const std::string& file) {
  std::vector<std::string> out;
  const auto parsed = nlohmann::json::parse(read_file(file), nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& e : parsed) {
    if (e.contains("message") && e["message"].is_string()) out.push_back(e["message"]);
  }
  return out;
}

bool has(const std::vector<std::string>& messages, const std::string& message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

std::size_t count_starting(const std::vector<std::string>& messages, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(messages.begin(), messages.end(),
                    [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
}

class OpenPathsTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string tmp = [this] {
    std::filesystem::create_directories(testing::fs_path(dir / "tmp"));
    return dir / "tmp";
  }();
  std::string data = dir / "data";
  testing::ScopedEnv data_home{testing::kDataHomeVariable, data.c_str()};
  // The signature list in the working directory: the sample's digest.
  std::string db = dir.write("virus_db.txt", testing::md5_hex(kThreat) + "\n");
  std::string folder = [this] {
    dir.write("folder/inner.bat", kThreat);
    dir.write("folder/clean.txt", "nothing here");
    return dir / "folder";
  }();
  std::string single = dir.write("single.bat", kThreat);
  std::string log = dir / "scan_logs.json";
};

// A start with a folder, a file given relative to the working directory and a path that does
// not exist: the window scans the two, finds both threats and names the missing one.
TEST_F(OpenPathsTest, AStartWithPathsScansThemAndNamesTheMissingOne) {
  const std::string missing = dir / "no such file.bat";
  testing::Program program(ARDYX_PROGRAM, dir.path(), tmp, true, {folder, "single.bat", missing});
  std::vector<std::string> messages;
  ASSERT_TRUE(testing::wait_for(
      [&] {
        messages = log_messages(log);
        return count_starting(messages, "自定义扫描完成") == 1;
      },
      60s))
      << program.stdout_text() << program.stderr_text();
  EXPECT_TRUE(program.running());
  EXPECT_TRUE(has(messages, "开始自定义扫描: " + folder + ", " + single)) << messages.size();
  EXPECT_TRUE(has(messages, "路径不存在，未扫描: " + missing));
  EXPECT_TRUE(has(messages, "自定义扫描完成: 发现 2 个威胁"));
  EXPECT_EQ(count_starting(messages, "发现威胁: "), 2u);
}

// A second start with a path hands it to the running instance and ends with status 0; the
// running instance scans it. A start without paths still ends the running instance.
TEST_F(OpenPathsTest, ASecondStartHandsItsPathsToTheRunningInstance) {
  testing::Program first(ARDYX_PROGRAM, dir.path(), tmp);
  ASSERT_TRUE(testing::wait_for([&] { return log_messages(log).size() >= 3; }, 60s))
      << first.stderr_text();
  // From another working directory, with a path relative to it.
  const std::string elsewhere = dir / "elsewhere";
  dir.write("elsewhere/given.bat", kThreat);
  testing::Program second(ARDYX_PROGRAM, elsewhere, tmp, true, {"given.bat"});
  const std::optional<int> status = second.wait_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the second start kept running";
  ASSERT_TRUE(testing::exited_normally(*status));
  EXPECT_EQ(testing::exit_code(*status), 0) << second.stderr_text();
  std::vector<std::string> messages;
  ASSERT_TRUE(testing::wait_for(
      [&] {
        messages = log_messages(log);
        return count_starting(messages, "自定义扫描完成") == 1;
      },
      60s))
      << first.stdout_text();
  EXPECT_TRUE(first.running());
  const std::string given = testing::join(elsewhere, "given.bat");
  EXPECT_TRUE(has(messages, "开始自定义扫描: " + given));
  EXPECT_TRUE(has(messages, "自定义扫描完成: 发现 1 个威胁"));
  // The second start wrote no log of its own.
  EXPECT_FALSE(
      std::filesystem::exists(testing::fs_path(testing::join(elsewhere, "scan_logs.json"))));

  testing::Program third(ARDYX_PROGRAM, elsewhere, tmp);
  EXPECT_TRUE(first.wait_exit(60s).has_value()) << "a start without paths left the first running";
  EXPECT_TRUE(third.running());
}

// The window in this process, as the program builds it, with the paths' opener and the drop.
class WindowPathsTest : public OpenPathsTest {
 protected:
  testing::ScopedTempDirEnv tmpdir{tmp};
  testing::ScopedCwd cwd{dir.path()};
  std::unique_ptr<tk::Interp> tk = std::make_unique<tk::Interp>();
  testing::MessageBoxes boxes{*tk};
  std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(*tk);
  PathOpener opener{*window};

  std::vector<std::string> messages() {
    window->activity_log->flush();
    return log_messages(log);
  }
  bool finished(std::size_t runs) { return count_starting(messages(), "自定义扫描完成") == runs; }
};

TEST_F(WindowPathsTest, ADropOnTheWindowScansTheDroppedFiles) {
  FileDrop drop(*tk, [this](std::vector<std::string> paths) { opener.open(paths); });
  ASSERT_TRUE(drop.available()) << "tkdnd did not load";
  // What tkdnd's drop handler does with the binding once it has the dropped list.
  tk->eval_literal(R"(
    proc test_drop {data} {
      set script [bind . <<Drop:DND_Files>>]
      uplevel #0 [string map [list %D [list $data] %W . %A copy] $script]
    })");
  const std::string odd = dir.write("[exec rm x] $HOME.bat", kThreat);
  EXPECT_EQ(tk->call({"test_drop", tk::Word::list({single, odd})}), "copy");
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return finished(1); }));
  EXPECT_TRUE(tk->call_bool({"winfo", "ismapped", window->_page("custom")}));
  const auto m = messages();
  EXPECT_TRUE(has(m, "开始自定义扫描: " + single + ", " + odd));
  EXPECT_TRUE(has(m, "自定义扫描完成: 发现 2 个威胁"));
  EXPECT_TRUE(std::filesystem::exists(testing::fs_path(odd)));
  // Nothing dropped (an empty list) is refused and starts nothing.
  EXPECT_EQ(tk->call({"test_drop", tk::Word::list({})}), "refuse_drop");
}

// Without tkdnd (none on the package path) the window works as before and offers no drop.
TEST_F(WindowPathsTest, WithoutTkdndTheWindowOffersNoDrop) {
  tk->call({"set", "::auto_path", tk::Word::list({})});
  bool called = false;
  ::testing::internal::CaptureStdout();
  FileDrop drop(*tk, [&](std::vector<std::string>) { called = true; });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(drop.available());
  EXPECT_NE(out.find("[DnD] 拖放扫描不可用: "), std::string::npos) << out;
  EXPECT_EQ(tk->call({"bind", ".", "<<Drop:DND_Files>>"}), "");
  EXPECT_FALSE(called);
}

TEST_F(WindowPathsTest, PathsThatArriveDuringAScanWaitAndCloseArrivalsAreOneRun) {
  window->scanning = true;  // as while another page's scan runs
  opener.open({single});
  opener.open({folder, single});
  testing::pump_for(*tk, 1s);
  EXPECT_TRUE(has(messages(), "正在扫描，2 个路径将在当前扫描结束后扫描"));
  EXPECT_EQ(count_starting(messages(), "开始自定义扫描"), 0u);
  window->scanning = false;
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return finished(1); }));
  EXPECT_TRUE(has(messages(), "开始自定义扫描: " + single + ", " + folder));
  EXPECT_TRUE(has(messages(), "自定义扫描完成: 发现 2 个威胁"));
  // Only paths that do not exist: a warning box naming them, and no scan.
  boxes.take();
  opener.open({dir / "gone"});
  testing::pump_for(*tk, 500ms);
  const auto shown = boxes.take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message(), "以下路径不存在，未扫描:\n" + (dir / "gone"));
  EXPECT_EQ(count_starting(messages(), "开始自定义扫描"), 1u);
}

}  // namespace
}  // namespace ardyx
