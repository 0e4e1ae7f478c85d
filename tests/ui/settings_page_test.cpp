// The settings page and the threat tables' "信任此文件" on a real Tk (the test command's X server;
// on Windows, wine's desktop), in a scratch working directory, temporary directory and data
// folder per test. Message boxes and the choosers are recorders under the toolkit's procedure
// names.
//
// The import's validation is a seam that the program fills with the readers of the signature
// sets and rule files; the tests give it a small reader of MD5:size:name lines of their own, so
// that they show what the page does with an accepted and a refused file.

#include <gtest/gtest.h>
#include <algorithm>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "base/text.h"
#include "engine/user_settings.h"
#include "platform/sha.h"
#include "support/temp_dir.h"
#include "support/tk_harness.h"
#include "tk/interp.h"
#include "ui/pages/settings_page.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::fs_path;
using testing::join;

const char kPhpThreat[] = "<?php eval(base64_decode($x)); shell_exec($c); ?>";

std::string read_all(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string make_dir(const std::string& path) {
  fs::create_directories(fs_path(path));
  return path;
}

std::string sha256_of(const std::string& bytes) {
  platform::Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  const std::optional<platform::Sha256Digest> digest = sha.finish();
  return digest ? text::to_hex(digest->data(), digest->size()) : std::string();
}

// The tests' stand-in for the hash-set reader: MD5:size:name lines; any other line is one that
// cannot be read. Records the paths it was given.
struct LineReader {
  std::vector<std::string> seen;
  SourceFile operator()(const std::string& path) {
    seen.push_back(path);
    SourceFile file;
    file.path = path;
    file.kind = SourceFile::Kind::kHdb;
    std::istringstream in(read_all(path));
    static const std::regex kLine("[0-9a-fA-F]{32}:([0-9]+|\\*):.+");
    std::string line;
    for (std::size_t n = 1; std::getline(in, line); ++n) {
      if (line.empty()) continue;
      if (std::regex_match(line, kLine)) {
        ++file.entries;
      } else {
        file.problems.push_back({n, "无法识别的行"});
      }
    }
    return file;
  }
};

class SettingsPageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (window && window->scanning) {
      window->engine->stop();
      testing::pump_until(
          *tk, [&] { return !window->scanning; }, 300s);
    }
    window.reset();
    recorder.reset();
    chooser.reset();
    tk.reset();
  }

  void start() {
    tk = std::make_unique<tk::Interp>();
    recorder = std::make_unique<testing::MessageBoxes>(*tk);
    window = std::make_unique<MainWindow>(*tk);
    chooser = std::make_unique<tk::Command>(tk->command([this](const tk::Args& args) {
      chooser_calls.push_back(args);
      if (chosen.empty()) return std::string();
      std::string path = chosen.front();
      chosen.pop_front();
      return path;
    }));
    tk->call({"interp", "alias", "", "tk_chooseDirectory", "", chooser->name()});
    tk->call({"interp", "alias", "", "tk_getOpenFile", "", chooser->name()});
    tk->call({"wm", "deiconify", "."});
    tk->update();
  }

  SettingsPage& page() { return *window->settings; }

  void show(SettingsPage::Section section) {
    window->_select_nav(&MainWindow::_show_settings);
    page().show_section(section);
    testing::pump_for(*tk, 100ms);
  }

  std::vector<std::string> rows(const std::string& tree, const std::string& parent = "") {
    return tk->call_list({tree, "children", parent});
  }
  std::string text(const std::string& tree, const std::string& item) {
    return tk->call({tree, "item", item, "-text"});
  }
  std::vector<std::string> values(const std::string& tree, const std::string& item) {
    return tk->call_list({tree, "item", item, "-values"});
  }
  // One click of the left button on `item`'s cell in `column`.
  void click_cell(const std::string& tree, const std::string& item, const std::string& column) {
    tk->call({"update", "idletasks"});
    const std::vector<std::string> box = tk->call_list({tree, "bbox", item, column});
    ASSERT_EQ(box.size(), 4u) << item << " " << column;
    const int x = std::stoi(box[0]) + std::stoi(box[2]) / 2;
    const int y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
    tk->call({"event", "generate", tree, "<ButtonPress-1>", "-x", x, "-y", y});
    tk->call({"event", "generate", tree, "<ButtonRelease-1>", "-x", x, "-y", y});
    tk->update();
  }
  // The log messages after the start-up entries, as "level|message".
  std::vector<std::string> log_lines(std::size_t from) {
    std::vector<std::string> lines;
    const auto entries = window->log_entries();
    for (std::size_t i = from; i < entries.size(); ++i) {
      lines.push_back(entries[i]["level"].get<std::string>() + "|" +
                      entries[i]["message"].get<std::string>());
    }
    return lines;
  }

  std::unique_ptr<tk::Interp> tk;
  std::unique_ptr<testing::MessageBoxes> recorder;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<tk::Command> chooser;
  std::deque<std::string> chosen;
  std::vector<tk::Args> chooser_calls;

  testing::TempDir dir;
  std::string tmp = (fs::create_directories(fs_path(dir / "tmp")), dir / "tmp");
  std::string data = (fs::create_directories(fs_path(dir / "data")), dir / "data");
  testing::ScopedTempDirEnv tmpdir{tmp};
  testing::ScopedEnv data_home{testing::kDataHomeVariable, data.c_str()};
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

// Every signature set and rule file of the report is listed with its kind and count; what kept
// lines or a whole file out is under the file's row (a refused file's row open at once), up to
// 100 lines and a count of the rest; the line above the tables says whether loading is done.
TEST_F(SettingsPageTest, TheSourcesListEverySetAndRuleFileWithWhatKeptThemOut) {
  start();
  show(SettingsPage::kSources);
  // The window's own load beside the start: the built-in list and the test entry.
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return window->sources.ready; }));
  tk->update();
  EXPECT_TRUE(
      tk->call({page().sources_status, "cget", "-text"}).starts_with("已加载 2 个特征库文件"))
      << tk->call({page().sources_status, "cget", "-text"});

  SourcesReport report;
  const auto file = [](std::string path, SourceFile::Kind kind, std::size_t entries) {
    SourceFile f;
    f.path = std::move(path);
    f.kind = kind;
    f.entries = entries;
    return f;
  };
  report.files.push_back(file("", SourceFile::Kind::kBuiltIn, 51));
  SourceFile hdb = file("/sig/main.hdb", SourceFile::Kind::kHdb, 3);
  for (std::size_t line = 1; line <= 130; ++line) hdb.problems.push_back({line * 2, "格式不对"});
  report.files.push_back(std::move(hdb));
  SourceFile hsb = file("/sig/daily.hsb", SourceFile::Kind::kHsb, 0);
  hsb.refused = "无法读取: Permission denied";
  report.files.push_back(std::move(hsb));
  report.files.push_back(file("/sig/local.sfp", SourceFile::Kind::kAllowHsb, 2));
  report.files.push_back(file("/sig/ok.yar", SourceFile::Kind::kYara, 27));
  SourceFile bad = file("/sig/bad.yara", SourceFile::Kind::kYara, 0);
  bad.refused = "规则无法编译";
  bad.problems.push_back({14, "syntax error, unexpected identifier"});
  bad.problems.push_back({0, "undefined identifier \"pe\""});
  report.files.push_back(std::move(bad));

  report.ready = false;
  page().show_sources(report);
  EXPECT_EQ(tk->call({page().sources_status, "cget", "-text"}), "正在加载特征库与规则…");
  report.ready = true;
  page().show_sources(report);
  EXPECT_EQ(tk->call({page().sources_status, "cget", "-text"}),
            "已加载 4 个特征库文件，共 54 条特征、2 条允许；2 个规则文件，共 27 条规则\n"
            "3 个文件有无法读取的行或错误，展开可查看");

  const std::string& sets = page().sets.tree;
  const std::vector<std::string> set_rows = rows(sets);
  ASSERT_EQ(set_rows.size(), 4u);
  struct Expected {
    std::string path;
    std::vector<std::string> values;
    std::size_t children;
    bool open;
  };
  const Expected expected_sets[] = {
      {"程序内置特征", {"内置", "51", "0"}, 0, false},
      {"/sig/main.hdb", {"MD5 (.hdb)", "3", "130 行"}, 101, false},
      {"/sig/daily.hsb", {"SHA (.hsb)", "0", "未加载"}, 1, true},
      {"/sig/local.sfp", {"允许列表 (.sfp)", "2", "0"}, 0, false},
  };
  for (std::size_t i = 0; i < set_rows.size(); ++i) {
    SCOPED_TRACE(expected_sets[i].path);
    EXPECT_EQ(text(sets, set_rows[i]), expected_sets[i].path);
    EXPECT_EQ(values(sets, set_rows[i]), expected_sets[i].values);
    EXPECT_EQ(rows(sets, set_rows[i]).size(), expected_sets[i].children);
    EXPECT_EQ(tk->call_bool({sets, "item", set_rows[i], "-open"}), expected_sets[i].open);
  }
  const std::vector<std::string> lines = rows(sets, set_rows[1]);
  EXPECT_EQ(text(sets, lines.front()), "第 2 行: 格式不对");
  EXPECT_EQ(text(sets, lines[99]), "第 200 行: 格式不对");
  EXPECT_EQ(text(sets, lines.back()), "… 还有 30 条，详见扫描日志");
  EXPECT_EQ(text(sets, rows(sets, set_rows[2]).front()), "未加载: 无法读取: Permission denied");

  const std::string& rules = page().rules.tree;
  const std::vector<std::string> rule_rows = rows(rules);
  ASSERT_EQ(rule_rows.size(), 2u);
  EXPECT_EQ(values(rules, rule_rows[0]), (std::vector<std::string>{"27", "已加载"}));
  EXPECT_EQ(values(rules, rule_rows[1]), (std::vector<std::string>{"0", "未加载，2 个错误"}));
  EXPECT_TRUE(tk->call_bool({rules, "item", rule_rows[1], "-open"}));
  std::vector<std::string> errors;
  for (const std::string& item : rows(rules, rule_rows[1])) errors.push_back(text(rules, item));
  EXPECT_EQ(errors, (std::vector<std::string>{"未加载: 规则无法编译",
                                              "第 14 行: syntax error, unexpected identifier",
                                              "undefined identifier \"pe\""}));
  // The sets cannot be removed from the page: no remove column.
  EXPECT_EQ(page().sets.remove_column(), "");
}

// An import copies an accepted file into the signatures folder and tells the window; a file
// the validation refuses, or with no entry, leaves a set of the same name as it was, and no
// staged copy behind. What is validated is the copy in the signatures folder, not the chosen
// file. A name that cannot be a set is refused before anything is read.
TEST_F(SettingsPageTest, AnImportTakesAnAcceptedFileAndARefusedOneKeepsTheOldSet) {
  const std::string sigs = dir / "sigs";
  auto reader = std::make_shared<LineReader>();
  const ImportValidator validate = [reader](const std::string& path) { return (*reader)(path); };
  const std::string good = "44d88612fea8a8f36de82e1278abb02f:68:Eicar-Test\n";
  const std::string first = dir.write("in/main.hdb", good);

  ImportResult result = import_signature_file(first, sigs, validate);
  EXPECT_TRUE(result.accepted) << result.reason;
  EXPECT_FALSE(result.replaced);
  EXPECT_EQ(result.installed, join(sigs, "main.hdb"));
  EXPECT_EQ(read_all(join(sigs, "main.hdb")), good);
  ASSERT_EQ(reader->seen.size(), 1u);
  EXPECT_EQ(reader->seen[0], join(join(sigs, ".import"), "main.hdb"));
  EXPECT_TRUE(fs::is_empty(fs_path(join(sigs, ".import"))));

  struct Refused {
    const char* content;
    const char* reason;
  };
  for (const Refused& r : {Refused{"not a digest\n", "文件中没有可用的条目（1 行无法读取）"},
                           Refused{"", "文件中没有可用的条目"}}) {
    SCOPED_TRACE(r.content);
    const std::string bad = dir.write("in2/main.hdb", r.content);
    result = import_signature_file(bad, sigs, validate);
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.reason, r.reason);
    EXPECT_EQ(read_all(join(sigs, "main.hdb")), good);
    EXPECT_TRUE(fs::is_empty(fs_path(join(sigs, ".import"))));
  }
  // A refusal of the whole file by the reader.
  result = import_signature_file(first, sigs, [](const std::string& path) {
    SourceFile f;
    f.path = path;
    f.entries = 5;
    f.refused = "规则无法编译";
    return f;
  });
  EXPECT_FALSE(result.accepted);
  EXPECT_EQ(result.reason, "规则无法编译");
  EXPECT_EQ(read_all(join(sigs, "main.hdb")), good);

  const std::string better = good + "e1112134b6dcc8bed54e0e34d8ac272795e73d74:*:Other\n" +
                             "0123456789abcdef0123456789abcdef:*:Third\n";
  result = import_signature_file(dir.write("in3/main.hdb", better), sigs, validate);
  EXPECT_TRUE(result.accepted);
  EXPECT_TRUE(result.replaced);
  EXPECT_EQ(result.file.entries, 2u);
  EXPECT_EQ(result.file.problems.size(), 1u);
  EXPECT_EQ(read_all(join(sigs, "main.hdb")), better);

  EXPECT_TRUE(
      import_signature_file(dir / "in/absent.hdb", sigs, validate).reason.starts_with("无法读取"));
  const std::size_t seen = reader->seen.size();
  EXPECT_EQ(import_signature_file(dir.write("in/notes.txt", good), sigs, validate).reason,
            "不支持的文件类型");
  EXPECT_EQ(reader->seen.size(), seen);
  for (const char* name : {"a.HDB", "b.hsb", "c.fp", "d.sfp", "e.yar", "f.Yara", "md5v2.dat"}) {
    EXPECT_TRUE(importable_name(name)) << name;
  }
  for (const char* name : {"virus_db.txt", ".hdb", "x.hdb.txt", "main.cvd", "md5v1.dat"}) {
    EXPECT_FALSE(importable_name(name)) << name;
  }
}

// The same through the page: "导入…" offers the kinds of file, an accepted file is logged,
// shown in a box and handed on; a refused one is logged with its reason, and its box says the
// old file stays.
TEST_F(SettingsPageTest, TheImportButtonValidatesOnAWorkerAndSaysWhatBecameOfTheFile) {
  start();
  // The page is built by the window without a validator: the program wires one; here a second
  // page, in a frame of its own, gets the tests' reader.
  tk->call({"frame", ".other"});
  PageContext ctx{
      *tk,
      window->colors,
      *window->engine,
      *window->quarantine_store,
      [this](const std::string& msg, const std::string& level) { window->_log(msg, level); },
      tk->poster(),
      ".other",
      {},
      nullptr};
  auto reader = std::make_shared<LineReader>();
  const std::string sigs = dir / "data/ardyx/signatures";
  SettingsPage settings(ctx, {.settings_file = dir / "data/ardyx/settings.json",
                              .settings = {},
                              .signatures_dir = sigs,
                              .trusted = nullptr,
                              .standard_folders = {},
                              .validate = [reader](const std::string& p) { return (*reader)(p); },
                              .save = {}});
  std::vector<std::string> imported;
  settings.on_imported = [&](const std::string& path) { imported.push_back(path); };
  const std::size_t start_entries = window->log_entries().size();

  chosen.push_back(dir.write("in/daily.hdb", "44d88612fea8a8f36de82e1278abb02f:68:Eicar\nbad\n"));
  tk->call({settings.import_btn, "invoke"});
  ASSERT_EQ(chooser_calls.size(), 1u);
  std::map<std::string, std::string> options;
  for (std::size_t i = 0; i + 1 < chooser_calls[0].size(); i += 2)
    options[chooser_calls[0][i]] = chooser_calls[0][i + 1];
  EXPECT_NE(options["-filetypes"].find(".yara"), std::string::npos);
  EXPECT_TRUE(settings.importing());
  EXPECT_EQ(tk->call({settings.import_btn, "cget", "-state"}), "disabled");
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return !settings.importing(); }));
  tk->update();
  EXPECT_EQ(tk->call({settings.import_btn, "cget", "-state"}), "normal");
  EXPECT_EQ(imported, std::vector<std::string>{join(sigs, "daily.hdb")});
  ASSERT_EQ(recorder->boxes.size(), 1u);
  EXPECT_EQ(recorder->boxes[0].title(), "成功");
  EXPECT_EQ(recorder->boxes[0].message(), "已导入: daily.hdb (1 条)，1 行无法读取");

  chosen.push_back(dir.write("in2/daily.hdb", "nothing here\n"));
  tk->call({settings.import_btn, "invoke"});
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return !settings.importing(); }));
  tk->update();
  EXPECT_EQ(imported.size(), 1u);
  ASSERT_EQ(recorder->boxes.size(), 2u);
  EXPECT_EQ(recorder->boxes[1].title(), "错误");
  EXPECT_EQ(recorder->boxes[1].message(),
            "导入失败: daily.hdb\n文件中没有可用的条目（1 行无法读取）\n\n原有文件保持不变");
  EXPECT_EQ(read_all(join(sigs, "daily.hdb")), "44d88612fea8a8f36de82e1278abb02f:68:Eicar\nbad\n");

  // A name that is no set, and a cancelled chooser: nothing is read.
  const std::size_t read = reader->seen.size();
  settings.import_path(dir.write("in/readme.txt", "x"));
  tk->call({settings.import_btn, "invoke"});  // the chooser answers nothing
  tk->update();
  EXPECT_EQ(reader->seen.size(), read);
  ASSERT_EQ(recorder->boxes.size(), 3u);
  EXPECT_TRUE(recorder->boxes[2].message().starts_with("不支持的文件类型: readme.txt\n"));

  EXPECT_EQ(log_lines(start_entries),
            (std::vector<std::string>{
                "warning|已导入: daily.hdb (1 条)，1 行无法读取",
                "error|导入失败: daily.hdb: 文件中没有可用的条目（1 行无法读取）"}));

  // The window's own page checks with the program's readers and loads the sets again: the
  // imported signature then names its hits.
  window->settings->import_path(
      dir.write("in3/mine.hdb", "44D88612FEA8A8F36DE82E1278ABB02F:68:Mine.Test\n"));
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return !window->settings->importing(); }));
  ASSERT_TRUE(testing::pump_until(*tk, [&] {
    const auto lines = log_lines(start_entries);
    return std::find(lines.begin(), lines.end(), "info|签名库已加载: 1 条") != lines.end();
  }));
  ASSERT_EQ(recorder->boxes.size(), 4u);
  EXPECT_EQ(recorder->boxes[3].message(), "已导入: mine.hdb (1 条)");
}

// "信任此文件" in a threat table's menu asks first (否 the default), hashes the file off the UI
// thread and records it; the row leaves the table. The settings page lists the file, and one
// click on its "移除" cell takes the trust back.
TEST_F(SettingsPageTest, TrustFromTheThreatMenuThenOneClickOnTheSettingsPageTakesItBack) {
  const std::string scan_dir = dir / "scan";
  const std::string first = dir.write("scan/a.php", kPhpThreat);
  dir.write("scan/b.php", std::string(kPhpThreat) + " ");
  start();
  ASSERT_NE(window->trusted, nullptr);
  window->_select_nav(&MainWindow::_show_custom);
  window->custom->path.set(scan_dir);
  window->_start_custom_scan();
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return !window->scanning; }));
  tk->update();
  recorder->boxes.clear();
  const std::string& tree = window->custom->table.tree;
  ASSERT_EQ(rows(tree).size(), 2u);
  const std::string& menu = window->custom->context_menu;
  // Where the symbol is an image beside the label (Windows), the label is the rest of the text.
  EXPECT_TRUE(tk->call({menu, "entrycget", 2, "-label"}).ends_with("信任此文件"));

  // 否: nothing changes.
  std::string row_a;
  for (const std::string& item : rows(tree)) {
    if (values(tree, item).front() == first) row_a = item;
  }
  ASSERT_FALSE(row_a.empty());
  tk->call({tree, "selection", "set", tk::Word::list({row_a})});
  recorder->answers.push_back("no");
  tk->call({menu, "invoke", 2});
  tk->update();
  ASSERT_EQ(recorder->boxes.size(), 1u);
  EXPECT_EQ(recorder->boxes[0].option("-default"), "no");
  EXPECT_TRUE(recorder->boxes[0].message().starts_with("确定信任以下文件吗？\n" + first + "\n\n"));
  EXPECT_TRUE(window->trusted->entries().empty());
  EXPECT_EQ(rows(tree).size(), 2u);

  const std::size_t before = window->log_entries().size();
  tk->call({menu, "invoke", 2});
  ASSERT_TRUE(testing::pump_until(*tk, [&] { return recorder->boxes.size() >= 3; }));
  EXPECT_EQ(recorder->boxes[2].title(), "成功");
  EXPECT_EQ(recorder->boxes[2].message(), "文件已信任");
  ASSERT_EQ(rows(tree).size(), 1u);
  EXPECT_NE(values(tree, rows(tree).front()).front(), first);
  const std::vector<TrustedFile> entries = window->trusted->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].sha256, sha256_of(kPhpThreat));
  EXPECT_EQ(entries[0].path, first);
  EXPECT_EQ(log_lines(before), std::vector<std::string>{"success|已信任: a.php"});
  const std::string trusted_file = dir / "data/ardyx/trusted.json";
  EXPECT_NE(read_all(trusted_file).find(sha256_of(kPhpThreat)), std::string::npos);

  // The settings page lists it; one click on its 移除 cell removes it from the list and the file.
  show(SettingsPage::kTrust);
  const std::string& list = page().trusted.tree;
  ASSERT_EQ(rows(list).size(), 1u);
  const std::string item = rows(list).front();
  EXPECT_EQ(page().trusted.path_of(item), first);
  // Shown whole, or shortened in the middle where the column is too narrow for it.
  const std::string shown = text(list, item);
  EXPECT_TRUE(shown == first ||
              (shown.find("\u2026") != std::string::npos &&
               shown.ends_with(std::string(1, first[first.size() - 6]) + "a.php")))
      << shown;
  EXPECT_EQ(values(list, item), (std::vector<std::string>{sha256_of(kPhpThreat).substr(0, 12) + "…",
                                                          entries[0].added, "移除"}));
  // A click on another cell of the row only selects it.
  click_cell(list, item, "#1");
  EXPECT_EQ(window->trusted->entries().size(), 1u);
  click_cell(list, item, page().trusted.remove_column());
  EXPECT_TRUE(window->trusted->entries().empty());
  EXPECT_TRUE(rows(list).empty());
  EXPECT_EQ(read_all(trusted_file).find(sha256_of(kPhpThreat)), std::string::npos);
  EXPECT_EQ(log_lines(before).back(), "info|已取消信任: a.php");
}

// Exclusions, the watcher's switches and its folders are stored in settings.json at each change
// and handed to the window; the next window reads them back. A path is kept without its trailing
// separator, a duplicate or a relative path is refused, a standard folder cannot be removed, and
// a change that cannot be stored is undone on the page.
TEST_F(SettingsPageTest, ChangesAreStoredAtOnceAndTheNextWindowReadsThemBack) {
  start();
  std::vector<UserSettings> told;
  window->on_settings_changed = [&](const UserSettings& s) { told.push_back(s); };
  show(SettingsPage::kTrust);
  const std::string a = make_dir(dir / "keep out");
  const std::string b = make_dir(dir / "other");
  chosen.push_back(a + testing::kSeparator);
  tk->call({page().exclude_dir_btn, "invoke"});
  chosen.push_back(b);
  tk->call({page().exclude_dir_btn, "invoke"});
  chosen.push_back(a);  // again: refused
  tk->call({page().exclude_file_btn, "invoke"});
  page().add_exclusion("relative/path");
  ASSERT_EQ(recorder->boxes.size(), 2u);
  EXPECT_EQ(recorder->boxes[0].message(), "该路径已在排除项中:\n" + a);
  EXPECT_EQ(recorder->boxes[1].message(), "请选择完整的路径:\nrelative/path");
  EXPECT_EQ(page().settings().exclusions, (std::vector<std::string>{a, b}));
  EXPECT_EQ(page().exclusions.keys(), (std::vector<std::string>{a, b}));

  // Delete on the table removes the selected rows; "移除选中" does too.
  const std::string& excl = page().exclusions.tree;
  tk->call({excl, "selection", "set", tk::Word::list({page().exclusions.item_of(b)})});
  tk->call({"focus", "-force", excl});
  tk->call({"event", "generate", excl, "<Delete>"});
  tk->update();
  EXPECT_EQ(page().exclusions.keys(), std::vector<std::string>{a});

  show(SettingsPage::kRealtime);
  tk->call({page().watcher_check, "invoke"});
  tk->call({page().quarantine_check, "invoke"});
  const std::string& folders = page().folders.tree;
  const std::vector<std::string> standard = page().folders.keys();
  ASSERT_FALSE(standard.empty());
  chosen.push_back(b);
  tk->call({page().folder_add_btn, "invoke"});
  chosen.push_back(standard.front());
  tk->call({page().folder_add_btn, "invoke"});
  EXPECT_EQ(recorder->boxes.back().message(), "该文件夹已在监控列表中:\n" + standard.front());
  // A standard folder's row has no remove cell and stays.
  click_cell(folders, page().folders.item_of(standard.front()), page().folders.remove_column());
  tk->call(
      {folders, "selection", "set", tk::Word::list({page().folders.item_of(standard.front())})});
  const std::size_t boxes = recorder->boxes.size();
  tk->call({page().folders_remove_btn, "invoke"});
  ASSERT_EQ(recorder->boxes.size(), boxes + 1);
  EXPECT_EQ(page().folders.keys().size(), standard.size() + 1);
  EXPECT_EQ(values(folders, page().folders.item_of(b)),
            (std::vector<std::string>{"自定义", "移除"}));

  UserSettings expected;
  expected.exclusions = {a};
  expected.watcher_enabled = false;
  expected.watched_folders = {b};
  expected.watcher_quarantine = true;
  EXPECT_EQ(page().settings(), expected);
  ASSERT_EQ(told.size(), 6u);  // two added, one removed, two switches, one folder
  EXPECT_EQ(told.back(), expected);
  EXPECT_EQ(window->current_settings(), expected);
  const std::string file = dir / "data/ardyx/settings.json";
  window->settings_store->flush();
  EXPECT_EQ(load_user_settings(file), expected);

  // The next window.
  window.reset();
  recorder.reset();
  chooser.reset();
  tk.reset();
  start();
  EXPECT_EQ(page().settings(), expected);
  EXPECT_EQ(page().exclusions.keys(), std::vector<std::string>{a});
  EXPECT_FALSE(page().watcher_var.get_bool());
  EXPECT_TRUE(page().quarantine_var.get_bool());
  EXPECT_EQ(page().folders.keys().back(), b);

  // A change that cannot be stored: a folder in the file's place. The settings are in force
  // at once and the file is written in the background; its failure is an error in the log.
  fs::remove(fs_path(file));
  fs::create_directories(fs_path(file));
  window->on_settings_changed = [&](const UserSettings& s) { told.push_back(s); };
  told.clear();
  const std::size_t before_failure = window->log_entries().size();
  show(SettingsPage::kRealtime);
  tk->call({page().watcher_check, "invoke"});
  window->settings_store->flush();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told.back().watcher_enabled);
  EXPECT_EQ(window->current_settings(), told.back());
  const std::vector<std::string> after = log_lines(before_failure);
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const std::string& line) {
    return line.starts_with("error|保存设置失败: ");
  })) << ::testing::PrintToString(after);
}

// The schedule's controls store it at each choice (the day asked for only when weekly), the
// log says what was set, and the next window shows it again.
TEST_F(SettingsPageTest, TheScheduleIsSetByItsControlsStoredAndReadBack) {
  start();
  show(SettingsPage::kSchedule);
  const SettingsPage& p = page();
  EXPECT_FALSE(p.settings().schedule.enabled);  // off until the user sets one
  const auto shown = [&](const std::string& w) {
    return !tk->call({"winfo", "manager", w}).empty();
  };
  // A menu's entry as the pointer would choose it.
  const auto choose = [&](const std::string& button, const std::string& label) {
    const std::string menu = tk->call({button, "cget", "-menu"});
    const long long last = tk->call_int({menu, "index", "end"});
    for (long long i = 0; i <= last; ++i) {
      if (tk->call({menu, "entrycget", i, "-label"}) == label) tk->call({menu, "invoke", i});
    }
    tk->update();
  };
  EXPECT_FALSE(shown(p.schedule_weekday_btn));
  const std::size_t from = window->log_entries().size();
  tk->call({p.schedule_check, "invoke"});
  tk->call({p.schedule_full_radio, "invoke"});
  tk->call({p.schedule_weekly_radio, "invoke"});
  EXPECT_TRUE(shown(p.schedule_weekday_btn));
  choose(p.schedule_weekday_btn, "星期日");
  choose(p.schedule_hour_btn, "03");
  choose(p.schedule_minute_btn, "05");
  tk->call({p.schedule_battery_check, "invoke"});
  const ScanSchedule expected{.enabled = true,
                              .kind = ScanSchedule::Kind::kFull,
                              .repeat = ScanSchedule::Repeat::kWeekly,
                              .weekday = 7,
                              .hour = 3,
                              .minute = 5,
                              .skip_on_battery = false};
  EXPECT_EQ(p.settings().schedule, expected);
  EXPECT_EQ(window->current_settings().schedule, expected);
  EXPECT_EQ(tk->call({p.schedule_hour_btn, "cget", "-text"}), "03 \u25BE");
  EXPECT_EQ(tk->call({p.schedule_weekday_btn, "cget", "-text"}), "星期日 \u25BE");
  const std::vector<std::string> lines = log_lines(from);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "info|定时扫描: 每天 12:00 快速扫描");
  EXPECT_EQ(lines[lines.size() - 2], "info|定时扫描: 每周日 03:05 全盘扫描");
  EXPECT_EQ(lines.back(), "info|定时扫描: 使用电池供电时也运行");
  window->settings_store->flush();
  EXPECT_EQ(load_user_settings(dir / "data/ardyx/settings.json").schedule, expected);

  window.reset();
  recorder.reset();
  chooser.reset();
  tk.reset();
  start();
  show(SettingsPage::kSchedule);
  EXPECT_EQ(page().settings().schedule, expected);
  EXPECT_TRUE(page().schedule_var.get_bool());
  EXPECT_EQ(page().schedule_kind_var.get(), "full");
  EXPECT_EQ(page().schedule_repeat_var.get(), "weekly");
  EXPECT_TRUE(shown(page().schedule_weekday_btn));
  EXPECT_EQ(tk->call({page().schedule_minute_btn, "cget", "-text"}), "05 \u25BE");
  EXPECT_FALSE(page().schedule_battery_var.get_bool());
  // Daily again: the day is not asked for; turned off, the log says so.
  tk->call({page().schedule_daily_radio, "invoke"});
  EXPECT_FALSE(shown(page().schedule_weekday_btn));
  tk->call({page().schedule_check, "invoke"});
  EXPECT_EQ(log_lines(window->log_entries().size() - 1).back(), "info|定时扫描已关闭");
}

}  // namespace
}  // namespace ardyx
