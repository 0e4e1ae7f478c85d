#include "app/activity_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::TempDir;
using nlohmann::ordered_json;

struct Shown {
  std::string timestamp, msg, level;
  bool operator==(const Shown&) const = default;
};

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// 2024-01-31 23:59:58 in the local time zone of the test.
std::time_t fixed_time() {
  std::tm t{};
  t.tm_year = 124, t.tm_mon = 0, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 58;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class ActivityLogTest : public ::testing::Test {
 protected:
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
  EXPECT_EQ(shown, (std::vector<Shown>{
                       {"23:59:58", "Ardyx安全卫士已启动 (GPU加速 + 系统白名单增强版)", "info"},
                       {"23:59:58", "line one\nline \"two\" \\ end", "warning"}}));
}

TEST_F(ActivityLogTest, RestartKeepsStoredEntriesAndUnknownMembers) {
  dir.write(
      "scan_logs.json",
      R"([{"time": "2023-05-06 07:08:09", "level": "odd", "message": "old", "extra": [1, 2]}])");
  ActivityLog log = make();
  log.load();
  log.log("new", "success");
  EXPECT_EQ(shown, (std::vector<Shown>{{"2023-05-06 07:08:09", "old", "odd"},
                                       {"23:59:58", "new", "success"}}));
  auto stored = ordered_json::parse(read(log.file()));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].dump(),
            R"({"time":"2023-05-06 07:08:09","level":"odd","message":"old","extra":[1,2]})");
}

TEST_F(ActivityLogTest, BrokenFilesLeaveAnEmptyLog) {
  struct Row {
    const char* name;
    std::string content;
    size_t shown_before_failure;
  } rows[] = {
      {"not json", "[{\"time\": ", 0},
      {"object", R"({"time": "t", "level": "info", "message": "m"})", 0},
      {"element not an object", R"([{"time": "t", "level": "info", "message": "m"}, 5])", 1},
      {"missing level",
       R"([{"time": "t", "level": "info", "message": "m"}, {"time": "t", "message": "m"}])", 1},
      {"not UTF-8", "[\"\xFF\"]", 0},
      {"empty file", "", 0},
  };
  for (const Row& row : rows) {
    shown.clear();
    dir.write("scan_logs.json", row.content);
    ActivityLog log = make();
    ::testing::internal::CaptureStdout();
    log.load();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("加载日志失败: ", 0), 0u) << row.name << ": " << out;
    EXPECT_TRUE(log.entries().empty()) << row.name;
    EXPECT_EQ(shown.size(), row.shown_before_failure) << row.name;
  }
}

TEST_F(ActivityLogTest, MissingFileAndEmptyArrayAreSilent) {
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
  EXPECT_EQ(read(log.file()), "[]");
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(ActivityLogTest, FailedWriteKeepsTheEntryForTheNextWrite) {
  ActivityLog log([](auto&&...) {}, dir / "missing-dir/scan_logs.json");
  ::testing::internal::CaptureStdout();
  log.log("kept");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("保存日志失败: ", 0), 0u) << out;
  EXPECT_EQ(log.entries().size(), 1u);
}

TEST_F(ActivityLogTest, InvalidUtf8MessageIsStoredReadably) {
  ActivityLog log = make();
  log.log("威胁: /tmp/bad\xFFname.bat", "warning");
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
    int t = std::stoi(m.substr(1, m.find(' ') - 1));
    EXPECT_EQ(m, "t" + std::to_string(t) + " #" + std::to_string(next[t]++));
  }
}

}  // namespace
}  // namespace ardyx
