#include "app/activity_log.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::TempDir;
using nlohmann::ordered_json;

// One call of the display callback. The defaulted equality lets a whole vector of calls be
// compared at once.
struct Shown {
  std::string timestamp, msg, level;
  bool operator==(const Shown&) const = default;
};

// Binary mode keeps the bytes exactly as stored. A file that does not exist gives an empty string,
// not an error, which the concurrent reader below relies on.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// 2024-01-31 23:59:58 in the local time zone of the test.
std::time_t fixed_time() {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024.
  t.tm_year = 124, t.tm_mon = 0, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 58;
  // A negative value lets mktime work out daylight saving itself; a wrong fixed flag could shift
  // the hour and break the expected "23:59:58".
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class ActivityLogTest : public ::testing::Test {
 protected:
  // The callback captures the fixture, so the returned log must not outlive it; a local variable
  // in the test body meets that.
  ActivityLog make() {
    return ActivityLog(
        [this](const std::string& t, const std::string& m, const std::string& l) {
          shown.push_back({t, m, l});
        },
        dir / "scan_logs.json", [] { return fixed_time(); });
  }
  TempDir dir;
  std::vector<Shown> shown;
};

TEST_F(ActivityLogTest, FileBytesAndDisplay) {
  ActivityLog log = make();
  log.log("Ardyx安全卫士已启动 (GPU加速 + 系统白名单增强版)");
  log.log("line one\nline \"two\" \\ end", "warning");
  ASSERT_TRUE(log.flush());
  EXPECT_EQ(read(log.file()),
            "[\n"
            "  {\n"
            "    \"time\": \"2024-01-31 23:59:58\",\n"
            "    \"level\": \"info\",\n"
            "    \"message\": \"Ardyx安全卫士已启动 (GPU加速 + 系统白名单增强版)\"\n"
            "  },\n"
            "  {\n"
            "    \"time\": \"2024-01-31 23:59:58\",\n"
            "    \"level\": \"warning\",\n"
            "    \"message\": \"line one\\nline \\\"two\\\" \\\\ end\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(shown,
            (std::vector<Shown>{
                {"2024-01-31 23:59:58", "Ardyx安全卫士已启动 (GPU加速 + 系统白名单增强版)", "info"},
                {"2024-01-31 23:59:58", "line one\nline \"two\" \\ end", "warning"}}));
}

TEST_F(ActivityLogTest, RestartKeepsStoredEntriesAndUnknownMembers) {
  dir.write(
      "scan_logs.json",
      R"([{"time": "2023-05-06 07:08:09", "level": "odd", "message": "old", "extra": [1, 2]}])");
  ActivityLog log = make();
  log.load();
  log.log("new", "success");
  log.flush();
  EXPECT_EQ(shown, (std::vector<Shown>{{"2023-05-06 07:08:09", "old", "odd"},
                                       {"2024-01-31 23:59:58", "new", "success"}}));
  auto stored = ordered_json::parse(read(log.file()));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].dump(),
            R"({"time":"2023-05-06 07:08:09","level":"odd","message":"old","extra":[1,2]})");
}

// A file that cannot be read leaves the log empty, and its bytes are kept under a new name
// beside it: the next rewrite replaces the log file, never the history it held.
TEST_F(ActivityLogTest, UnreadableFileIsKeptBesideAndTheNextRewriteLosesNothing) {
  struct Row {
    const char* name;
    std::string content;
    // How many good entries reach the display before load() meets the bad one. For the array
    // ending in 5 this is 1: the first entry has been shown by the time the second fails.
    size_t shown_before_failure;
  } rows[] = {
      {"not json", "[{\"time\": ", 0},
      {"object", R"({"time": "t", "level": "info", "message": "m"})", 0},
      {"element not an object", R"([{"time": "t", "level": "info", "message": "m"}, 5])", 1},
      {"missing level",
       R"([{"time": "t", "level": "info", "message": "m"}, {"time": "t", "message": "m"}])", 1},
      {"not UTF-8", "[{\"time\": \"t\", \"level\": \"info\", \"message\": \"\xFF\"}]", 0},
      {"empty file", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir here;
    std::vector<Shown> seen;
    const std::string file = here.write("scan_logs.json", row.content);
    // The suffix comes from the injected clock, which is why the name can be known in advance.
    const std::string kept = file + ".unreadable-20240131-235958";
    ActivityLog log(
        [&](const std::string& t, const std::string& m, const std::string& l) {
          seen.push_back({t, m, l});
        },
        file, [] { return fixed_time(); });
    ::testing::internal::CaptureStdout();
    log.load();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(out.rfind("加载日志失败: ", 0), 0u) << out;

    if (row.content.empty()) {  // nothing to keep
      EXPECT_TRUE(log.entries().empty());
      EXPECT_EQ(seen.size(), 0u);
      EXPECT_FALSE(std::filesystem::exists(kept));
      continue;
    }
    // Said once on standard output and once in the log, which holds only that entry.
    EXPECT_NE(out.find("\n无法读取的日志文件已另存为: " + kept + "\n"), std::string::npos) << out;
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0]["level"], "warning");
    EXPECT_EQ(log.entries()[0]["message"], "无法读取的日志文件已另存为: " + kept);
    // Rows already displayed stay, although their entries are dropped: one good entry plus the
    // notice gives 2 rows here but 1 entry above.
    EXPECT_EQ(seen.size(), row.shown_before_failure + 1);
    EXPECT_EQ(read(kept), row.content);

    log.log("next");
    ASSERT_TRUE(log.flush());
    EXPECT_EQ(read(kept), row.content);
    // The notice about the kept file and "next".
    EXPECT_EQ(ordered_json::parse(read(file)).size(), 2u);
  }
}

TEST_F(ActivityLogTest, UnreadableFileThatCannotBeMovedIsNeverReplaced) {
  // A name so long that no longer name beside it is possible: the file cannot be moved aside.
  const std::string file = dir.write(std::string(240, 'n') + ".json", "[oops");
  ActivityLog log([](auto&&...) {}, file, [] { return fixed_time(); });
  ::testing::internal::CaptureStdout();
  log.load();
  log.log("in memory only");
  EXPECT_FALSE(log.flush());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("无法另存日志文件: "), std::string::npos) << out;
  EXPECT_EQ(read(file), "[oops");
  EXPECT_EQ(log.entries().size(), 2u);
}

#if !defined(_WIN32)  // FIFOs and /dev/zero are POSIX files
// A FIFO in place of the file must not stop the start: the open never waits for a writer.
TEST_F(ActivityLogTest, FifoInPlaceOfTheFileDoesNotBlockTheLoad) {
  const std::string file = dir / "scan_logs.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ActivityLog log([](auto&&...) {}, file, [] { return fixed_time(); });
  auto loading = std::async(std::launch::async, [&] {
    ::testing::internal::CaptureStdout();
    log.load();
    return ::testing::internal::GetCapturedStdout();
  });
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "load() blocked on a FIFO";
    // Let the blocked open go on: a writer that comes and goes gives it an empty read.
    ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
  }
  EXPECT_EQ(loading.get(), "加载日志失败: Not a regular file\n");
  log.log("after");
  ASSERT_TRUE(log.flush());
  EXPECT_EQ(ordered_json::parse(read(file)).size(), 1u);
}
#endif

// Both names extend the log's name, but only the six-character suffix counts as a leftover; the
// five-character one must survive.
TEST_F(ActivityLogTest, LoadRemovesLeftoverTemporaryFilesOnly) {
  dir.write("scan_logs.json", "[]");
  const std::string stale = dir.write("scan_logs.json.a1B2c3", "[{\"partial");
  const std::string other = dir.write("scan_logs.json.a1B2c", "not ours");
  ActivityLog log = make();
  log.load();
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(ActivityLogTest, MissingFileAndEmptyArrayAreSilent) {
  // The null case comes first, while the directory is still empty. The cast gives both list
  // elements the same type, which the braced list needs.
  for (const char* content : {static_cast<const char*>(nullptr), "[]"}) {
    if (content) dir.write("scan_logs.json", content);
    ActivityLog log = make();
    ::testing::internal::CaptureStdout();
    log.load();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log.entries().empty());
  }
}

TEST_F(ActivityLogTest, ClearWritesAnEmptyArray) {
  ActivityLog log = make();
  log.log("a");
  log.clear_entries();
  log.flush();
  EXPECT_EQ(read(log.file()), "[]");
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(ActivityLogTest, FailedWriteKeepsTheEntryForTheNextWrite) {
  // The parent directory does not exist and the log does not create it, so the write fails.
  ActivityLog log([](auto&&...) {}, dir / "missing-dir/scan_logs.json");
  ::testing::internal::CaptureStdout();
  log.log("kept");
  EXPECT_FALSE(log.flush());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("保存日志失败: ", 0), 0u) << out;
  EXPECT_EQ(log.entries().size(), 1u);
}

TEST_F(ActivityLogTest, InvalidUtf8MessageIsStoredReadably) {
  ActivityLog log = make();
  // The hex escape ends at "n" because that is no hex digit; a following letter from a to f would
  // be read as part of it.
  log.log("威胁: /tmp/bad\xFFname.bat", "warning");
  log.flush();
  auto stored = ordered_json::parse(read(log.file()));
  EXPECT_EQ(stored[0]["message"], "威胁: /tmp/bad\xEF\xBF\xBDname.bat");
}

TEST_F(ActivityLogTest, ConcurrentWritersLoseNothingAndTheFileIsAlwaysWhole) {
  std::atomic<size_t> displayed{0};
  ActivityLog log([&](auto&&...) { ++displayed; }, dir / "scan_logs.json");
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string bytes = read(log.file());
      if (bytes.empty()) continue;  // not written yet
      // With exceptions off, a torn file gives a discarded value; a throw on this thread would end
      // the test program.
      auto parsed = ordered_json::parse(bytes, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_array()) ++torn;
    }
  });
  constexpr int kThreads = 8, kEach = 150;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) log.log("t" + std::to_string(t) + " #" + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  log.flush();
  // Set after the flush, so the reader keeps checking during the last rewrites.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(displayed.load(), size_t{kThreads * kEach});
  auto stored = ordered_json::parse(read(log.file()));
  ASSERT_EQ(stored.size(), size_t{kThreads * kEach});
  // Each writer's entries appear in its own order.
  std::vector<int> next(kThreads, 0);
  for (const auto& entry : stored) {
    std::string m = entry["message"];
    // For "t3 #17" the space is at 2, so substr(1, 1) gives "3"; the message must then equal "t3
    // #" plus that writer's next number.
    int t = std::stoi(m.substr(1, m.find(' ') - 1));
    EXPECT_EQ(m, "t" + std::to_string(t) + " #" + std::to_string(next[t]++));
  }
}

// The file is written by the log's own thread, and one rewrite serves every entry made while
// the one before was running: 200 entries never mean 200 rewrites of a large file.
TEST_F(ActivityLogTest, RewritesRunOffTheCallingThreadAndServeManyEntries) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::thread::id> threads;
  std::vector<std::string> written;
  // Declared after the mutex, condition and vectors its writer uses, so it is destroyed before
  // them. The injected writer stores nothing on disk and reports success.
  ActivityLog log(
      nullptr, dir / "scan_logs.json", [] { return fixed_time(); },
      [&](const std::string&, std::string_view bytes, std::string*) {
        std::unique_lock lock(m);
        threads.push_back(std::this_thread::get_id());
        written.emplace_back(bytes);
        cv.notify_all();
        // The first rewrite is held until every entry has been made.
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
        return true;
      });
  log.log("entry 0");
  {
    // Entry 0 must already be in a rewrite before the others are made; the time limits keep a
    // broken log from hanging the test.
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return !written.empty(); });
  }
  for (int i = 1; i < 200; ++i) log.log("entry " + std::to_string(i));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(log.flush());

  std::lock_guard lock(m);
  ASSERT_FALSE(threads.empty());
  EXPECT_NE(threads[0], std::this_thread::get_id());
  // One rewrite for entry 0 and one for the 199 made meanwhile, with room for one more.
  EXPECT_LE(written.size(), 3u);
  EXPECT_EQ(written.back(), ActivityLog::serialize(log.entries()));
}

// Whatever mix of stored, new and cleared entries the file is built from piece by piece, it
// holds exactly the bytes of the whole list written at once.
TEST_F(ActivityLogTest, FileAlwaysMatchesTheWholeListWrittenAtOnce) {
  // The second entry has a number, a null and an array where strings are usual; load() accepts it,
  // as all three members are present.
  dir.write("scan_logs.json", R"([
  {"time": "2023-05-06 07:08:09", "level": "info", "message": "带\n换行", "extra": {"a": [1, {}, []], "b": {}}},
  {"time": 5, "level": null, "message": ["x"]}
])");
  ActivityLog log = make();
  log.load();
  auto check = [&](const char* step) {
    // A fatal assertion in a lambda leaves only the lambda, so later steps still run; the step
    // name tells which one failed.
    ASSERT_TRUE(log.flush()) << step;
    EXPECT_EQ(read(log.file()), ActivityLog::serialize(log.entries())) << step;
  };
  log.log("威胁: /tmp/bad\xFFname.bat", "warning");
  check("after load and a new entry");
  log.log("second");
  log.log("third", "error");
  check("after more entries");
  log.clear_entries();
  check("after clearing");
  log.log("日志已清空");
  check("after an entry following the clearing");
}

std::vector<std::string> messages(const std::vector<ordered_json>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["message"]);
  return out;
}

std::vector<ordered_json> parsed(const std::string& bytes) {
  std::vector<ordered_json> entries;
  std::string error;
  EXPECT_TRUE(ActivityLog::parse(bytes, entries, error)) << error;
  return entries;
}

std::vector<std::string> stored_messages(const std::string& file) {
  ActivityLog log(nullptr, file);
  log.load();
  return messages(log.entries());
}

// A clearing keeps the entries it took away, those still in the journal included, in the file's
// own form beside it; the next clearing's copy replaces it. Other files beside the log stay.
TEST_F(ActivityLogTest, ClearingKeepsOneCopyOfWhatItCleared) {
  std::time_t now = fixed_time();
  ActivityLog log(nullptr, dir / "scan_logs.json", [&now] { return now; });
  log.load();
  log.log("a");
  ASSERT_TRUE(log.flush());
  log.log("b", "warning", "/home/u/b.exe");  // in the journal only
  const std::vector<ordered_json> first = log.entries();
  const std::string mine = dir.write("scan_logs.json.cleared-mine", "a user's own file");
  const std::string torn = dir.write("scan_logs.json.cleared-20240101-000000.Ab12Cd", "[{");

  const std::string kept = log.clear_entries();
  EXPECT_EQ(kept, dir / "scan_logs.json.cleared-20240131-235958");
  ASSERT_TRUE(log.flush());
  EXPECT_EQ(read(log.file()), "[]");
  EXPECT_EQ(read(kept), ActivityLog::serialize(first));
  EXPECT_EQ(parsed(read(kept))[1]["path"], "/home/u/b.exe");

  now += 61;
  log.log("c");
  const std::vector<ordered_json> second = log.entries();
  const std::string kept_again = log.clear_entries();
  ASSERT_TRUE(log.flush());
  EXPECT_EQ(read(kept_again), ActivityLog::serialize(second));
  EXPECT_FALSE(std::filesystem::exists(testing::fs_path(kept)));
  EXPECT_FALSE(std::filesystem::exists(testing::fs_path(torn)));
  EXPECT_EQ(read(mine), "a user's own file");
}

// A copy that cannot be written holds the file back: the cleared entries stay in it and in the
// journal, and the copy is written by the next run's load.
TEST_F(ActivityLogTest, ACopyThatCannotBeWrittenKeepsTheFileAsItWas) {
  const std::string file = dir / "scan_logs.json";
  bool copies_fail = true;
  const auto writer = [&](const std::string& path, std::string_view bytes, std::string* error) {
    if (copies_fail && path != file) {
      *error = "disk full";
      return false;
    }
    if (platform::write_file_atomic(path, bytes)) return true;
    *error = "write failed";
    return false;
  };
  ::testing::internal::CaptureStdout();
  std::vector<ordered_json> before;
  {
    ActivityLog log(
        nullptr, file, [] { return fixed_time(); }, writer);
    log.load();
    log.log("a");
    log.log("b");
    before = log.entries();
    ASSERT_TRUE(log.flush());
    log.clear_entries();
    log.log("after");
    EXPECT_FALSE(log.flush());
    EXPECT_EQ(messages(parsed(read(file))), (std::vector<std::string>{"a", "b"}));
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("保存清空前的日志失败: disk full"), std::string::npos) << out;
  copies_fail = false;
  {
    ActivityLog log(
        nullptr, file, [] { return fixed_time(); }, writer);
    log.load();
    EXPECT_EQ(messages(log.entries()), (std::vector<std::string>{"after"}));
    ASSERT_TRUE(log.flush());
  }
  EXPECT_EQ(read(file + ".cleared-20240131-235958"), ActivityLog::serialize(before));
  EXPECT_EQ(messages(parsed(read(file))), (std::vector<std::string>{"after"}));
}

// A rewrite that fails the way a kill at either side of the file's replacement leaves things:
// before it (the old file stays) or after it (the new file is in place, the folded journal not
// yet removed). Either way the next load must give every entry once.
TEST_F(ActivityLogTest, AFoldCutShortAtEitherSideOfTheRewriteLosesAndDoublesNothing) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "killed after the file was replaced" : "killed before");
    TempDir here;
    const std::string file = here / "scan_logs.json";
    bool fail = false;
    {
      ActivityLog log(
          nullptr, file, [] { return fixed_time(); },
          [&](const std::string& path, std::string_view bytes, std::string* error) {
            if (!fail || replaced) {
              if (!platform::write_file_atomic(path, bytes)) {
                *error = "write failed";
                return false;
              }
            }
            return !fail;
          });
      log.load();
      log.log("a");
      ASSERT_TRUE(log.flush());
      fail = true;
      log.log("b");
      log.log("c");
      ::testing::internal::CaptureStdout();
      EXPECT_FALSE(log.flush());
      log.log("d");  // in the new journal, beside the folded one
      EXPECT_FALSE(log.flush());
      ::testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(std::filesystem::exists(testing::fs_path(file + ".folding")));
    EXPECT_EQ(stored_messages(file), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Loaded and folded once more, the file alone holds them.
    stored_messages(file);
    EXPECT_EQ(messages(parsed(read(file))), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_FALSE(std::filesystem::exists(testing::fs_path(file + ".folding")));
    EXPECT_FALSE(std::filesystem::exists(testing::fs_path(file + ".journal")));
  }
}

// Entries and clearings that never reached the file (every rewrite failed) come back from the
// journal; a line cut short by a kill is dropped and does not swallow the next entry.
TEST_F(ActivityLogTest, JournalReplaysClearingsAndDropsATornLastLine) {
  const std::string file = dir / "scan_logs.json";
  const auto failing = [](const std::string&, std::string_view, std::string* error) {
    *error = "disk full";
    return false;
  };
  ::testing::internal::CaptureStdout();
  {
    ActivityLog log(
        nullptr, file, [] { return fixed_time(); }, failing);
    log.load();
    log.log("gone");
    log.clear_entries();
    log.log("kept 1");
    log.log("kept 2", "warning");
  }
  {
    std::ofstream out(testing::fs_path(file + ".journal"), std::ios::binary | std::ios::app);
    out << R"({"time":"2024-01-31 23:59:58","level":"info","mess)";
  }
  {
    ActivityLog log(
        nullptr, file, [] { return fixed_time(); }, failing);
    log.load();
    EXPECT_EQ(messages(log.entries()), (std::vector<std::string>{"kept 1", "kept 2"}));
    log.log("after the torn line");
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(stored_messages(file),
            (std::vector<std::string>{"kept 1", "kept 2", "after the torn line"}));
  EXPECT_EQ(read(file), ActivityLog::serialize(parsed(read(file))));
}

#if !defined(_WIN32)
// The real thing: a child process logs and is killed with SIGKILL, right after log() returned or
// at a random instant (during its load's fold, during the writer's folds of a file of 5,000
// entries). Every entry whose log() returned is there at the next load, in order, none twice.
TEST_F(ActivityLogTest, KillAtAnyInstantLosesNoLoggedEntryAndDoublesNone) {
  const std::string file = dir / "scan_logs.json";
  {
    std::vector<ordered_json> seed;
    for (int i = 0; i < 5000; ++i) {
      seed.push_back({{"time", "2024-01-31 23:59:58"},
                      {"level", "info"},
                      {"message", "seed " + std::to_string(i) + std::string(80, '.')}});
    }
    dir.write("scan_logs.json", ActivityLog::serialize(seed));
  }
  std::mt19937 random(20240131);
  constexpr int kRounds = 60;
  std::vector<int> acked(kRounds, 0);
  for (int round = 0; round < kRounds; ++round) {
    // A third of the rounds end themselves right after the 1st, 5th or 50th log() returned; the
    // others are killed after a random number of returns, or at a random instant.
    const int self_kill = round % 3 == 0 ? std::array{1, 5, 50}[(round / 3) % 3] : 0;
    const int kill_after = round % 3 == 1 ? std::uniform_int_distribution(1, 3000)(random) : 0;
    const auto kill_delay =
        std::chrono::microseconds(std::uniform_int_distribution(0, 40000)(random));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      ActivityLog log(nullptr, file);
      log.load();
      for (int i = 0;; ++i) {
        log.log("r" + std::to_string(round) + " #" + std::to_string(i));
        if (::write(pipe_fds[1], "x", 1) != 1) ::_exit(3);
        if (i + 1 == self_kill) ::raise(SIGKILL);
      }
    }
    ::close(pipe_fds[1]);
    if (self_kill == 0 && kill_after == 0) {
      std::this_thread::sleep_for(kill_delay);
      ::kill(child, SIGKILL);
    }
    char buffer[256];
    for (;;) {
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      acked[round] += static_cast<int>(n);
      if (kill_after > 0 && acked[round] >= kill_after) ::kill(child, SIGKILL);
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    if (self_kill > 0) {
      ASSERT_EQ(acked[round], self_kill);
    }
  }

  ::testing::internal::CaptureStdout();
  const std::vector<std::string> stored = stored_messages(file);
  ::testing::internal::GetCapturedStdout();
  // The seed, then each round's entries from #0 on, without a gap: at least those acknowledged
  // (a kill may come after log() returned but before the acknowledgement was read).
  std::size_t at = 0;
  for (int i = 0; i < 5000; ++i, ++at) {
    ASSERT_LT(at, stored.size());
    ASSERT_EQ(stored[at].rfind("seed " + std::to_string(i) + ".", 0), 0u) << at;
  }
  for (int round = 0; round < kRounds; ++round) {
    const std::string prefix = "r" + std::to_string(round) + " #";
    int i = 0;
    while (at < stored.size() && stored[at].rfind(prefix, 0) == 0) {
      ASSERT_EQ(stored[at], prefix + std::to_string(i)) << "round " << round;
      ++i, ++at;
    }
    EXPECT_GE(i, acked[round]) << "round " << round;
  }
  EXPECT_EQ(at, stored.size()) << stored[at];
}
#endif

#if !defined(_WIN32)
// A child process with a long log clears it and is killed with SIGKILL at a random instant after
// the clearing returned, while the fold that keeps the copy and rewrites the file runs. At the
// next load the copy holds exactly what was cleared and the log what was written after.
TEST_F(ActivityLogTest, AKillMidClearLosesNothing) {
  std::vector<ordered_json> seed;
  for (int i = 0; i < 4000; ++i) {
    seed.push_back({{"time", "2024-01-31 23:59:58"},
                    {"level", "info"},
                    {"message", "seed " + std::to_string(i) + std::string(80, '.')}});
  }
  std::mt19937 random(20240201);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    TempDir here;
    const std::string file = here / "scan_logs.json";
    here.write("scan_logs.json", ActivityLog::serialize(seed));
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution(0, 30000)(random));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      ActivityLog log(nullptr, file);
      log.load();
      log.log("before");  // in the journal when the clearing comes
      log.clear_entries();
      if (::write(pipe_fds[1], "c", 1) != 1) ::_exit(3);
      for (int i = 0;; ++i) {
        log.log("after #" + std::to_string(i));
        if (::write(pipe_fds[1], "x", 1) != 1) ::_exit(3);
      }
    }
    ::close(pipe_fds[1]);
    char c = 0;
    ASSERT_EQ(::read(pipe_fds[0], &c, 1), 1);
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int acked = 0;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) acked += n;
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    ::testing::internal::CaptureStdout();
    std::vector<std::string> after;
    {
      ActivityLog log(nullptr, file);
      log.load();
      after = messages(log.entries());
      ASSERT_TRUE(log.flush());
    }
    ::testing::internal::GetCapturedStdout();
    ASSERT_GE(after.size(), static_cast<std::size_t>(acked));
    for (std::size_t i = 0; i < after.size(); ++i)
      ASSERT_EQ(after[i], "after #" + std::to_string(i));
    std::vector<std::string> copies;
    for (const auto& e : std::filesystem::directory_iterator(here.path())) {
      if (e.path().filename().string().starts_with("scan_logs.json.cleared-")) {
        copies.push_back(e.path().string());
      }
    }
    ASSERT_EQ(copies.size(), 1u);
    const std::vector<ordered_json> kept = parsed(read(copies[0]));
    ASSERT_EQ(kept.size(), seed.size() + 1);
    EXPECT_TRUE(std::equal(seed.begin(), seed.end(), kept.begin()));
    EXPECT_EQ(kept.back()["message"], "before");
  }
}
#endif

// No flush() here: leaving the inner scope must itself write all 50 entries before the file is
// read.
TEST_F(ActivityLogTest, DestructionWritesTheLastState) {
  {
    ActivityLog log = make();
    for (int i = 0; i < 50; ++i) log.log("e" + std::to_string(i));
  }
  EXPECT_EQ(ordered_json::parse(read(dir / "scan_logs.json")).size(), 50u);
}

}  // namespace
}  // namespace ardyx
