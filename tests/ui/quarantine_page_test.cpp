// Tests of the quarantine page on a real Tk (the test command provides Xvfb). Each test runs in
// a scratch working directory with its own temporary and data folders, so the quarantine directory
// is the test's own; files reach it through the store's quarantine_file. Message boxes are
// recorded and answered by the test harness's recorder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "quarantine/quarantine_store.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/tk_harness.h"
#include "tk/interp.h"
#include "tk/text.h"
#include "ui/pages/quarantine_page.h"

namespace ardyx {
namespace {

using nlohmann::ordered_json;
using tk::Word;
using Box = std::map<std::string, std::string>;  // option -> value of one tk_messageBox call

using testing::fs_path;
using testing::read_file;

// Whether anything, a dangling link included, is at `path`.
bool present(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(fs_path(path), ec).type() !=
         std::filesystem::file_type::not_found;
}

// Whether this system's file names can be `name`: on Windows they are UTF-16 text without a few
// reserved characters.
bool name_possible(const std::string& name) {
  if (testing::kNamesAreBytes) return true;
  return tk::is_valid_utf8(name) && name.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

std::string file_name(const std::string& path) {
  return testing::utf8_text(fs_path(path).filename());
}

// Members are public so that the table-driven cases' lambdas can reach them.
class QuarantinePageTest : public ::testing::Test {
 public:
  void SetUp() override {
    tk = std::make_unique<tk::Interp>();
    recorder = std::make_unique<testing::MessageBoxes>(*tk);
    window = std::make_unique<MainWindow>(*tk);
    tk->update();
    page = window->quarantine->page.body;
    qdir = window->quarantine_store->dir();
  }

  void TearDown() override {
    window.reset();
    recorder.reset();
    tk.reset();
  }

  // Writes `content` to `name` under the test's source directory and quarantines it.
  std::string quarantine(const std::string& name, const std::string& threat_type = "恶意软件.md5",
                         const std::string& content = "payload") {
    const std::string path = dir.write("src/" + name, content);
    EXPECT_TRUE(window->quarantine_store->quarantine_file(
        {path, "0123456789abcdef0123456789abcdef", threat_type, 10, "md5"}))
        << path;
    return path;
  }

  void show_page() {
    window->_select_nav(&MainWindow::_show_quarantine);
    tk->update();
  }

  std::vector<std::string> rows() {
    return tk->call_list({window->quarantine->tree, "children", ""});
  }
  std::vector<std::string> values(const std::string& item) {
    return tk->call_list({window->quarantine->tree, "item", item, "-values"});
  }
  std::vector<std::vector<std::string>> table() {
    std::vector<std::vector<std::string>> out;
    for (const std::string& item : rows()) out.push_back(values(item));
    return out;
  }
  void select(const std::vector<int>& positions) {
    const std::vector<std::string> items = rows();
    std::vector<Word> chosen;
    for (int p : positions) chosen.emplace_back(items.at(p));
    tk->call({window->quarantine->tree, "selection", "set", Word::list(chosen)});
  }
  void answer(const std::vector<std::string>& answers) {
    recorder->answers.assign(answers.begin(), answers.end());
  }
  void press(const char* button) { tk->call({page + ".toolbar." + button, "invoke"}); }

  // The boxes shown since the last call.
  std::vector<Box> take_boxes() {
    std::vector<Box> out;
    for (const testing::Box& b : recorder->take()) out.push_back(b.options);
    return out;
  }
  static Box box(const char* icon, const char* type, const char* title, const std::string& msg) {
    return {{"-icon", icon}, {"-type", type}, {"-title", title}, {"-message", msg}};
  }

  // The last `n` activity log entries as "level message".
  std::vector<std::string> last_log(size_t n) {
    const std::vector<ordered_json> entries = window->log_entries();
    std::vector<std::string> out;
    for (size_t i = entries.size() > n ? entries.size() - n : 0; i < entries.size(); ++i) {
      out.push_back(entries[i]["level"].get<std::string>() + " " +
                    entries[i]["message"].get<std::string>());
    }
    return out;
  }

  std::vector<std::string> stored_names() {
    std::vector<std::string> names;
    for (const ordered_json& r : window->quarantine_store->get_quarantine_list()) {
      names.push_back(r["quarantine_filename"]);
    }
    return names;
  }

  testing::TempDir dir;
  std::string tmp = [this] {
    std::filesystem::create_directories(fs_path(dir / "tmp"));
    return dir / "tmp";
  }();
  testing::ScopedTempDirEnv tmpdir{tmp};
  std::string data = dir / "data";
  testing::ScopedEnv data_home{testing::kDataHomeVariable, data.c_str()};
  testing::ScopedCwd cwd{dir.path()};
  std::unique_ptr<tk::Interp> tk;
  std::unique_ptr<testing::MessageBoxes> recorder;
  std::unique_ptr<MainWindow> window;
  std::string page;
  std::string qdir;
};

TEST_F(QuarantinePageTest, RefreshListsRecordsWithAndWithoutSidecar) {
  show_page();
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(last_log(1), std::vector<std::string>{"info 隔离区已刷新: 0 个文件"});

  const std::string a = quarantine("a.bat", "可疑脚本");
  const std::string b = quarantine("b.exe");
  dir.write("data/ardyx/NorvekAntivirus_Quarantine/orphan_20240101_000000.quarantined", "x");
  // A sidecar with the display keys missing shows "未知" for them.
  dir.write("data/ardyx/NorvekAntivirus_Quarantine/bare_20240101_000000.quarantined", "x");
  dir.write("data/ardyx/NorvekAntivirus_Quarantine/bare_20240101_000000.quarantined.info",
            R"({"md5": "unknown", "severity": 5})");

  press("refresh");
  // Newest first, the two records without a time (no sidecar, no time key) last.
  std::vector<ordered_json> listing = window->quarantine_store->get_quarantine_list();
  ASSERT_EQ(listing.size(), 4u);
  sort_newest_first(listing);
  std::vector<std::vector<std::string>> expected;
  for (const ordered_json& r : listing) {
    const std::string name = r["quarantine_filename"];
    if (name.starts_with("orphan") || name.starts_with("bare")) {
      expected.push_back({"未知", "未知", "未知"});
    } else {
      expected.push_back(
          {r["original_path"], r["threat_type"], shown_quarantine_time(r["quarantine_time"])});
    }
  }
  EXPECT_EQ(table(), expected);
  EXPECT_EQ(table()[2], (std::vector<std::string>{"未知", "未知", "未知"}));
  EXPECT_GE(table()[0][2], table()[1][2]);
  bool seen_a = false, seen_b = false;
  for (const auto& row : table()) {
    seen_a |= row[0] == a && row[1] == "可疑脚本";
    seen_b |= row[0] == b && row[1] == "恶意软件.md5";
  }
  EXPECT_TRUE(seen_a && seen_b);
  EXPECT_EQ(last_log(1), std::vector<std::string>{"info 隔离区已刷新: 4 个文件"});

  // Refreshing again replaces the rows rather than adding to them.
  show_page();
  EXPECT_EQ(table(), expected);
}

// The table shows a quarantine time as date and time; the sidecar and the stored name keep the
// stamp as written.
TEST_F(QuarantinePageTest, TimeShownAsDateAndTimeWhileTheStampIsKept) {
  const std::string path = dir.write("src/late.bat", "payload");
  const ThreatInfo threat{path, "0123456789abcdef0123456789abcdef", "恶意软件.md5", 10, "md5"};
  ASSERT_TRUE(window->quarantine_store->_quarantine_file_at(threat, "20270102_014031"));
  show_page();
  EXPECT_EQ(table(),
            (std::vector<std::vector<std::string>>{{path, "恶意软件.md5", "2027-01-02 01:40:31"}}));
  const std::string stored = "0123456789abcdef_20270102_014031.quarantined";
  EXPECT_EQ(stored_names(), std::vector<std::string>{stored});
  const ordered_json sidecar =
      ordered_json::parse(read_file(testing::join(qdir, stored + ".info")));
  EXPECT_EQ(sidecar["quarantine_time"], "20270102_014031");

  // Anything that is not such a stamp is shown as it is.
  struct Case {
    const char* stored;
    const char* shown;
  };
  for (const Case& c :
       {Case{"20240229_235960", "2024-02-29 23:59:60"}, Case{"未知", "未知"}, Case{"", ""},
        Case{"2027-01-02 01:40:31", "2027-01-02 01:40:31"},
        Case{"20270102014031", "20270102014031"}, Case{"20270102_0140311", "20270102_0140311"},
        Case{"2027010x_014031", "2027010x_014031"}, Case{"20271302_014031", "20271302_014031"},
        Case{"20270100_014031", "20270100_014031"}, Case{"20270102_246031", "20270102_246031"},
        Case{"20270102_016031", "20270102_016031"}}) {
    EXPECT_EQ(shown_quarantine_time(c.stored), c.shown) << c.stored;
  }
}

TEST_F(QuarantinePageTest, RestoreAsksThenPutsTheTopmostSelectedFileBack) {
  quarantine("one.bat", "t1", "content one");
  quarantine("two.bat", "t2", "content two");
  quarantine("three.bat", "t3", "content three");
  show_page();

  press("restore");
  EXPECT_EQ(take_boxes(), std::vector<Box>{box("warning", "ok", "提示", "请先选择要恢复的文件")});

  // Rows 2 and 1 selected: row 1 is the topmost and the one acted on.
  std::vector<std::vector<std::string>> before = table();
  const std::string target = before[1][0];
  select({2, 1});
  answer({"no"});
  press("restore");
  EXPECT_EQ(take_boxes(),
            std::vector<Box>{box("question", "yesno", "确认", "恢复文件到:\n" + target)});
  EXPECT_FALSE(present(target));
  EXPECT_EQ(rows().size(), 3u);

  answer({"yes"});
  press("restore");
  EXPECT_EQ(take_boxes(),
            (std::vector<Box>{box("question", "yesno", "确认", "恢复文件到:\n" + target),
                              box("info", "ok", "成功", "文件已恢复")}));
  EXPECT_EQ(read_file(target), "content " + testing::utf8_text(fs_path(target).stem()));
  EXPECT_EQ(last_log(1), std::vector<std::string>{"success 已恢复: " + file_name(target)});
  before.erase(before.begin() + 1);
  EXPECT_EQ(table(), before);
  EXPECT_EQ(stored_names().size(), 2u);

  // The remaining rows still match the store: restoring each of them works.
  for (int i = 0; i < 2; ++i) {
    const std::string path = table()[0][0];
    select({0});
    answer({"yes"});
    press("restore");
    EXPECT_EQ(take_boxes().back(), box("info", "ok", "成功", "文件已恢复"));
    EXPECT_TRUE(present(path)) << path;
  }
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(stored_names().empty());
}

TEST_F(QuarantinePageTest, RestoreRefusedForSidecarlessEntryAndOntoAnExistingFile) {
  const std::string orphan =
      dir.write("data/ardyx/NorvekAntivirus_Quarantine/orphan.quarantined", "o");
  const std::string taken = quarantine("taken.bat", "t", "quarantined copy");
  dir.write("src/taken.bat", "a new file in its place");
  show_page();
  const std::vector<std::vector<std::string>> before = table();
  ASSERT_EQ(before.size(), 2u);

  // The failure says why: the row without a sidecar has no record of where the file came from,
  // and the other's place is taken.
  for (int row = 0; row < 2; ++row) {
    const std::string shown = before[row][0];
    select({row});
    answer({"yes"});
    press("restore");
    const std::string reason = shown == "未知" ? "隔离记录不存在" : "目标文件已存在";
    EXPECT_EQ(take_boxes(),
              (std::vector<Box>{box("question", "yesno", "确认", "恢复文件到:\n" + shown),
                                box("error", "ok", "错误", "恢复失败: " + reason)}))
        << shown;
    EXPECT_EQ(last_log(1),
              std::vector<std::string>{"error 恢复失败: " + file_name(shown) + ": " + reason});
  }
  EXPECT_EQ(table(), before);
  EXPECT_TRUE(present(orphan));
  EXPECT_EQ(read_file(taken), "a new file in its place");
  EXPECT_EQ(stored_names().size(), 2u);
}

TEST_F(QuarantinePageTest, DeleteAsksWithWarningThenRemovesStoredFileAndSidecar) {
  quarantine("x.vbs");
  dir.write("data/ardyx/NorvekAntivirus_Quarantine/orphan.quarantined", "o");
  show_page();
  // In table order, which the deletes below follow.
  std::vector<std::string> names;
  for (const auto& r : window->quarantine->rows) names.push_back(r.record["quarantine_filename"]);
  ASSERT_EQ(names.size(), 2u);

  press("delete");
  EXPECT_EQ(take_boxes(), std::vector<Box>{box("warning", "ok", "提示", "请先选择要删除的文件")});

  // A permanent delete is answered "否" unless the user picks "是".
  Box question = box("warning", "yesno", "警告", "永久删除选中文件？\n\n此操作不可恢复！");
  question["-default"] = "no";
  select({0});
  answer({"no"});
  press("delete");
  EXPECT_EQ(take_boxes(), std::vector<Box>{question});
  EXPECT_EQ(stored_names().size(), names.size());

  // Both entries, the one without a sidecar included, go for good; no other box follows.
  for (size_t i = 0; i < names.size(); ++i) {
    select({0});
    answer({"yes"});
    press("delete");
    EXPECT_EQ(take_boxes(), std::vector<Box>{question});
    EXPECT_EQ(last_log(1), std::vector<std::string>{"success 已删除隔离文件"});
    EXPECT_FALSE(present(testing::join(qdir, names[i])));
    EXPECT_FALSE(present(testing::join(qdir, names[i] + ".info")));
  }
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(std::filesystem::is_empty(fs_path(qdir)));
}

// A delete the store cannot carry out (here the stored name is a folder) is reported in a box and
// in the log, never as done, and the row stays.
TEST_F(QuarantinePageTest, FailedDeleteIsReportedAndKeepsTheRow) {
  const std::string stored = testing::join(qdir, "stuck_20240101_000000.quarantined");
  std::filesystem::create_directories(fs_path(testing::join(stored, "inner")));
  const ordered_json info = {{"original_path", dir / "src/stuck.bat"},
                             {"md5", "unknown"},
                             {"threat_type", "t"},
                             {"severity", 5},
                             {"quarantine_time", "20240101_000000"}};
  dir.write("data/ardyx/NorvekAntivirus_Quarantine/stuck_20240101_000000.quarantined.info",
            info.dump(2));
  show_page();
  const std::vector<std::vector<std::string>> before = table();
  ASSERT_EQ(before.size(), 1u);
  select({0});
  answer({"yes"});
  press("delete");
  const std::vector<Box> shown = take_boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], box("error", "ok", "错误", "删除失败"));
  EXPECT_EQ(last_log(1), std::vector<std::string>{"error 删除隔离文件失败: stuck.bat"});
  EXPECT_EQ(table(), before);
  EXPECT_TRUE(present(stored));
}

// The directory changes between the refresh and the action. Whatever the change, the page acts
// on the entry the row was built from or on nothing: on a mismatch it refills the table and says
// so, and no file is restored or deleted.
TEST_F(QuarantinePageTest, ChangedListingIsDetectedAndNothingWrongIsActedOn) {
  struct Case {
    const char* name;
    const char* action;  // "restore" or "delete"
    // Changes the quarantine directory; gets the page's rows' stored names in table order and
    // returns the position of the row the user then selects.
    std::function<int(QuarantinePageTest&, const std::vector<std::string>&)> change;
  };
  const Case cases[] = {
      {"entry before the selected one deleted", "restore",
       [](QuarantinePageTest& t, const std::vector<std::string>& names) {
         EXPECT_TRUE(t.window->quarantine_store->delete_quarantined(names[0]));
         return 1;
       }},
      {"selected entry deleted, the next one moves up into its place", "delete",
       [](QuarantinePageTest& t, const std::vector<std::string>& names) {
         EXPECT_TRUE(t.window->quarantine_store->delete_quarantined(names[0]));
         return 0;
       }},
      {"selected entry's sidecar rewritten to another place", "restore",
       [](QuarantinePageTest& t, const std::vector<std::string>& names) {
         const std::string info = testing::join(t.qdir, names[0] + ".info");
         ordered_json record = ordered_json::parse(read_file(info));
         record["original_path"] = t.dir / "elsewhere/planted.bat";
         std::ofstream(fs_path(info), std::ios::trunc) << record.dump(2);
         return 0;
       }},
      {"last row's entry gone, listing shorter than the table", "delete",
       [](QuarantinePageTest& t, const std::vector<std::string>& names) {
         EXPECT_TRUE(t.window->quarantine_store->delete_quarantined(names[1]));
         return 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : stored_names())
      window->quarantine_store->delete_quarantined(name);
    std::filesystem::remove_all(fs_path(dir / "src"));
    std::filesystem::remove_all(fs_path(dir / "elsewhere"));
    quarantine("first.bat", "t", "first");
    quarantine("second.bat", "t", "second");
    show_page();
    std::vector<std::string> names;
    for (const auto& r : window->quarantine->rows) names.push_back(r.record["quarantine_filename"]);
    ASSERT_EQ(names.size(), 2u);
    const int position = c.change(*this, names);
    const std::vector<std::string> left = stored_names();

    select({position});
    answer({"yes"});
    take_boxes();
    press(c.action);
    const std::vector<Box> shown = take_boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], box("warning", "ok", "提示", "隔离区已变化，列表已刷新，请重新选择"));
    EXPECT_EQ(stored_names(), left);
    EXPECT_FALSE(present(dir / "src/first.bat"));
    EXPECT_FALSE(present(dir / "src/second.bat"));
    EXPECT_FALSE(present(dir / "elsewhere"));
    // The table now shows the store as it is, and the log says it was refreshed.
    EXPECT_EQ(rows().size(), left.size());
    EXPECT_EQ(last_log(1), std::vector<std::string>{
                               "info 隔离区已刷新: " + std::to_string(left.size()) + " 个文件"});
  }
}

// A file quarantined behind the page's back may land before or after the selected entry in the
// directory's order; the page restores the selected entry when it is still at its place, and
// otherwise refuses, but never restores the newcomer.
TEST_F(QuarantinePageTest, FileQuarantinedBehindThePageNeverGetsRestoredInstead) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    for (const std::string& name : stored_names())
      window->quarantine_store->delete_quarantined(name);
    std::filesystem::remove_all(fs_path(dir / "src"));
    const std::string old_path = quarantine("old" + std::to_string(round) + ".bat");
    show_page();
    const std::string new_path = quarantine("new" + std::to_string(round) + ".bat");
    std::vector<ordered_json> listing = window->quarantine_store->get_quarantine_list();
    sort_newest_first(listing);
    const bool still_first = listing.front() == window->quarantine->rows[0].record;
    select({0});
    answer({"yes"});
    take_boxes();
    press("restore");
    const std::vector<Box> shown = take_boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FALSE(present(new_path));
    if (still_first) {
      EXPECT_TRUE(present(old_path));
      EXPECT_EQ(shown[1], box("info", "ok", "成功", "文件已恢复"));
    } else {
      EXPECT_FALSE(present(old_path));
      EXPECT_EQ(shown[1], box("warning", "ok", "提示", "隔离区已变化，列表已刷新，请重新选择"));
    }
  }
}

// Names with bytes that are not UTF-8 and with characters that mean something to Tcl are shown
// as themselves, and restore and delete reach exactly their files (those of them that this
// system's file names can be).
TEST_F(QuarantinePageTest, HostileNamesAreShownRestoredAndDeleted) {
  std::vector<std::string> names = {
      "bad\xff\xfe.bat", "[exec touch pwned].bat", "$x.ps1",       "{brace.vbs",
      "close}.js",       "quo\"te'.cmd",           "中文病毒.exe", "back\\slash [list a].py",
  };
  std::erase_if(names, [](const std::string& n) { return !name_possible(n); });
  std::map<std::string, std::string> path_of_shown;  // shown path -> real path
  std::map<std::string, std::string> type_of_shown;  // shown path -> threat type as stored
  std::string broken;
  for (const std::string& name : names) {
    const std::string path = quarantine(name, "威胁 {" + name + "}", "bytes of " + name);
    // The store keeps text fields as UTF-8, a stray byte becoming U+FFFD.
    type_of_shown[tk::display_text(path)] =
        ordered_json::parse(ordered_json("威胁 {" + name + "}")
                                .dump(-1, ' ', false, ordered_json::error_handler_t::replace))
            .get<std::string>();
    if (tk::is_valid_utf8(path)) {
      path_of_shown[path] = path;
    } else {
      broken = path;
    }
  }
  // The path that is not UTF-8 is shown with its stray bytes as \xNN, as the scan pages show it.
  if (!broken.empty()) path_of_shown[tk::display_text(broken)] = broken;
  ASSERT_EQ(path_of_shown.size(), names.size());
  // Stored files with hostile names of their own, put there from outside, without sidecars.
  std::vector<std::string> odd_stored = {"[exec touch pwned]\xff.quarantined",
                                         "$env(HOME){.quarantined"};
  std::erase_if(odd_stored, [](const std::string& n) { return !name_possible(n); });
  for (const std::string& n : odd_stored)
    dir.write("data/ardyx/NorvekAntivirus_Quarantine/" + n, "o");

  show_page();
  ASSERT_EQ(rows().size(), names.size() + odd_stored.size());
  size_t unknown_rows = 0;
  for (const auto& row : table()) {
    if (row[0] == "未知") {
      ++unknown_rows;
      continue;
    }
    ASSERT_TRUE(path_of_shown.count(row[0])) << row[0];
    EXPECT_EQ(row[1], type_of_shown[row[0]]);
  }
  EXPECT_EQ(unknown_rows, odd_stored.size());

  // Restore every entry with a sidecar, from the bottom up; delete the two without.
  while (!rows().empty()) {
    const int last = static_cast<int>(rows().size()) - 1;
    const std::vector<std::string> row = values(rows()[last]);
    select({last});
    answer({"yes"});
    if (row[0] == "未知") {
      press("delete");
      EXPECT_EQ(take_boxes().size(), 1u);
      EXPECT_EQ(last_log(1), std::vector<std::string>{"success 已删除隔离文件"});
      continue;
    }
    press("restore");
    const std::vector<Box> shown = take_boxes();
    ASSERT_EQ(shown.size(), 2u) << row[0];
    EXPECT_EQ(shown[0].at("-message"), "恢复文件到:\n" + row[0]);
    EXPECT_EQ(shown[1], box("info", "ok", "成功", "文件已恢复")) << row[0];
    // The log names the file in the same form as the table.
    EXPECT_EQ(last_log(1), std::vector<std::string>{"success 已恢复: " +
                                                    row[0].substr(row[0].find_last_of("\\/") + 1)});
    const std::string real = path_of_shown[row[0]];
    EXPECT_EQ(read_file(real), "bytes of " + file_name(real));
  }
  EXPECT_TRUE(std::filesystem::is_empty(fs_path(qdir)));
  EXPECT_FALSE(present(dir / "pwned"));
  EXPECT_FALSE(present("pwned"));
}

// Not a check: with ARDYX_SCREENSHOT set to a PNG path, saves the page with a few entries.
TEST_F(QuarantinePageTest, Screenshot) {
  const char* out = std::getenv("ARDYX_SCREENSHOT");
  if (out == nullptr) GTEST_SKIP() << "set ARDYX_SCREENSHOT=out.png to save the page";
  // Sidecars written by hand, so that the picture shows home-directory paths rather than the
  // test's scratch directory.
  struct Entry {
    const char* stored;
    const char* path;
    const char* type;
    const char* time;
  };
  for (const Entry& e :
       {Entry{"0123456789abcdef_20240131_235959", "/home/demo/Downloads/invoice_2024.pdf.exe",
              "恶意软件.md5", "20240131_235959"},
        Entry{"5d41402abc4b2a76_20240201_093015", "/home/demo/桌面/自动运行.bat",
              "命令行执行 + PowerShell执行", "20240201_093015"},
        Entry{"fedcba9876543210_20240202_120000", "/home/demo/.config/autostart/update[1].ps1",
              "可疑PowerShell下载执行", "20240202_120000"}}) {
    const std::string stored = std::string("data/ardyx/NorvekAntivirus_Quarantine/") + e.stored;
    dir.write(stored + ".quarantined", "x");
    ordered_json info = {{"original_path", e.path},
                         {"md5", "unknown"},
                         {"threat_type", e.type},
                         {"severity", 5},
                         {"quarantine_time", e.time}};
    dir.write(stored + ".quarantined.info", info.dump(2));
  }
  dir.write("data/ardyx/NorvekAntivirus_Quarantine/deadbeefdeadbeef_20240203_080000.quarantined",
            "x");
  show_page();
  tk->call({"wm", "geometry", ".", "1100x780+0+0"});
  select({1});
  for (int i = 0; i < 20; ++i) tk->update();
  const std::string id = tk->call({"wm", "frame", "."});
  const std::string cmd = "import -window " + id + " '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace ardyx
