// The container step with the real libarchive: a listed file inside every archive and
// compression format is found and placed "outer » member"; nesting, bombs, budgets, damage,
// truncation and passwords give "not fully scanned", never clean; a clean container is recorded
// clean; the stop request ends a container; a file swapped after its read is not opened.
// Fixtures are written by libarchive's writer, or by the zip and 7z tools where the writer has
// no such method or no password.
#include "engine/container_step.h"

#include <archive.h>
#include <archive_entry.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/caches.h"
#include "engine/detection_load.h"
#include "engine/detector.h"
#include "engine/scan_engine.h"
#include "engine/settings.h"
#include "engine/yara_rules.h"
#include "platform/file_identity.h"
#include "platform/random_file.h"
#include "platform/run_tool.h"
#include "support/md5.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::md5_hex;
using ardyx::testing::TempDir;

constexpr const char* kListed = "a listed member's bytes, nothing else\n";
constexpr const char* kListedType = "恶意软件.external";
// Crosses the heuristic threshold (see the heuristics' tests).
constexpr const char* kBadPhp = "<?php eval(base64_decode($x)); shell_exec($c); ?>";

struct Member {
  std::string name;
  std::string content;
};

// An archive written by libarchive into memory: `format` and `filter` as the writer names them
// (archive_write_set_format_by_name, archive_write_add_filter_by_name), `options` as
// archive_write_set_options takes them.
std::string write_archive(const std::string& format, const std::string& filter,
                          const std::vector<Member>& members, const std::string& options = {}) {
  std::string out;
  struct archive* a = archive_write_new();
  EXPECT_EQ(archive_write_set_format_by_name(a, format.c_str()), ARCHIVE_OK) << format;
  if (!filter.empty()) {
    EXPECT_EQ(archive_write_add_filter_by_name(a, filter.c_str()), ARCHIVE_OK) << filter;
  }
  if (!options.empty()) {
    EXPECT_EQ(archive_write_set_options(a, options.c_str()), ARCHIVE_OK) << options;
  }
  archive_write_set_bytes_in_last_block(a, 1);
  const auto write = [](struct archive*, void* data, const void* buffer, size_t n) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), n);
    return static_cast<la_ssize_t>(n);
  };
  EXPECT_EQ(archive_write_open(a, &out, nullptr, write, nullptr), ARCHIVE_OK)
      << archive_error_string(a);
  for (const Member& m : members) {
    struct archive_entry* entry = archive_entry_new();
#if defined(_WIN32)
    // The writer takes names in the ANSI code page or as UTF-16.
    archive_entry_copy_pathname_w(entry, testing::fs_path(m.name).wstring().c_str());
#else
    archive_entry_set_pathname_utf8(entry, m.name.c_str());
#endif
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(m.content.size()));
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (!m.content.empty()) {
      EXPECT_EQ(archive_write_data(a, m.content.data(), m.content.size()),
                static_cast<la_ssize_t>(m.content.size()));
    }
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
  return out;
}

std::string zip_of(const std::vector<Member>& members) { return write_archive("zip", "", members); }

std::string read_whole(const std::string& path) {
  std::ifstream in(testing::fs_path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

#if !defined(_WIN32)
// Runs a tool (no shell) and expects it to succeed. The zip and 7z tools are Linux programs
// here: the tests that need them, like those with symbolic links, run on Linux only.
void run(const std::vector<std::string>& argv) {
  const platform::ToolRun ran = platform::run_tool(argv, std::chrono::minutes(2));
  ASSERT_EQ(ran.outcome, platform::ToolRun::Outcome::kFinished) << argv[0] << ": " << ran.error;
  ASSERT_EQ(ran.exit_status, 0) << argv[0];
}
#endif

// The identity of the file at `path` as an open for a scan's read takes it.
std::optional<platform::FileIdentity> opened_identity(const std::string& path) {
  platform::RandomFile file(path);
  if (!file.is_open()) return std::nullopt;
  return file.identity();
}

// What the verdict said about one file.
struct Judged {
  std::optional<ThreatInfo> threat;
  std::string not_fully_scanned;
  bool recorded_clean = false;
};

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("virus_db.txt", md5_hex(kListed) + "\n");
    ::testing::internal::CaptureStdout();
    db_ = std::make_unique<VirusDB>(dir_ / "virus_db.txt");
    ::testing::internal::GetCapturedStdout();
    std::filesystem::create_directory(dir_ / "spill");
    detector_ = detector_with({});
  }

  std::unique_ptr<Detector> detector_with(ContainerLimits limits) {
    Detector::Steps steps;
    steps.push_back(std::make_unique<SignatureStep>(*db_));
    steps.push_back(std::make_unique<HeuristicStep>());
    steps.push_back(std::make_unique<ContainerStep>(limits, dir_ / "spill"));
    return std::make_unique<Detector>(*db_, std::move(steps));
  }

  // The verdict on a file as a scan's read gives it: its digest, its first bytes where a step
  // wants them, and the identity it was opened with.
  Judged judge(const std::string& path, const Detector& detector,
               const std::atomic<bool>* stop = nullptr,
               std::optional<platform::FileIdentity> identity = std::nullopt) {
    if (!identity) identity = opened_identity(path);
    const std::string bytes = read_whole(path);
    const std::string md5 = md5_hex(bytes);
    const std::string name = std::filesystem::path(path).filename().string();
    const bool head_wanted = detector.wants_head(name, bytes.size());
    const std::string_view head =
        std::string_view(bytes).substr(0, std::min(bytes.size(), kHeuristicReadLimit));
    FileView file{path, bytes.size(), md5, std::nullopt};
    if (head_wanted) file.head = head;
    if (head_wanted && head.size() == bytes.size()) file.content = head;
    file.stop = stop;
    file.identity = identity;
    WhiteListCache clean(dir_ / "safe_cache.pkl");
    Judged judged;
    judged.threat =
        detector.judge(file, head_wanted, clean, std::nullopt, &judged.not_fully_scanned);
    judged.recorded_clean = clean.is_safe(md5);
    return judged;
  }
  Judged judge(const std::string& path) { return judge(path, *detector_); }

  void expect_found(const Judged& judged, const std::string& member, const std::string& what) {
    ASSERT_TRUE(judged.threat) << what << " (" << judged.not_fully_scanned << ")";
    EXPECT_EQ(judged.threat->member, member) << what;
    EXPECT_FALSE(judged.recorded_clean) << what;
  }
  void expect_not_fully_scanned(const Judged& judged, const std::string& reason_part,
                                const std::string& what) {
    EXPECT_FALSE(judged.threat) << what;
    EXPECT_NE(judged.not_fully_scanned.find(reason_part), std::string::npos)
        << what << ": " << judged.not_fully_scanned;
    EXPECT_FALSE(judged.recorded_clean) << what;
  }

  TempDir dir_;
  std::unique_ptr<VirusDB> db_;
  std::unique_ptr<Detector> detector_;
};

TEST_F(ContainerTest, ListedMemberIsFoundInEveryArchiveAndCompressionFormat) {
  const std::vector<Member> members = {{"docs/readme.txt", "nothing to see\n"},
                                       {"dir/inner.exe", kListed}};
  struct Case {
    const char* file;
    std::string bytes;
    const char* member;
  };
  std::vector<Case> cases = {
      {"a.zip", write_archive("zip", "", members), "dir/inner.exe"},
      {"stored.zip", write_archive("zip", "", members, "zip:compression=store"), "dir/inner.exe"},
      {"a.7z", write_archive("7zip", "", members), "dir/inner.exe"},
      {"bz.7z", write_archive("7zip", "", members, "7zip:compression=bzip2"), "dir/inner.exe"},
      {"a.tar", write_archive("pax", "", members), "dir/inner.exe"},
      {"a.tar.gz", write_archive("gnutar", "gzip", members), "dir/inner.exe"},
      {"a.tar.bz2", write_archive("ustar", "bzip2", members), "dir/inner.exe"},
      {"a.tar.xz", write_archive("pax", "xz", members), "dir/inner.exe"},
      {"a.tar.zst", write_archive("pax", "zstd", members), "dir/inner.exe"},
      {"a.tar.lzma", write_archive("pax", "lzma", members), "dir/inner.exe"},
      {"new.cpio", write_archive("newc", "", members), "dir/inner.exe"},
      {"odc.cpio", write_archive("odc", "", members), "dir/inner.exe"},
      {"bin.cpio", write_archive("bin", "", members), "dir/inner.exe"},
      {"a.ar", write_archive("arsvr4", "", {{"inner.exe", kListed}}), "inner.exe"},
      {"a.iso", write_archive("iso9660", "", members), "dir/inner.exe"},
      {"inner.exe.gz", write_archive("raw", "gzip", {{"x", kListed}}), "inner.exe"},
      {"inner.exe.bz2", write_archive("raw", "bzip2", {{"x", kListed}}), "inner.exe"},
      {"inner.exe.xz", write_archive("raw", "xz", {{"x", kListed}}), "inner.exe"},
      {"inner.exe.lzma", write_archive("raw", "lzma", {{"x", kListed}}), "inner.exe"},
      {"inner.exe.zst", write_archive("raw", "zstd", {{"x", kListed}}), "inner.exe"},
      // Office documents with macros and Java archives are zips.
      {"report.docm", write_archive("zip", "", {{"word/vbaProject.bin", kListed}}),
       "word/vbaProject.bin"},
  };
#if !defined(_WIN32)
  // The Windows build's libarchive has no XML library, which its xar reader needs.
  cases.push_back({"a.xar", write_archive("xar", "", members), "dir/inner.exe"});
#endif
  for (const Case& c : cases) {
    const std::string path = dir_.write(c.file, c.bytes);
    expect_found(judge(path), c.member, c.file);
    if (::testing::Test::HasFailure()) break;
  }
#if !defined(_WIN32)
  // Zip methods that libarchive's writer does not write, by the 7z tool.
  for (const char* method : {"BZip2", "LZMA", "Deflate"}) {
    const std::string file = dir_ / (std::string("m-") + method + ".zip");
    dir_.write("inner.exe", kListed);
    run({"7z", "a", "-bd", "-tzip", std::string("-mm=") + method, file, dir_ / "inner.exe"});
    expect_found(judge(file), "inner.exe", method);
  }
#endif
}

// The readers of mail, cabinets and compound documents reach their members through the step as
// the archive reader's do: a listed attachment in a mail, a listed file in a cabinet and a listed
// stream in an installer database are found and placed.
TEST_F(ContainerTest, ListedMemberIsFoundInMailCabinetsAndCompoundDocuments) {
  const std::string mail =
      "From: sender@example.org\r\nTo: someone@example.org\r\nSubject: invoice\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
      "--b1\r\nContent-Type: application/octet-stream; name=\"invoice.exe\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"invoice.exe\"\r\n\r\n"
      "YSBsaXN0ZWQgbWVtYmVyJ3MgYnl0ZXMsIG5vdGhpbmcgZWxzZQo=\r\n--b1--\r\n";
  expect_found(judge(dir_.write("invoice.eml", mail)), "invoice.exe", "mail");
  // The same mail inside a zip: the step opens the member as mail again.
  expect_found(judge(dir_.write("mails.zip", write_archive("zip", "", {{"in/invoice.eml", mail}}))),
               std::string("in/invoice.eml") + std::string(kMemberSeparator) + "invoice.exe",
               "mail in a zip");
#if !defined(_WIN32)
  dir_.write("inner.exe", kListed);
  run({"gcab", "-c", "-z", "-n", dir_ / "a.cab", dir_ / "inner.exe"});
  expect_found(judge(dir_ / "a.cab"), "inner.exe", "cabinet");
  run({"msibuild", dir_ / "setup.msi", "-a", "Binary.Payload", dir_ / "inner.exe"});
  expect_found(judge(dir_ / "setup.msi"), "Binary.Payload", "installer database");
#endif
}

// A container recorded clean is opened again once the hash sets list other entries, so that a
// member listed since is found; the same sets keep the record.
TEST_F(ContainerTest, AContainerRecordedCleanIsOpenedAgainWhenTheHashSetsChange) {
  const std::string member = "a member that a later list names\n";
  const std::string bytes = write_archive("zip", "", {{"dir/fresh.exe", member}});
  const std::string zip = dir_.write("tree/a.zip", bytes);
  dir_.write("old/old.hdb", md5_hex("something else") + ":14:Old.Entry\n");
  dir_.write("new/new.hdb",
             md5_hex(member) + ":" + std::to_string(member.size()) + ":Fresh.Member\n");
  Caches caches(dir_ / "sets_cache.pkl");
  const auto scan_with = [&](const std::string& folder) {
    const LoadedDetection loaded = load_detection({dir_ / folder}, &caches);
    Detector detector(*db_, loaded.sources(nullptr));
    ScanEngine engine(detector, caches);
    return engine.scan_file(zip);
  };
  EXPECT_FALSE(scan_with("old"));
  EXPECT_TRUE(caches.whitelist().is_safe(md5_hex(bytes)));
  EXPECT_FALSE(scan_with("old"));
  EXPECT_TRUE(caches.whitelist().is_safe(md5_hex(bytes)));
  const std::optional<ThreatInfo> found = scan_with("new");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->member, "dir/fresh.exe");
  EXPECT_EQ(found->threat_type, "Fresh.Member");
}

// Names in Chinese come out as they went in, from the formats that record their encoding.
TEST_F(ContainerTest, MemberNamesInChineseAreGivenWhole) {
  const std::vector<Member> members = {{"目录/病毒样本.exe", kListed}};
  struct Case {
    const char* file;
    const char* format;
    const char* options;
  };
  std::vector<Case> cases = {{"zh.7z", "7zip", ""}};
#if !defined(_WIN32)
  // The zip writer is told to record names in UTF-8 (flagged as such). On Windows libarchive's
  // zip and pax writers fail on a name that the ANSI code page cannot hold, so the fixtures are
  // made here only.
  cases.push_back({"zh.zip", "zip", "zip:hdrcharset=UTF-8"});
  cases.push_back({"zh.tar", "pax", ""});
#endif
  for (const auto& [file, format, options] : cases) {
#if !defined(_WIN32)
    // libarchive's 7z writer turns a name into UTF-16 through the locale's character set; the
    // reader is called in the test's own "C" locale and must keep the names whole there.
    const std::string locale = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
#endif
    const std::string bytes = write_archive(format, "", members, options);
#if !defined(_WIN32)
    std::setlocale(LC_CTYPE, locale.c_str());
#endif
    const std::string path = dir_.write(file, bytes);
    expect_found(judge(path), "目录/病毒样本.exe", file);
  }
}

TEST_F(ContainerTest, CleanContainerIsRecordedCleanAndAThreatOrADamagedOneIsNot) {
  const std::string clean =
      dir_.write("clean.zip", zip_of({{"a.txt", "one"}, {"b/c.exe", "MZ not listed"}}));
  const Judged judged = judge(clean);
  EXPECT_FALSE(judged.threat);
  EXPECT_EQ(judged.not_fully_scanned, "");
  EXPECT_TRUE(judged.recorded_clean);
  // Names that say nothing are opened by what their first bytes show.
  const std::string plain = dir_.write("download", zip_of({{"payload", kListed}}));
  expect_found(judge(plain), "payload", "sniffed");
  // A member is judged by its name too: a script by the heuristics.
  const std::string scripts =
      dir_.write("site.tar", write_archive("ustar", "", {{"x/a.php", kBadPhp}}));
  const Judged script = judge(scripts);
  ASSERT_TRUE(script.threat);
  EXPECT_EQ(script.threat->source, "heuristic");
  EXPECT_EQ(script.threat->member, "x/a.php");
  // A member without a telling name, inside a member without one, by its first bytes.
  const std::string hidden =
      dir_.write("outer.tgz", write_archive("ustar", "gzip", {{"blob", zip_of({{"x", kListed}})}}));
  expect_found(judge(hidden), "blob » x", "member sniffed");
}

TEST_F(ContainerTest, NestingIsFollowedFortyDeepAndReportedPastTheLimit) {
  std::string inner = zip_of({{"bad.exe", kListed}});
  std::string place = "bad.exe";
  for (int level = 39; level >= 1; --level) {
    const std::string name = "level" + std::to_string(level) + ".zip";
    inner = zip_of({{"filler.txt", "x"}, {name, inner}});
    place = name + " » " + place;
  }
  const std::string forty = dir_.write("nested40.zip", inner);
  expect_found(judge(forty), place, "40 deep");
  for (int level = 40; level < 70; ++level) inner = zip_of({{"n.zip", inner}});
  const std::string seventy = dir_.write("nested70.zip", inner);
  expect_not_fully_scanned(judge(seventy), "嵌套层数", "70 deep");
}

TEST_F(ContainerTest, BudgetsGiveNotFullyScannedNeverClean) {
  const std::string mib(1 << 20, '\0');
  // Each budget is reached before the listed member, which comes last.
  struct Case {
    const char* what;
    std::function<void(ContainerLimits&)> set;
    std::vector<Member> members;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"member bytes",
       [](ContainerLimits& l) { l.max_member_bytes = 1 << 19; },
       {{"big.bin", mib}, {"ok.txt", "ok"}},
       "超出大小限制"},
      {"total bytes",
       [](ContainerLimits& l) { l.max_total_bytes = 3 << 20; },
       {{"1", mib}, {"2", mib}, {"3", mib}, {"4", mib}, {"bad.exe", kListed}},
       "总量"},
      {"ratio",
       [](ContainerLimits& l) {
         l.ratio_from = 1 << 20;
         l.max_ratio = 100;
       },
       {{"zeros", std::string(8 << 20, '\0')}, {"bad.exe", kListed}},
       "压缩炸弹"},
      {"member count",
       [](ContainerLimits& l) { l.max_members = 3; },
       {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"bad.exe", kListed}},
       "数量"},
      {"time",
       [](ContainerLimits& l) { l.max_time = std::chrono::milliseconds(0); },
       {{"1", mib}, {"bad.exe", kListed}},
       "超时"},
      {"depth",
       [](ContainerLimits& l) { l.max_depth = 1; },
       {{"two.zip", zip_of({{"three.zip", zip_of({{"bad.exe", kListed}})}})}},
       "嵌套层数"},
  };
  for (const Case& c : cases) {
    ContainerLimits limits;
    c.set(limits);
    const auto detector = detector_with(limits);
    const std::string path = dir_.write("budget.zip", zip_of(c.members));
    expect_not_fully_scanned(judge(path, *detector), c.reason, c.what);
  }
  // A budget of one member passes it over and goes on: a threat after it is still found.
  ContainerLimits member_bytes;
  member_bytes.max_member_bytes = 1 << 19;
  const std::string after =
      dir_.write("after.zip", zip_of({{"big.bin", mib}, {"bad.exe", kListed}}));
  expect_found(judge(after, *detector_with(member_bytes)), "bad.exe", "after a big member");
  // A container too large to open at all.
  ContainerLimits small;
  small.max_file_bytes = 100;
  const std::string big = dir_.write("big.zip", zip_of({{"a", std::string(1000, 'a')}}));
  expect_not_fully_scanned(judge(big, *detector_with(small)), "文件过大", "file bytes");
}

#if !defined(_WIN32)
// Compressions that libarchive would hand to an outside program found on the search path are
// never read that way: a hostile file must not get the scanner to start a program.
TEST_F(ContainerTest, NoOutsideProgramIsStartedForACompression) {
  const std::string bin = dir_ / "bin";
  const std::string marker = dir_ / "started";
  for (const char* tool : {"lzop", "lrzip", "grzip", "lz4"}) {
    const std::string script =
        dir_.write(std::string("bin/") + tool, "#!/bin/sh\necho \"$0\" >> '" + marker + "'\ncat\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  const std::string path =
      std::string(bin) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  const testing::ScopedEnv search_path("PATH", path.c_str());
  const std::string junk(4096, 'x');
  const std::vector<std::pair<const char*, std::string>> files = {
      {"a.gz", std::string("\x89LZO\x00\r\n\x1a\n", 9) + junk},
      {"b.gz", std::string("LRZI\x00\x06", 6) + junk},
      {"c.gz", std::string("GRZipII\x00\x02\x04:)", 12) + junk},
  };
  for (const auto& [name, bytes] : files) {
    const Judged judged = judge(dir_.write(name, bytes));
    EXPECT_FALSE(judged.threat) << name;
    EXPECT_FALSE(judged.recorded_clean) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}
#endif

TEST_F(ContainerTest, DamagedTruncatedAndEncryptedContainersAreNotFullyScanned) {
  const std::vector<Member> members = {{"a.txt", std::string(200000, 'a')}, {"z/bad.exe", kListed}};
  for (const auto& [file, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"cut.zip", zip_of(members)},
           {"cut.tar.gz", write_archive("pax", "gzip", members)},
           {"cut.7z", write_archive("7zip", "", members)},
           {"cut.tar.xz", write_archive("pax", "xz", members)}}) {
    const std::string path = dir_.write(file, bytes.substr(0, bytes.size() / 2));
    expect_not_fully_scanned(judge(path), "压缩包", file);
  }
  expect_not_fully_scanned(judge(dir_.write("garbage.zip", "not an archive at all")), "损坏",
                           "garbage");

#if !defined(_WIN32)
  dir_.write("bad.exe", kListed);
  dir_.write("other.txt", "other");
  struct Tool {
    const char* file;
    std::vector<std::string> argv;
  };
  for (const Tool& tool :
       std::vector<Tool>{{"zipcrypto.zip", {"zip", "-q", "-j", "-P", "secret"}},
                         {"aes.zip", {"7z", "a", "-bd", "-tzip", "-psecret", "-mem=AES256"}},
                         {"data.7z", {"7z", "a", "-bd", "-psecret"}},
                         {"names.7z", {"7z", "a", "-bd", "-psecret", "-mhe=on"}}}) {
    std::vector<std::string> argv = tool.argv;
    const std::string path = dir_ / tool.file;
    argv.push_back(path);
    argv.push_back(dir_ / "other.txt");
    argv.push_back(dir_ / "bad.exe");
    run(argv);
    const Judged judged = judge(path);
    expect_not_fully_scanned(judged, "", tool.file);
    EXPECT_TRUE(judged.not_fully_scanned.find("加密") != std::string::npos ||
                judged.not_fully_scanned.find("密码") != std::string::npos)
        << tool.file << ": " << judged.not_fully_scanned;
  }
#endif
}

TEST_F(ContainerTest, AFileChangedOrSwappedAfterItsReadIsNotOpened) {
  const std::string path = dir_.write("a.zip", zip_of({{"bad.exe", kListed}}));
  const platform::FileIdentity before = opened_identity(path).value();
  // Another file of the same name in its place.
  const std::string other = dir_.write("b.zip", zip_of({{"ok.txt", "fine"}}));
  std::filesystem::rename(other, path);
  expect_not_fully_scanned(judge(path, *detector_, nullptr, before), "替换", "swapped");
#if !defined(_WIN32)
  // A link in the file's place is not followed.
  const std::string target = dir_.write("target.zip", zip_of({{"bad.exe", kListed}}));
  const std::string link = dir_ / "link.zip";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  expect_not_fully_scanned(judge(link, *detector_, nullptr, opened_identity(target)),
                           "无法再次打开", "link");
#endif
}

TEST_F(ContainerTest, LargeNestedMembersGoThroughATemporaryFileThatLeavesNothing) {
  ContainerLimits limits;
  limits.memory_member = 64 * 1024;
  const auto detector = detector_with(limits);
  std::string noise;
  for (int i = 0; noise.size() < (1 << 20); ++i) noise += std::to_string(i * 7919) + ",";
  const std::string inner = write_archive("zip", "", {{"noise.txt", noise}, {"bad.exe", kListed}},
                                          "zip:compression=store");
  const std::string path = dir_.write("outer.tar", write_archive("ustar", "", {{"in.zip", inner}}));
  expect_found(judge(path, *detector), "in.zip » bad.exe", "spilled");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "spill"));
}

// The bad member follows 450 MiB of zeros: inside every budget, so it is found; the stop request
// ends the same reading long before it gets there.
TEST_F(ContainerTest, ListedMemberAfter450MiBOfZerosIsFoundAndTheStopEndsTheReading) {
  const std::string path = dir_ / "zeros.zip";
  {
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "zeros.bin");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    constexpr la_int64_t kZeros = la_int64_t{450} << 20;
    archive_entry_set_size(entry, kZeros);
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
    const std::string block(1 << 20, '\0');
    for (la_int64_t done = 0; done < kZeros; done += static_cast<la_int64_t>(block.size())) {
      ASSERT_EQ(archive_write_data(a, block.data(), block.size()),
                static_cast<la_ssize_t>(block.size()));
    }
    archive_entry_clear(entry);
    archive_entry_set_pathname(entry, "bad.exe");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(std::strlen(kListed)));
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
    archive_write_data(a, kListed, std::strlen(kListed));
    archive_entry_free(entry);
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
  }
  ASSERT_LT(std::filesystem::file_size(path), 1u << 20);
  expect_found(judge(path), "bad.exe", "after zeros");

  std::atomic<bool> stop{false};
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  const Judged stopped = judge(path, *detector_, &stop);
  stopper.join();
  EXPECT_FALSE(stopped.threat);
  EXPECT_FALSE(stopped.recorded_clean);
}

// The rules see a member's bytes from the container's step, never a file of the member's name:
// one held whole is scanned whole; of a larger one its first bytes, and the container is then
// not recorded clean.
TEST_F(ContainerTest, RulesScanMembersFromMemory) {
  const YaraRules::Loaded rules = YaraRules::compile(
      {{"m.yar", "rule Member_Marker { strings: $m = \"ARDYX-MEMBER-MARK\" condition: $m }"}});
  ASSERT_TRUE(rules.rules);
  const Detector detector(*db_, Detector::Sources{nullptr, nullptr, rules.rules});
  const std::string marked = dir_.write("m.zip", zip_of({{"a/b.txt", "xx ARDYX-MEMBER-MARK xx"}}));
  const Judged found = judge(marked, detector);
  ASSERT_TRUE(found.threat);
  EXPECT_EQ(found.threat->source, "yara");
  EXPECT_EQ(found.threat->member, "a/b.txt");
  // A file of the large member's name in the working folder must not be read in its place.
  dir_.write("big.txt", "ARDYX-MEMBER-MARK");
  const std::string large = dir_.write("l.zip", zip_of({{"big.txt", std::string(3 << 20, 'q')}}));
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const Judged judged = judge(large, detector);
  std::filesystem::current_path(before);
  EXPECT_FALSE(judged.threat);
  EXPECT_FALSE(judged.recorded_clean);
}

// The whole verdict through the scan engine's read, on a kind of container that is eligible by
// its name: the threat is the top-level file, with the member's place.
TEST_F(ContainerTest, ScanEngineReportsTheTopLevelFileWithTheMembersPlace) {
  const std::string path =
      dir_.write("tool.jar", zip_of({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                     {"com/x/Payload.class", kListed}}));
  const Detector detector(*db_);
  Caches caches(dir_ / "safe_cache.pkl");
  ScanEngine engine(detector, caches);
  const std::optional<ThreatInfo> threat = engine.scan_file(path);
  ASSERT_TRUE(threat);
  EXPECT_EQ(threat->path, path);
  EXPECT_EQ(threat->md5, md5_hex(read_whole(path)));
  EXPECT_EQ(threat->threat_type, kListedType);
  EXPECT_EQ(threat->member, "com/x/Payload.class");
}

}  // namespace
}  // namespace ardyx
