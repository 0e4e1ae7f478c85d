// The detector's steps, each on its own, and a step of the test's own added by one class and one
// line where the list is built: it sees the bytes of the scan's one read, through the lanes and
// through the whole-file read alike, and on a rescan from the index.
#include "engine/detector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/caches.h"
#include "engine/scan.h"
#include "engine/settings.h"
#include "support/md5.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::md5_hex;
using ardyx::testing::TempDir;

// Crosses the heuristic threshold: rows 1, 2 and 4 score 6.
constexpr const char* kBadPhp = "<?php eval(base64_decode($x)); shell_exec($c); ?>";
constexpr std::string_view kMarker = "ARDYX-TEST-MARKER";

// A detection of the test's own: any file whose first bytes hold the marker.
class MarkerStep final : public DetectionStep {
 public:
  std::string_view name() const override { return "marker"; }
  Kind kind() const override { return Kind::kContent; }
  bool wants_head(std::string_view, std::uint64_t) const override { return true; }
  std::optional<Detection> examine(const FileView& file) const noexcept override {
    if (!file.head || file.head->find(kMarker) == std::string_view::npos) return std::nullopt;
    return Detection{"测试.标记", 7, "marker"};
  }
};

// A signature list of one digest in a scratch directory, and the database built on it.
class DetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("list.txt", md5_hex(kListed) + "\n");
    ::testing::internal::CaptureStdout();
    db_ = std::make_unique<VirusDB>(dir_ / "list.txt");
    ::testing::internal::GetCapturedStdout();
  }

  static constexpr const char* kListed = "listed content";
  TempDir dir_;
  std::unique_ptr<VirusDB> db_;
};

TEST_F(DetectorTest, StandardStepsInVerdictOrder) {
  const Detector detector(*db_);
  ASSERT_EQ(detector.steps().size(), 3u);
  EXPECT_EQ(detector.steps()[0]->name(), "signatures");
  EXPECT_EQ(detector.steps()[0]->kind(), DetectionStep::Kind::kDigest);
  EXPECT_EQ(detector.steps()[1]->name(), "heuristics");
  EXPECT_EQ(detector.steps()[1]->kind(), DetectionStep::Kind::kContent);
  EXPECT_EQ(detector.steps()[2]->name(), "containers");
  EXPECT_EQ(detector.steps()[2]->kind(), DetectionStep::Kind::kContent);
}

TEST_F(DetectorTest, SignatureStep) {
  const SignatureStep step(*db_);
  const std::string listed = md5_hex(kListed);
  const std::string builtin = "ce81febab9dcc4e378b3342b580d3934";
  const std::string other = md5_hex("other");
  struct Row {
    std::optional<std::string_view> md5;
    std::optional<Detection> expected;
  } rows[] = {
      {listed, Detection{"恶意软件.external", 10, "md5"}},
      {builtin, Detection{"恶意软件.builtin", 10, "md5"}},
      {other, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(step.examine(FileView{"a.exe", 1, row.md5, std::nullopt}), row.expected)
        << row.md5.value_or("none");
  }
}

TEST_F(DetectorTest, HeuristicStep) {
  const HeuristicStep step;
  EXPECT_TRUE(step.wants_head("a.PHP", 10));
  EXPECT_TRUE(step.wants_head("dir/run.sh", kHeuristicMaxSizeBytes));
  EXPECT_FALSE(step.wants_head("run.sh", kHeuristicMaxSizeBytes + 1));
  EXPECT_FALSE(step.wants_head("a.exe", 10));
  const std::optional<Detection> found =
      step.examine(FileView{"a.php", 49, std::nullopt, std::string_view(kBadPhp)});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->source, "heuristic");
  EXPECT_EQ(found->severity, 10);
  EXPECT_FALSE(step.examine(FileView{"a.php", 9, std::nullopt, std::string_view("echo 1;")}));
  EXPECT_FALSE(step.examine(FileView{"a.php", 49, std::nullopt, std::nullopt}));
}

// Digest steps run first and on every digest; content steps only on content no clean record
// covers, and the digest is recorded clean once they have all seen the bytes.
TEST_F(DetectorTest, JudgeRunsDigestStepsThenContentStepsUnlessRecordedClean) {
  Detector::Steps steps = Detector::standard_steps(*db_);
  steps.push_back(std::make_unique<MarkerStep>());
  const Detector detector(*db_, std::move(steps));
  WhiteListCache clean(dir_ / "safe_cache.pkl");
  const std::string listed = md5_hex(kListed);
  const std::string marked = std::string(kMarker) + " in a plain file";
  const std::string marked_md5 = md5_hex(marked);

  // A listed digest is a signature hit whatever the bytes hold.
  std::optional<ThreatInfo> t =
      detector.judge(FileView{"x.exe", 10, listed, std::string_view(marked)}, true, clean, {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->source, "md5");
  EXPECT_EQ(t->md5, listed);
  // The marker, found by the content step of the test's own, in a file no other step reads.
  EXPECT_TRUE(detector.wants_head("x.exe", 10));
  t = detector.judge(FileView{"x.exe", 10, marked_md5, std::string_view(marked)}, true, clean, {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->threat_type, "测试.标记");
  EXPECT_EQ(t->severity, 7);
  EXPECT_EQ(t->source, "marker");
  EXPECT_FALSE(clean.is_safe(marked_md5));
  // Without a digest the finding carries "unknown".
  t = detector.judge(FileView{"x.exe", 10, std::nullopt, std::string_view(marked)}, true, clean,
                     {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->md5, "unknown");
  // Clean bytes are recorded clean; bytes not seen (no head) are not.
  const std::string plain_md5 = md5_hex("plain");
  EXPECT_FALSE(detector.judge(FileView{"y.exe", 5, plain_md5, std::nullopt}, true, clean, {}));
  EXPECT_FALSE(clean.is_safe(plain_md5));
  EXPECT_FALSE(
      detector.judge(FileView{"y.exe", 5, plain_md5, std::string_view("plain")}, true, clean, {}));
  EXPECT_TRUE(clean.is_safe(plain_md5));
  // A clean record stands for the content steps: the same digest is not looked at again.
  clean.add_safe(marked_md5);
  EXPECT_FALSE(
      detector.judge(FileView{"x.exe", 10, marked_md5, std::string_view(marked)}, true, clean, {}));
  // Known digests: a listed one is a threat, one a clean record covers is settled.
  EXPECT_TRUE(detector.judge_known("x.exe", 10, listed, clean, {}).threat.has_value());
  EXPECT_TRUE(detector.judge_known("x.exe", 10, marked_md5, clean, {}).settled);
  EXPECT_FALSE(detector.judge_known("x.exe", 10, md5_hex("new"), clean, {}).settled);
}

// Through whole scans: the marker step gets its bytes from the scan's one read, in the lanes (a
// file larger than one lane piece) and in the whole-file read of the acceleration option's large
// files, and on a rescan of files the index knows.
TEST_F(DetectorTest, AStepOfItsOwnSeesTheScansOneRead) {
  Detector::Steps steps = Detector::standard_steps(*db_);
  steps.push_back(std::make_unique<MarkerStep>());  // the one line that adds the detection
  const Detector detector(*db_, std::move(steps));
  // The index's clock runs ahead, so that files just written count as settled.
  Caches caches(dir_ / "safe_cache.pkl", [] {
    const auto now = std::chrono::system_clock::now() + std::chrono::minutes(1);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  });

  const std::string tree = dir_ / "t";
  std::string big(5 * 1024 * 1024, 'b');  // hashed alone with the acceleration option
  big.replace(200000, kMarker.size(), kMarker);
  std::string lane(300000, 'l');  // several lane pieces
  lane.replace(70000, kMarker.size(), kMarker);
  const std::set<std::string> marked = {
      dir_.write("t/big.dll", big),
      dir_.write("t/lane.exe", lane),
      dir_.write("t/small.exe", "small " + std::string(kMarker)),
  };
  const std::string listed = dir_.write("t/listed.exe", kListed);
  const std::string script = dir_.write("t/sub/bad.php", kBadPhp);
  dir_.write("t/clean.exe", std::string(100000, 'c'));
  // Past the first bytes that a content step sees.
  std::string late(kHeuristicReadLimit + 100, 'z');
  late += kMarker;
  dir_.write("t/late.exe", late);

  for (int round = 0; round < 2; ++round) {
    for (bool accel : {false, true}) {
      SCOPED_TRACE(std::to_string(round) + (accel ? " accel" : ""));
      ScanOptions options;
      options.accel = accel;
      Scan scan(detector, caches, options);
      std::set<std::string> found_marked;
      std::set<std::string> others;
      for (const ThreatInfo& t : scan.scan_path(tree)) {
        if (t.source == "marker") {
          found_marked.insert(t.path);
        } else {
          others.insert(t.path + " " + t.source);
        }
      }
      EXPECT_EQ(found_marked, marked);
      EXPECT_EQ(others, (std::set<std::string>{listed + " md5", script + " heuristic"}));
      EXPECT_EQ(scan.unreadable_count(), 0u);
      caches.file_index().wait_for_background_save();
      // Once the index knows every file, only those that no clean record covers are read again
      // for the content steps: the marked ones and the script; the clean ones and the listed one
      // are judged from the index alone.
      if (round == 1) {
        EXPECT_EQ(scan.content_read_count(), marked.size() + 1);
      }
    }
  }
}

}  // namespace
}  // namespace ardyx
