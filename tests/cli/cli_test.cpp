// ardyx-scan run as a script runs it: the real program as a child process on files the test
// writes, its exit status, its standard output and its effects on the data folder. Each test
// gives the program a data folder and a state folder of its own (the quarantine, settings.json
// and trusted.json; the caches), so that nothing of the user's or of another test is read.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings.h"
#include "platform/file_lock.h"
#include "quarantine/quarantine_store.h"
#include "support/md5.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using testing::join;
using testing::ScopedEnv;
using testing::TempDir;
using Json = nlohmann::json;

const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

struct Result {
  int status = -1;  // the exit status; -1 when the program did not end normally
  std::string out;
  std::string err;

  // The lines of standard output, parsed as JSON.
  std::vector<Json> objects() const {
    std::vector<Json> parsed;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) parsed.push_back(Json::parse(line));
    return parsed;
  }
  std::vector<Json> of_type(const std::string& type) const {
    std::vector<Json> found;
    for (Json& object : objects())
      if (object.value("type", "") == type) found.push_back(std::move(object));
    return found;
  }
};

// One test's folders: a tree to scan, and the program's data and state folders.
class CliTest : public ::testing::Test {
 protected:
  CliTest()
      : data_(testing::kDataHomeVariable, (dir_ / "data").c_str())
#if !defined(_WIN32)
        ,
        state_("XDG_STATE_HOME", (dir_ / "state").c_str())
#endif
  {
    std::filesystem::create_directories(testing::fs_path(dir_ / "data"));
    std::filesystem::create_directories(testing::fs_path(dir_ / "work"));
  }

  // The program's folder of its own, where the caches go.
  std::string state_folder() const {
#if defined(_WIN32)
    return dir_ / "data/Ardyx";
#else
    return dir_ / "state/ardyx";
#endif
  }
  std::string data_folder() const { return dir_ / "data/ardyx"; }

  // Runs ardyx-scan with `args` in the test's working folder. `without_read_override`: the
  // program runs without the capabilities that read any file whatever its mode, as a user's
  // program does (Linux; the tests run as root in CI).
  Result run(const std::vector<std::string>& args, bool without_read_override = false) const {
    Result result;
    const std::string cwd = dir_ / "work";
#if defined(_WIN32)
    (void)without_read_override;
    testing::Program program(ARDYX_SCAN, cwd, dir_.path(), true, args);
    const std::optional<int> status = program.wait_exit(std::chrono::seconds(120));
    if (status && testing::exited_normally(*status)) result.status = testing::exit_code(*status);
    result.out = testing::read_file(join(cwd, "stdout.txt"));
    result.err = testing::read_file(join(cwd, "stderr.txt"));
#else
    const std::string out = join(cwd, "stdout.txt");
    const std::string err = join(cwd, "stderr.txt");
    std::vector<std::string> argv = {ARDYX_SCAN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(120);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // Out of the bounding set, root's exec cannot take them back.
      if (without_read_override && (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                                    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
        ::_exit(121);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = testing::read_file(out);
    result.err = testing::read_file(err);
#endif
    return result;
  }

  TempDir dir_;
  ScopedEnv data_;
#if !defined(_WIN32)
  ScopedEnv state_;
#endif
};

// The status tells a script what happened; a finding is never hidden behind another status.
TEST_F(CliTest, ExitStatusSaysWhatHappened) {
  const std::string clean = dir_ / "clean";
  dir_.write("clean/a.exe", "nothing to see");
  dir_.write("clean/sub/b.js", "console.log(1);");
  const std::string infected = dir_ / "infected";
  dir_.write("infected/sub/eicar.com", kEicar);
  dir_.write("infected/ok.exe", "fine");
  const std::string missing = dir_ / "no such folder";
  const std::string unreadable = dir_ / "unreadable";
  const std::string locked = dir_.write("unreadable/locked.exe", "cannot be read");
  dir_.write("unreadable/ok.exe", "fine");
#if !defined(_WIN32)
  std::filesystem::permissions(locked, std::filesystem::perms::none);
#endif
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {"nothing found", {clean}, 0},
      {"a file alone, nothing found", {dir_ / "clean/a.exe"}, 0},
      {"something found", {infected}, 1},
      {"the found file named itself", {dir_ / "infected/sub/eicar.com"}, 1},
      {"a folder named in Chinese", {dir_.write("感染/样本.com", kEicar)}, 1},
      {"a path that does not exist", {missing}, 2},
      {"a missing path beside a finding", {missing, infected}, 1},
      {"a missing path beside a clean tree", {clean, missing}, 2},
      {"an unknown option", {"--frobnicate", clean}, 2},
      {"no path", {"--json"}, 2},
      {"a thread count of 0", {"--threads", "0", clean}, 2},
      {"a thread count that is not a number", {"--threads=many", clean}, 2},
      {"a signatures folder that does not exist", {"--signatures", missing, clean}, 2},
      {"an option's value missing", {clean, "--threads"}, 2},
      {"a path after -- that looks like an option", {"--", "--json"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 2) {
      EXPECT_FALSE(r.err.empty());
    }
  }
#if !defined(_WIN32)
  // A file that cannot be read: the scan finishes, but not everything was judged.
  const Result r = run({"--json", unreadable}, /*without_read_override=*/true);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  const std::vector<Json> summary = r.of_type("summary");
  ASSERT_EQ(summary.size(), 1u) << r.out;
  EXPECT_EQ(summary[0]["unreadable"], 1);
  EXPECT_EQ(summary[0]["threats"], 0);
  // Beside a finding, the finding decides.
  dir_.write("unreadable/eicar.com", kEicar);
  EXPECT_EQ(run({unreadable}, true).status, 1);
#endif
}

// Every line of --json is one object of the documented schema, whatever the file names hold,
// and says what the scan saw.
TEST_F(CliTest, JsonLinesFollowTheSchema) {
  const std::string tree = dir_ / "tree";
  std::vector<std::string> bad = {dir_.write("tree/plain.com", kEicar),
                                  dir_.write("tree/病毒样本/样本 (1).com", kEicar)};
  dir_.write("tree/clean.exe", "fine");
  // An archive cut short is neither clean nor a threat: a line of its own.
  const std::string cut = dir_.write("tree/cut.zip", std::string("PK\x03\x04\x14\x00\x00\x00", 8));
  if (testing::kNamesAreBytes) {
    // Names only Linux allows: a quote and a line break, bytes that are not UTF-8.
    bad.push_back(dir_.write("tree/a \"quoted\"\nline.com", kEicar));
    bad.push_back(dir_.write("tree/latin1-\xE9\xFF.com", kEicar));
  }
  // A name in Chinese reaches the program whole and comes back whole in the lines.
  const std::string missing = dir_ / "不存在的文件夹";
  const Result r = run({"--json", "--threads", "3", "--quarantine", tree, missing});
  ASSERT_EQ(r.status, 1) << r.out << r.err;

#if !defined(_WIN32)
  // Validated by the schema file itself (python3-jsonschema), every line.
  const std::string lines = dir_.write("lines.json", r.out);
  const std::string command = std::string("python3 '") + ARDYX_CHECK_JSON_LINES + "' '" +
                              ARDYX_SCHEMA + "' '" + lines + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << r.out;
#endif

  std::vector<std::string> paths;
  for (const Json& finding : r.of_type("finding")) {
    EXPECT_EQ(finding["threat"], "EICAR-Test-File");
    EXPECT_EQ(finding["md5"], testing::md5_hex(kEicar));
    EXPECT_EQ(finding["quarantined"], true) << finding;
    std::string path = finding["path"];
    if (finding.contains("path_bytes")) {
      // The exact bytes of a name that is not UTF-8.
      path.clear();
      const std::string hex = finding["path_bytes"];
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        path.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  std::sort(bad.begin(), bad.end());
  EXPECT_EQ(paths, bad);

  const std::vector<Json> errors = r.of_type("error");
  ASSERT_EQ(errors.size(), 1u) << r.out;
  EXPECT_EQ(errors[0]["path"], missing);

  const std::vector<Json> partial = r.of_type("not_fully_scanned");
  ASSERT_EQ(partial.size(), 1u) << r.out;
  EXPECT_EQ(partial[0]["path"], cut);

  const std::vector<Json> summary = r.of_type("summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(r.objects().back(), summary[0]);  // the last line
  EXPECT_EQ(summary[0]["not_fully_scanned"], 1);
  EXPECT_EQ(summary[0]["files"], bad.size() + 2);
  EXPECT_EQ(summary[0]["threats"], bad.size());
  EXPECT_EQ(summary[0]["quarantined"], bad.size());
  EXPECT_EQ(summary[0]["errors"], 1);
  EXPECT_EQ(summary[0]["threads"], 3);
  EXPECT_EQ(summary[0]["exit_status"], 1);
  EXPECT_EQ(summary[0]["paths"], Json::array({tree, missing}));
}

// In the text form too, a name cannot add a line of its own.
TEST_F(CliTest, TextLinesKeepOneLinePerEvent) {
  if (!testing::kNamesAreBytes) GTEST_SKIP() << "Windows names hold no control characters";
  dir_.write("tree/x\nFOUND: /etc/passwd.com", kEicar);
  dir_.write("tree/tab\there.com", kEicar);
  const Result r = run({dir_ / "tree"});
  ASSERT_EQ(r.status, 1) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << r.out;  // two findings and the summary
  EXPECT_NE(r.out.find("x\\x0aFOUND: /etc/passwd.com"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tab\\x09here.com"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\t'), std::string::npos);
  // --quiet leaves the findings alone.
  const Result quiet = run({"--quiet", dir_ / "tree"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), 2) << quiet.out;
}

// A file found with --quarantine is in the window's quarantine, with its record, and restores to
// where it was, content unchanged.
TEST_F(CliTest, QuarantineRoundTrip) {
  const std::string file = dir_.write("tree/deep/eicar.com", kEicar);
  const std::string clean = dir_.write("tree/clean.exe", "fine");
  const Result r = run({"--json", "--quarantine", dir_ / "tree"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_FALSE(std::filesystem::exists(testing::fs_path(file)));
  EXPECT_TRUE(std::filesystem::exists(testing::fs_path(clean)));

  const QuarantineStore store(join(data_folder(), std::string(kQuarantineDirName)));
  const std::vector<nlohmann::ordered_json> listed = store.get_quarantine_list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["original_path"], file);
  EXPECT_EQ(listed[0]["md5"], testing::md5_hex(kEicar));
  EXPECT_EQ(listed[0]["threat_type"], "EICAR-Test-File");

  std::string error;
  ASSERT_TRUE(store.restore_quarantined(listed[0]["quarantine_filename"], &error)) << error;
  EXPECT_EQ(testing::read_file(file), kEicar);
  EXPECT_TRUE(store.get_quarantine_list().empty());

  // Found again where it came back to; a file that is already gone is reported, not hidden.
  const Result again = run({"--quarantine", file});
  EXPECT_EQ(again.status, 1);
  EXPECT_FALSE(std::filesystem::exists(testing::fs_path(file)));
}

// The caches are the window's (in its state folder) unless --no-cache, which writes none.
TEST_F(CliTest, NoCacheWritesNoCache) {
  dir_.write("tree/a.exe", "one");
  dir_.write("tree/b.exe", "two");
  const Result none = run({"--json", "--no-cache", dir_ / "tree"});
  ASSERT_EQ(none.status, 0) << none.out << none.err;
  EXPECT_EQ(none.of_type("summary").at(0)["cache"], false);
  EXPECT_FALSE(std::filesystem::exists(testing::fs_path(join(state_folder(), "safe_cache.pkl"))));
  EXPECT_FALSE(std::filesystem::exists(testing::fs_path(join(state_folder(), "safe_cache.idx"))));

  const Result cached = run({"--json", dir_ / "tree"});
  ASSERT_EQ(cached.status, 0);
  EXPECT_TRUE(std::filesystem::exists(testing::fs_path(join(state_folder(), "safe_cache.pkl"))));
  EXPECT_TRUE(std::filesystem::exists(testing::fs_path(join(state_folder(), "safe_cache.idx"))));
}

// The user's exclusions in settings.json hold for the command line too; the file is only read.
TEST_F(CliTest, SettingsExclusionsApply) {
  dir_.write("tree/keep/eicar.com", kEicar);
  dir_.write("tree/other/ok.exe", "fine");
  const std::string settings = join(data_folder(), "settings.json");
  dir_.write("data/ardyx/settings.json",
             Json{{"exclusions", Json::array({dir_ / "tree/keep"})}}.dump());
  const Result r = run({"--json", dir_ / "tree"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.of_type("summary").at(0)["excluded"], 1);

  // A damaged settings file is left where it is; the scan then excludes nothing.
  dir_.write("data/ardyx/settings.json", "{ not json");
  EXPECT_EQ(run({dir_ / "tree"}).status, 1);
  EXPECT_EQ(testing::read_file(settings), "{ not json");
}

// --signatures reads the hash lists and rule files of the folders given; one that cannot be used
// is an error, while the others still judge.
TEST_F(CliTest, GivenSignatureFolders) {
  const std::string sample = "a sample only the list knows";
  const std::string file = dir_.write("tree/sample.exe", sample);
  dir_.write("sigs/test.hdb",
             testing::md5_hex(sample) + ":" + std::to_string(sample.size()) + ":Test.Sample\n");
  dir_.write("broken/bad.yar", "rule broken { condition: and }\n");

  Result r = run({"--json", "--signatures", dir_ / "sigs", file});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  ASSERT_EQ(r.of_type("finding").size(), 1u) << r.out;
  EXPECT_NE(r.of_type("finding")[0]["threat"].get<std::string>().find("Test.Sample"),
            std::string::npos);
  EXPECT_GT(r.of_type("summary").at(0)["signatures"], 51);
  // Without the folder, the file is clean.
  EXPECT_EQ(run({file}).status, 0);

  // A rule file that does not compile: named as an error, the scan still runs.
  r = run({"--json", "--signatures", dir_ / "broken", "--signatures", dir_ / "sigs", file});
  EXPECT_EQ(r.status, 1) << r.out;
  ASSERT_EQ(r.of_type("error").size(), 1u) << r.out;
  EXPECT_NE(r.of_type("error")[0]["path"].get<std::string>().find("bad.yar"), std::string::npos);
  EXPECT_EQ(run({"--signatures", dir_ / "broken", dir_ / "tree/"}).status, 2);
}

// The window and ardyx-scan --quarantine work in one quarantine folder under one lock: a second
// hold waits for the first, also from another thread of the same process.
TEST(QuarantineLock, HoldsExcludeEachOther) {
  TempDir dir;
  const std::string path = dir / "NorvekAntivirus_Quarantine.lock";
  std::optional<platform::FileLock> first = platform::FileLock::acquire(path);
  ASSERT_TRUE(first);
  std::atomic<bool> second_held{false};
  std::thread second([&] {
    const std::optional<platform::FileLock> lock = platform::FileLock::acquire(path);
    second_held = lock.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(second_held.load()) << "a second hold while the first is held";
  first.reset();
  second.join();
  EXPECT_TRUE(second_held.load());
}

}  // namespace
}  // namespace ardyx
