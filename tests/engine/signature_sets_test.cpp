// The hash signature sets: each file format's lines (good, odd spacing and case, bad, `*` sizes,
// level fields, duplicates), and through whole scans the sets' hits by name, the EICAR test
// entry, and the allow lists and the trusted list beating every step.
#include "engine/signature_sets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/caches.h"
#include "engine/detector.h"
#include "engine/scan.h"
#include "engine/scan_engine.h"
#include "engine/trusted_list.h"
#include "platform/sha.h"
#include "support/md5.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::md5_hex;
using ardyx::testing::TempDir;

std::string sha1_hex(const std::string& s) {
  const auto d = platform::sha1_of(s).value();
  return text::to_hex(d.data(), d.size());
}
std::string sha256_hex(const std::string& s) {
  const auto d = platform::sha256_of(s).value();
  return text::to_hex(d.data(), d.size());
}
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string bytes_of(const std::string& hex) {
  std::string out;
  EXPECT_TRUE(text::from_hex(hex, out));
  return out;
}
const unsigned char* raw(const std::string& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

// Each format's lines: what is taken, what is named as unreadable (by line), and what a lookup
// then finds.
TEST(SignatureSets, EachFormatsLines) {
  TempDir dir;
  const std::string a = md5_hex("a"), b = md5_hex("b"), c = md5_hex("c");
  const std::string s1 = sha1_hex("s1"), s256 = sha256_hex("s256"), any = sha256_hex("any");
  const std::string hdb = dir.write(  // CR LF endings, a byte-order mark, odd spacing
      "sigs/main.hdb",
      "\xEF\xBB\xBF" + a +
          ":1:Win.Trojan.Agent-123\r\n"
          "  " +
          upper(b) +
          " : 1 : Spaced Name  \r\n"
          "\r\n"
          "# a comment\r\n" +
          a + ":1:Duplicate-9\r\n" +  // same digest and size: one entry
          c + ":*:Any.Size:73\r\n" +  // any size, with the level field
          c + ":2:Levels:51:255\r\n" + "nothex" + std::string(26, 'x') +
          ":1:Bad\r\n" +                  // 8: not hex
          a.substr(1) + ":1:Short\r\n" +  // 9: 31 digits
          b + ":big:Bad.Size\r\n" +       // 10: size not a number
          b + ":1\r\n" +                  // 11: no name
          b + ":1:   \r\n" +              // 12: empty name
          b + ":1:Name:x\r\n" +           // 13: level not digits
          b + ":1:N:1:2:3");              // 14: too many fields, no final break
  const std::string hsb =
      dir.write("sigs/more.HSB", s1 + ":2:Sha1.Thing\n" + upper(s256) + ":4:Sha256.Thing-0\n" +
                                     any + ":*:Sha256.Any:73\n" + s1.substr(2) + ":2:Cut\n");
  const std::string lmd =
      dir.write("sigs/md5v2.dat", md5_hex("lmd") + ":3:{MD5}php.shell.unclassed.357\n");
  const std::string fp = dir.write("sigs/ok.fp", c + ":2:Known.Good\n");
  const std::string sfp = dir.write("sigs/ok.sfp", any + ":9:Known.Good\n");
  dir.write("sigs/rules.yar", "rule r { condition: true }");  // not a hash list: passed over

  SignatureSets::Builder builder;
  std::vector<SourceFile> files;
  ASSERT_EQ(builder.add_folder(dir / "sigs", files), "");
  std::map<std::string, const SourceFile*> by_path;
  for (const SourceFile& f : files) by_path[f.path] = &f;
  ASSERT_EQ(by_path.size(), 5u);

  const SourceFile& h = *by_path.at(hdb);
  EXPECT_EQ(h.kind, SourceFile::Kind::kHdb);
  EXPECT_EQ(h.entries, 5u);
  std::vector<std::size_t> lines;
  for (const SourceProblem& p : h.problems) {
    lines.push_back(p.line);
    EXPECT_FALSE(p.message.empty());
  }
  EXPECT_EQ(lines, (std::vector<std::size_t>{8, 9, 10, 11, 12, 13, 14}));
  EXPECT_TRUE(h.refused.empty());
  EXPECT_EQ(by_path.at(hsb)->kind, SourceFile::Kind::kHsb);
  EXPECT_EQ(by_path.at(hsb)->entries, 3u);
  ASSERT_EQ(by_path.at(hsb)->problems.size(), 1u);
  EXPECT_EQ(by_path.at(hsb)->problems[0].line, 4u);
  EXPECT_EQ(by_path.at(lmd)->kind, SourceFile::Kind::kMd5v2);
  EXPECT_EQ(by_path.at(fp)->kind, SourceFile::Kind::kAllowHdb);
  EXPECT_EQ(by_path.at(sfp)->kind, SourceFile::Kind::kAllowHsb);

  const SignatureSets sets = builder.build();
  EXPECT_EQ(sets.threat_count(), 8u);  // 5 + 3 + 1, less the duplicate
  EXPECT_EQ(sets.allow_count(), 2u);
  struct Lookup {
    DigestKind kind;
    std::string hex;
    std::uint64_t size;
    std::optional<std::string> name;
  } lookups[] = {
      {DigestKind::kMd5, a, 1, "Win.Trojan.Agent-123"},
      {DigestKind::kMd5, a, 2, std::nullopt},  // the size must match
      {DigestKind::kMd5, b, 1, "Spaced Name"},
      {DigestKind::kMd5, c, 2, "Levels"},  // the sized entry comes first
      {DigestKind::kMd5, c, 12345, "Any.Size"},
      {DigestKind::kMd5, md5_hex("lmd"), 3, "php.shell.unclassed.357"},
      {DigestKind::kSha1, s1, 2, "Sha1.Thing"},
      {DigestKind::kSha256, s256, 4, "Sha256.Thing-0"},
      {DigestKind::kSha256, any, 0, "Sha256.Any"},
      {DigestKind::kSha256, s1 + std::string(24, '0'), 2, std::nullopt},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.hex + " " + std::to_string(l.size));
    const std::string key = bytes_of(l.hex);
    EXPECT_EQ(sets.find(l.kind, raw(key), l.size), l.name);
  }
  EXPECT_TRUE(sets.allowed(DigestKind::kMd5, raw(bytes_of(c)), 2));
  EXPECT_FALSE(sets.allowed(DigestKind::kMd5, raw(bytes_of(c)), 3));
  EXPECT_TRUE(sets.allowed(DigestKind::kSha256, raw(bytes_of(any)), 9));
  // SHA-1 is wanted for its one listed size; SHA-256 for every size, a `*` entry being there.
  EXPECT_EQ(sets.needs(2), (ShaNeeds{true, true}));
  EXPECT_EQ(sets.needs(3), (ShaNeeds{false, true}));
}

TEST(SignatureSets, MissingFolderAndUnreadableFile) {
  TempDir dir;
  SignatureSets::Builder builder;
  std::vector<SourceFile> files;
  EXPECT_EQ(builder.add_folder(dir / "none", files), "");
  EXPECT_TRUE(files.empty());
  const SourceFile f = builder.add_file(dir / "gone.hdb", SourceFile::Kind::kHdb);
  EXPECT_FALSE(f.refused.empty());
  EXPECT_EQ(f.entries, 0u);
  // A line longer than any signature is named, and the lines after it still count.
  const std::string path =
      dir.write("long.hdb", std::string(10000, 'x') + "\n" + md5_hex("z") + ":1:After.Long\n");
  const SourceFile g = builder.add_file(path, SourceFile::Kind::kHdb);
  ASSERT_EQ(g.problems.size(), 1u);
  EXPECT_EQ(g.problems[0].line, 1u);
  EXPECT_EQ(g.entries, 1u);
}

// Many entries, some sharing their first bytes (more than a bucket sorts by insertion) and some
// listed twice: every one is found under its own name and size, and nothing else is.
TEST(SignatureSets, ManyEntriesAllFoundByDigestAndSize) {
  TempDir dir;
  std::string lines;
  std::vector<std::pair<std::string, std::string>> listed;  // digest, name
  for (int i = 0; i < 3000; ++i) {
    std::string digest = sha256_hex("entry " + std::to_string(i));
    if (i % 3 == 0) digest.replace(0, 4, "abcd");  // a thousand in one bucket
    const std::string name = "Many.Entry-" + std::to_string(i);
    lines += digest + ":" + std::to_string(i) + ":" + name + "\n";
    if (i % 10 == 0) lines += digest + ":" + std::to_string(i) + ":Again\n";
    listed.emplace_back(digest, name);
  }
  SignatureSets::Builder builder;
  const SourceFile f = builder.add_file(dir.write("many.hsb", lines), SourceFile::Kind::kHsb);
  EXPECT_EQ(f.entries, 3300u);
  const SignatureSets sets = builder.build();
  EXPECT_EQ(sets.threat_count(), 3000u);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string key = bytes_of(listed[i].first);
    ASSERT_EQ(sets.find(DigestKind::kSha256, raw(key), i), listed[i].second) << i;
    ASSERT_FALSE(sets.find(DigestKind::kSha256, raw(key), i + 1)) << i;
  }
  EXPECT_FALSE(sets.find(DigestKind::kSha256, raw(bytes_of(sha256_hex("absent"))), 1));
}

// Whole scans on a detector with sets and a trusted list, in the lanes and the single-file
// verdict, first and again from the rescan index.
class SetsScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("list.txt", "\n");
    ::testing::internal::CaptureStdout();
    db_ = std::make_unique<VirusDB>(dir_ / "list.txt");
    ::testing::internal::GetCapturedStdout();
  }
  TempDir dir_;
  std::unique_ptr<VirusDB> db_;
};

TEST_F(SetsScanTest, NamedHitsEicarAndTrustBeatingEveryStep) {
  const std::string eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  ASSERT_EQ(eicar.size(), 68u);
  const std::string bad_php = "<?php eval(base64_decode($x)); shell_exec($c); ?>";
  const std::string by_md5 = "md5 listed", by_sha256 = "sha256 listed", by_sha1 = "sha1 any";
  const std::string allowed = "listed and allowed", trusted = "listed and trusted";
  dir_.write("sigs/a.hdb", md5_hex(by_md5) + ":" + std::to_string(by_md5.size()) + ":Md5.Hit\n" +
                               md5_hex(allowed) + ":*:Allowed.Hit:73\n" + md5_hex(trusted) +
                               ":*:Trusted.Hit:73\n");
  dir_.write("sigs/b.hsb", sha256_hex(by_sha256) + ":" + std::to_string(by_sha256.size()) +
                               ":Sha256.Hit\n" + sha1_hex(by_sha1) + ":*:Sha1.Hit:73\n");
  dir_.write("sigs/c.fp", md5_hex(allowed) + ":" + std::to_string(allowed.size()) + ":ok\n");
  SignatureSets::Loaded loaded = SignatureSets::load({dir_ / "sigs"});
  auto trust = std::make_shared<TrustedList>(dir_ / "trusted.json");

  const std::string tree = dir_ / "t";
  const std::string f_md5 = dir_.write("t/a.exe", by_md5);
  const std::string f_sha256 = dir_.write("t/b.dll", by_sha256);
  const std::string f_sha1 = dir_.write("t/c.scr", by_sha1);
  const std::string f_eicar = dir_.write("t/eicar.com", eicar);
  dir_.write("t/d.exe", allowed);
  const std::string f_trusted = dir_.write("t/e.exe", trusted);
  const std::string f_php = dir_.write("t/bad.php", bad_php);
  dir_.write("t/clean.exe", std::string(300000, 'c'));

  const Detector detector(*db_, Detector::Sources{loaded.sets, trust, nullptr});
  Caches caches(dir_ / "safe_cache.pkl", [] {
    const auto now = std::chrono::system_clock::now() + std::chrono::minutes(1);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  });
  const auto scan = [&] {
    std::map<std::string, std::string> found;
    for (const ThreatInfo& t : Scan(detector, caches).scan_path(tree))
      // The heuristic finding's own text is not the point here.
      found[t.path] = t.source == "heuristic"
                          ? t.source
                          : t.threat_type + " " + t.source + " " + std::to_string(t.severity);
    caches.file_index().wait_for_background_save();
    return found;
  };
  const std::map<std::string, std::string> expected = {
      {f_md5, "Md5.Hit md5 10"},         {f_sha256, "Sha256.Hit sha256 10"},
      {f_sha1, "Sha1.Hit sha1 10"},      {f_eicar, "EICAR-Test-File md5 10"},
      {f_trusted, "Trusted.Hit md5 10"}, {f_php, "heuristic"},
  };
  EXPECT_EQ(scan(), expected);
  EXPECT_EQ(scan().size(), expected.size()) << "again, from the rescan index";

  // Trusted: the set's hit and the heuristic finding are gone, in the scan and from the index,
  // and in the single-file verdict.
  std::string error;
  ASSERT_TRUE(trust->trust_file(f_trusted, &error)) << error;
  ASSERT_TRUE(trust->trust_file(f_php, &error)) << error;
  std::map<std::string, std::string> after = scan();
  EXPECT_EQ(after.count(f_trusted) + after.count(f_php), 0u);
  EXPECT_EQ(after.size(), expected.size() - 2);
  ScanEngine engine(detector, caches);
  EXPECT_FALSE(engine.scan_file(f_trusted));
  EXPECT_FALSE(engine.scan_file(f_php));
  EXPECT_TRUE(engine.scan_file(f_sha256));
  EXPECT_TRUE(engine.scan_file(f_eicar));
  // Trust removed: reported again.
  ASSERT_TRUE(trust->remove(sha256_hex(trusted), &error)) << error;
  EXPECT_TRUE(engine.scan_file(f_trusted));
}

// The built-in lists stay as they are beside the test entry: 50 digests, EICAR not among them.
TEST_F(SetsScanTest, TestEntryApartFromTheBuiltIns) {
  EXPECT_EQ(db_->get_info().total, 50u);
  EXPECT_FALSE(db_->check_md5(std::string(kEicarMd5)).first);
  const std::vector<SourceFile> sources = builtin_sources(*db_);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].entries, 50u);
  EXPECT_EQ(sources[1].entries, 1u);
  // A Detector without sets has the standard steps without a set step and still reports the
  // test file.
  const Detector detector(*db_);
  EXPECT_EQ(detector.steps().size(), 3u);
  for (const auto& step : detector.steps()) EXPECT_NE(step->name(), "signature sets");
  WhiteListCache clean(dir_ / "c.pkl");
  const auto t =
      detector.judge(FileView{"eicar.com", kEicarSize, kEicarMd5, std::nullopt}, false, clean, {});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->threat_type, "EICAR-Test-File");
  EXPECT_FALSE(
      detector.judge(FileView{"eicar.com", 69, kEicarMd5, std::nullopt}, false, clean, {}));
}

// A detector put in force while the program runs serves the operations that start afterwards;
// a scan that took the old one keeps it, alive, to its end.
TEST_F(SetsScanTest, ReplacedDetectorServesWhatStartsAfterwards) {
  const std::string content = "listed later";
  const std::string file = dir_.write("t/x.exe", content);
  dir_.write("sigs/a.hdb", md5_hex(content) + ":*:Later.Hit:73\n");
  Caches caches(dir_ / "safe_cache.pkl");
  auto first = std::make_shared<const Detector>(*db_);
  ScanEngine engine(first, caches);
  std::shared_ptr<Scan> held = engine.make_scan({});
  const std::weak_ptr<const Detector> watch = first;
  first.reset();

  engine.set_detector(std::make_shared<const Detector>(
      *db_, Detector::Sources{SignatureSets::load({dir_ / "sigs"}).sets, nullptr, nullptr}));
  const std::optional<ThreatInfo> now = engine.scan_file(file);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->threat_type, "Later.Hit");
  EXPECT_FALSE(watch.expired());
  EXPECT_TRUE(held->scan_path(dir_ / "t").empty()) << "the scan keeps the detector it took";
  held.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ardyx
