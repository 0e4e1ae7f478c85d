// Rule files with libyara: each file compiled on its own and refused as a whole with its line,
// the rest loaded into one set; matches named by rule and description through whole scans (files
// the read holds whole, in the lanes and read whole at once, and larger ones read again up to the
// byte bound); the stop request.
#include "engine/yara_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/caches.h"
#include "engine/detector.h"
#include "engine/scan.h"
#include "engine/settings.h"
#include "support/md5.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::md5_hex;
using ardyx::testing::TempDir;

constexpr const char* kExact = "exactly these bytes!";

std::string good_rules() {
  return "import \"hash\"\n"
         "import \"math\"\n"
         "import \"pe\"\n"
         "rule Test_Marker {\n"
         "  meta:\n"
         "    author = \"tests\"\n"
         "    description = \"测试标记\"\n"
         "  strings:\n"
         "    $m = \"ARDYX-YARA-MARKER\"\n"
         "  condition:\n"
         "    $m and not pe.is_pe\n"
         "}\n"
         "rule Exact_Digest {\n"
         "  condition:\n"
         "    filesize == 20 and hash.md5(0, filesize) == \"" +
         md5_hex(kExact) +
         "\"\n"
         "}\n"
         "rule Uniform_Bytes {\n"
         "  condition:\n"
         "    filesize == 1234 and math.entropy(0, filesize) == 0.0\n"
         "}\n";
}

// Rules without a description; the name Plain_Name is used again in dup.YARA.
constexpr const char* kOtherRules =
    "rule Plain_Name { strings: $a = \"PLAIN-NAME-MARK\" condition: $a }\n"
    "rule Big_File { condition: filesize > 17MB and uint32(0) == 0x47494221 }\n";
constexpr const char* kDupRules =
    "rule Plain_Name { strings: $a = \"DUP-NAME-MARK\" condition: $a }\n";
// Line 5 does not parse; its other rule must not load either.
constexpr const char* kBrokenRules =
    "rule Broken_Mark { strings: $a = \"BROKEN-FILE-MARK\" condition: $a }\n"
    "rule Broken_One {\n"
    "  strings: $a = \"x\"\n"
    "  condition:\n"
    "    $a and and\n"
    "}\n";
// An unknown identifier on line 2.
constexpr const char* kUnknownRules = "rule Unknown_Id {\n  condition: no_such_thing\n}\n";
constexpr const char* kIncludeRules = "include \"other.yara\"\nrule After { condition: false }\n";

class YaraRulesTest : public ::testing::Test {
 protected:
  // The data folder's signatures (a), the program's (b), and a folder that does not exist.
  void SetUp() override {
    dir_.write("a/good.yar", good_rules());
    dir_.write("a/broken.yar", kBrokenRules);
    dir_.write("a/dup.YARA", kDupRules);
    dir_.write("a/include.yar", kIncludeRules);
    dir_.write("a/unknown.yara", kUnknownRules);
    dir_.write("a/notes.txt", "rule Not_A_Rule_File { condition: true }\n");
    dir_.write("b/other.yara", kOtherRules);
    loaded_ = YaraRules::load({dir_ / "a", dir_ / "b", dir_ / "missing"});
  }

  std::map<std::string, SourceFile> by_name() const {
    std::map<std::string, SourceFile> files;
    for (const SourceFile& f : loaded_.files) {
      std::string name = f.path.substr(dir_.path().size() + 1);
      std::replace(name.begin(), name.end(), '\\', '/');
      files[name] = f;
    }
    return files;
  }

  TempDir dir_;
  YaraRules::Loaded loaded_;
};

TEST_F(YaraRulesTest, EachFileCompiledOnItsOwnAndBrokenOnesRefusedWithTheirLine) {
  ASSERT_TRUE(loaded_.rules);
  const std::map<std::string, SourceFile> files = by_name();
  struct Row {
    std::string name;
    std::size_t entries;
    std::size_t error_line;  // 0: taken
  } rows[] = {
      {"a/good.yar", 3, 0},   {"a/dup.YARA", 1, 0},     {"b/other.yara", 2, 0},
      {"a/broken.yar", 0, 5}, {"a/unknown.yara", 0, 2}, {"a/include.yar", 0, 1},
  };
  ASSERT_EQ(files.size(), std::size(rows)) << "notes.txt is no rule file";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(files.count(row.name));
    const SourceFile& f = files.at(row.name);
    EXPECT_EQ(f.kind, SourceFile::Kind::kYara);
    EXPECT_EQ(f.entries, row.entries);
    if (row.error_line == 0) {
      EXPECT_TRUE(f.refused.empty()) << f.refused;
      EXPECT_TRUE(f.problems.empty());
    } else {
      ASSERT_FALSE(f.problems.empty());
      EXPECT_EQ(f.problems.front().line, row.error_line);
      EXPECT_FALSE(f.problems.front().message.empty());
      EXPECT_NE(f.refused.find("第 " + std::to_string(row.error_line) + " 行"), std::string::npos)
          << f.refused;
    }
  }
  // The data folder's files come first, each folder's in name order.
  ASSERT_EQ(loaded_.files.size(), 6u);
  std::string last = loaded_.files.back().path;
  std::replace(last.begin(), last.end(), '\\', '/');
  EXPECT_TRUE(last.ends_with("/b/other.yara")) << last;
  EXPECT_EQ(loaded_.rules->rule_count(), 6u);

  // Nothing to load: no rule set, and no file listed.
  const YaraRules::Loaded none = YaraRules::load({dir_ / "missing"});
  EXPECT_FALSE(none.rules);
  EXPECT_TRUE(none.files.empty());
}

// The file sizes that take each of the scan's paths: in a lane's own buffer, in a head buffer of
// the lanes, alone with the acceleration option (not held whole: read again), and past the byte
// bound, where `filesize` is still the file's own size.
TEST_F(YaraRulesTest, ScansNameTheRuleAndItsDescriptionOnEveryReadPath) {
  ASSERT_TRUE(loaded_.rules);
  const VirusDB db(dir_ / "virus_db.txt");
  const Detector detector(db, Detector::standard_steps(db, {nullptr, nullptr, loaded_.rules}));
  // The rules come last of the steps that judge a file's own bytes, before its members'.
  ASSERT_EQ(detector.steps().size(), 4u);
  ASSERT_EQ(detector.steps()[2]->name(), "yara");
  ASSERT_EQ(detector.steps()[3]->name(), "containers");
  Caches caches(dir_ / "safe_cache.pkl");

  const std::string marker = "ARDYX-YARA-MARKER";
  const std::string marked_type = "Test_Marker (测试标记)";
  const auto with_at = [](std::size_t size, char fill, std::size_t at, const std::string& what) {
    std::string s(size, fill);
    s.replace(at, what.size(), what);
    return s;
  };
  const std::string huge = with_at(kYaraMaxScanBytes + 2 * 1024 * 1024, 'h', 0, "!BIG");
  const std::map<std::string, std::string> expected = {
      {dir_.write("t/small.exe", "small " + marker), marked_type},
      {dir_.write("t/lane.dll", with_at(300000, 'l', 200000, marker)), marked_type},
      {dir_.write("t/large.exe", with_at(6 * 1024 * 1024, 'g', 5 * 1024 * 1024, marker)),
       marked_type},
      {dir_.write("t/sub/plain.js", "var a = 'PLAIN-NAME-MARK';"), "Plain_Name"},
      {dir_.write("t/dup.exe", "DUP-NAME-MARK"), "Plain_Name"},
      {dir_.write("t/exact.exe", kExact), "Exact_Digest"},
      {dir_.write("t/uniform.exe", std::string(1234, 'u')), "Uniform_Bytes"},
      {dir_.write("t/huge.exe", huge), "Big_File"},
  };
  // Rules of the refused file do not run; a marker past the byte bound is not seen.
  dir_.write("t/broken.exe", "BROKEN-FILE-MARK");
  dir_.write("t/late.exe",
             with_at(kYaraMaxScanBytes + 1024 * 1024, 'z', kYaraMaxScanBytes + 1000, marker));
  dir_.write("t/clean.dll", std::string(2 * 1024 * 1024, 'c'));
  dir_.write("t/clean.exe", std::string(1000, 'c'));

  for (int round = 0; round < 2; ++round) {
    for (bool accel : {false, true}) {
      SCOPED_TRACE(std::to_string(round) + (accel ? " accel" : ""));
      ScanOptions options;
      options.accel = accel;
      Scan scan(detector, caches, options);
      std::map<std::string, std::string> found;
      for (const ThreatInfo& t : scan.scan_path(dir_ / "t")) {
        EXPECT_EQ(t.source, "yara");
        EXPECT_EQ(t.severity, 10);
        found[t.path] = t.threat_type;
      }
      EXPECT_EQ(found, expected);
      caches.file_index().wait_for_background_save();
    }
  }
  // Files the rules saw whole are recorded clean; one cut at the bound is not.
  EXPECT_TRUE(caches.whitelist().is_safe(md5_hex(std::string(2 * 1024 * 1024, 'c'))));
  EXPECT_TRUE(caches.whitelist().is_safe(md5_hex(std::string(1000, 'c'))));
  EXPECT_FALSE(caches.whitelist().is_safe(
      md5_hex(with_at(kYaraMaxScanBytes + 1024 * 1024, 'z', kYaraMaxScanBytes + 1000, marker))));
}

// A stop request ends the rules' work: no finding, and the content is not recorded clean, for a
// file held in memory and for one the step reads itself.
TEST_F(YaraRulesTest, StopIsHonoured) {
  ASSERT_TRUE(loaded_.rules);
  const VirusDB db(dir_ / "virus_db.txt");
  const Detector detector(db, Detector::standard_steps(db, {nullptr, nullptr, loaded_.rules}));
  WhiteListCache clean(dir_ / "safe_cache.pkl");
  const std::string small = "a marker: ARDYX-YARA-MARKER";
  std::string large(3 * 1024 * 1024, 'q');
  large += "ARDYX-YARA-MARKER";
  const std::string large_path = dir_.write("large.exe", large);
  const std::string small_md5 = md5_hex(small);
  const std::string large_md5 = md5_hex(large);

  std::atomic<bool> stop{false};
  FileView held{"small.exe", small.size(), small_md5, small};
  held.content = small;
  held.stop = &stop;
  FileView reread{large_path, large.size(), large_md5, std::nullopt};
  reread.stop = &stop;

  stop = true;
  EXPECT_FALSE(detector.judge(held, true, clean, {}));
  EXPECT_FALSE(detector.judge(reread, false, clean, {}));
  EXPECT_FALSE(clean.is_safe(small_md5));
  EXPECT_FALSE(clean.is_safe(large_md5));
  const YaraRules::Outcome stopped = loaded_.rules->scan(small, small.size(), &stop);
  EXPECT_FALSE(stopped.match);
  EXPECT_FALSE(stopped.complete);

  stop = false;
  for (const FileView* file : {&held, &reread}) {
    const std::optional<ThreatInfo> t = detector.judge(*file, file == &held, clean, {});
    ASSERT_TRUE(t.has_value()) << file->path;
    EXPECT_EQ(t->threat_type, "Test_Marker (测试标记)");
  }
  const YaraRules::Outcome nothing = loaded_.rules->scan("nothing here", 12, &stop);
  EXPECT_FALSE(nothing.match);
  EXPECT_TRUE(nothing.complete);
}

}  // namespace
}  // namespace ardyx

namespace ardyx {
namespace {

// A clean record stands for the rules it was made under: other rule files (added, changed,
// removed) take the earlier records out of force, at once and at the next start, while the same
// files keep them; records made since count.
TEST(YaraCleanRecords, OtherRulesTakeEarlierRecordsOutOfForceTheSameKeepThem) {
  TempDir dir;
  const std::string cache = dir / "safe_cache.pkl";
  const std::string before = std::string(32, 'a');
  const std::string after = std::string(32, 'b');
  dir.write("r1/one.yar", "rule One { strings: $a = \"ONE\" condition: $a }\n");
  dir.write("r2/one.yar", "rule One { strings: $a = \"TWO\" condition: $a }\n");
  const std::string first = YaraRules::load({dir / "r1"}).rules->fingerprint();
  const std::string again = YaraRules::load({dir / "r1"}).rules->fingerprint();
  const std::string other = YaraRules::load({dir / "r2"}).rules->fingerprint();
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  {
    Caches caches(cache);
    caches.set_content_rules("");  // no rules: as every cache before them
    caches.whitelist().add_safe(before);
    caches.set_content_rules("");
    EXPECT_TRUE(caches.whitelist().is_safe(before));
    caches.set_content_rules(first);
    EXPECT_FALSE(caches.whitelist().is_safe(before));
    caches.whitelist().add_safe(after);
    EXPECT_TRUE(caches.whitelist().is_safe(after));
    caches.save();
  }
  {
    Caches caches(cache);
    caches.set_content_rules(first);
    EXPECT_FALSE(caches.whitelist().is_safe(before));
    EXPECT_TRUE(caches.whitelist().is_safe(after));
    caches.set_content_rules(other);
    EXPECT_FALSE(caches.whitelist().is_safe(after));
  }
}

}  // namespace
}  // namespace ardyx
