// Files that a content step could not judge in full reach the caller of a scan as a third
// outcome, neither clean nor a threat: through the lanes and through the whole-file read alike,
// once per file, on the calling thread, counted, and again on every rescan, since such a file is
// never recorded clean. The content step here is a test double of the step interface that
// decides by the file's name what a container step decides by reading the file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/caches.h"
#include "engine/detector.h"
#include "engine/file_verdict.h"
#include "engine/scan.h"
#include "engine/scan_engine.h"
#include "support/md5.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::join;
using ardyx::testing::md5_hex;
using ardyx::testing::TempDir;

constexpr std::string_view kReason = "压缩包已损坏";

// Files named "*partial*" cannot be judged in full; files named "*inner*" hold a threat at
// "dir/inner.exe". The step reads nothing itself: the name tells.
class PartialStep final : public DetectionStep {
 public:
  std::string_view name() const override { return "partial"; }
  Kind kind() const override { return Kind::kContent; }
  bool reads_itself(std::string_view name, std::uint64_t) const override {
    return name.find("partial") != std::string_view::npos ||
           name.find("inner") != std::string_view::npos;
  }
  std::optional<Detection> examine(const FileView& file) const noexcept override {
    return assess(file).found;
  }
  Outcome assess(const FileView& file) const noexcept override {
    if (file.path.find("inner") != std::string_view::npos) {
      return {Detection{"测试.成员", 9, "md5", "dir/inner.exe"}, true};
    }
    return {std::nullopt, false, std::string(kReason)};
  }
};

// A step after it that finds a threat in files named "*found*": the threat is what such a file
// is, even where an earlier step could not judge all of it.
class FoundStep final : public DetectionStep {
 public:
  std::string_view name() const override { return "found"; }
  Kind kind() const override { return Kind::kContent; }
  bool reads_itself(std::string_view name, std::uint64_t) const override {
    return name.find("found") != std::string_view::npos;
  }
  std::optional<Detection> examine(const FileView& file) const noexcept override {
    if (file.path.find("found") == std::string_view::npos) return std::nullopt;
    return Detection{"测试.发现", 8, "heuristic"};
  }
};

class NotFullyScannedTest : public ::testing::Test {
 protected:
  NotFullyScannedTest() {
    dir_.write("list.txt", md5_hex(kListed) + "\n");
    ::testing::internal::CaptureStdout();
    db_ = std::make_unique<VirusDB>(dir_ / "list.txt");
    ::testing::internal::GetCapturedStdout();
    Detector::Steps steps = Detector::standard_steps(*db_);
    steps.push_back(std::make_unique<PartialStep>());
    steps.push_back(std::make_unique<FoundStep>());
    detector_ = std::make_shared<Detector>(*db_, std::move(steps));
  }

  std::string write(const std::string& rel, const std::string& content) {
    return dir_.write("t/" + rel, content);
  }
  std::string root() const { return join(dir_.path(), "t"); }

  static constexpr const char* kListed = "listed content";
  TempDir dir_;
  std::unique_ptr<VirusDB> db_;
  std::shared_ptr<const Detector> detector_;
};

// Many clean files around a few that cannot be judged in full: a small one (in a lane), a large
// one (read whole, alone), and one a later step finds a threat in. Each scan reports the two,
// with their reasons, on the thread that called it, and finds the threats; the rescan reports
// them again, while the clean files are settled without a read.
TEST_F(NotFullyScannedTest, ReportedOncePerFileOnTheCallingThreadAndAgainOnEveryRescan) {
  for (int i = 0; i < 200; ++i) {
    write("d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".exe",
          "clean " + std::to_string(i));
  }
  const std::string small = write("d1/partial.zip.exe", "small container");
  const std::string large = write("d2/big_partial.exe", std::string(3 << 20, 'z'));
  const std::string both = write("d3/partial_found.exe", "both");
  const std::string inner = write("d0/inner_holder.exe", "holds a member");
  const std::string listed = write("d3/listed.exe", kListed);

  for (bool accel : {false, true}) {
    // The index trusts a file's times once they are older than the clock's granularity: its
    // clock runs a minute ahead, so that the files just written count as settled.
    Caches caches(join(dir_.path(), "cache" + std::to_string(accel) + ".pkl"), [] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count() +
             std::int64_t{60'000'000'000};
    });
    for (int round = 0; round < 2; ++round) {
      const std::thread::id caller = std::this_thread::get_id();
      std::map<std::string, std::string> reported;
      bool on_caller = true;
      ScanOptions options;
      options.accel = accel;
      ScanCallbacks callbacks;
      callbacks.on_not_fully_scanned = [&](const NotFullyScanned& file) {
        on_caller = on_caller && std::this_thread::get_id() == caller;
        EXPECT_TRUE(reported.emplace(file.path, file.reason).second) << file.path;
      };
      Scan scan(*detector_, caches, options, callbacks);
      const std::vector<ThreatInfo> threats = scan.scan_path(root());

      const std::string where =
          "accel " + std::to_string(accel) + " round " + std::to_string(round);
      EXPECT_TRUE(on_caller) << where;
      EXPECT_EQ(reported, (std::map<std::string, std::string>{{small, std::string(kReason)},
                                                              {large, std::string(kReason)}}))
          << where;
      EXPECT_EQ(scan.not_fully_scanned_count(), 2u) << where;
      std::map<std::string, ThreatInfo> by_path;
      for (const ThreatInfo& t : threats) by_path[t.path] = t;
      ASSERT_EQ(by_path.size(), 3u) << where;
      EXPECT_EQ(by_path[both].threat_type, "测试.发现") << where;
      EXPECT_EQ(by_path[both].member, "") << where;
      EXPECT_EQ(by_path[listed].source, "md5") << where;
      // A member's threat names the file on disk, whose digest it carries, and the member.
      EXPECT_EQ(by_path[inner].member, "dir/inner.exe") << where;
      EXPECT_EQ(by_path[inner].md5, md5_hex("holds a member")) << where;
      // The rescan reads only what no clean record settles: the two not fully scanned and the
      // two whose content steps found a threat.
      if (round == 1) {
        EXPECT_EQ(scan.content_read_count(), 4u) << where;
      }
    }
  }
}

// The single-file verdict, as the folder watcher and the monitor use it, gives the reason only
// where it is asked for and leaves it empty for a clean file and a threat.
TEST_F(NotFullyScannedTest, SingleFileVerdictGivesTheReasonWhereAsked) {
  const std::string partial = write("partial.exe", "x");
  const std::string clean = write("clean.exe", "y");
  const std::string both = write("partial_found.exe", "z");
  Caches caches(join(dir_.path(), "safe_cache.pkl"));
  const FileVerdict verdict(*detector_, caches);
  std::atomic<bool> stop{false};
  ScanContext context(stop, false);
  struct Row {
    std::string path;
    bool threat;
    std::string reason;
  } rows[] = {{partial, false, std::string(kReason)}, {clean, false, ""}, {both, true, ""}};
  for (const Row& row : rows) {
    std::string reason;
    EXPECT_EQ(verdict.judge(row.path, true, context, &reason).has_value(), row.threat) << row.path;
    EXPECT_EQ(reason, row.reason) << row.path;
  }
  EXPECT_FALSE(verdict.judge(partial, true, context).has_value());

  // The engine's operations publish the count of their last run.
  ScanEngine engine(detector_, caches);
  engine.scan_path_multithread(root());
  EXPECT_EQ(engine.last_not_fully_scanned_count(), 1u);
}

}  // namespace
}  // namespace ardyx
