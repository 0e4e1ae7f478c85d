#include "engine/scan_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings.h"
#include "engine/system_dirs.h"
#include "platform/files.h"
#include "support/md5.h"
#include "support/permission_bound.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::ScopedEnv;
using ardyx::testing::TempDir;

constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
// A fixed digest, so that calc_md5 is also held to a value that does not come from md5_hex.
constexpr const char* kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";
// A script that the heuristic table reports: rows 1, 2 and 4 bring the score to 6.
constexpr const char* kBadPhp = "<?php eval(base64_decode($x)); shell_exec($c); ?>";

// Cleared for each fixture test so that the machine's own settings cannot add directories. The
// built-in ones such as c:\windows still apply without them.
const char* const kSystemVariables[] = {
    "WINDIR",
    "SystemRoot",
    "ProgramFiles",
    "ProgramFiles(x86)",
    "ProgramW6432",
    "CommonProgramFiles",
    "CommonProgramFiles(x86)",
    "ProgramData",
};

using ardyx::testing::md5_hex;

// An engine whose cache file lives in a scratch directory, with the system-directory variables
// cleared unless a test sets them.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : tmpdir_env_("TMPDIR", dir_.path().c_str()) {
    // The guards are kept in a member so that the variables stay cleared for the whole test. A
    // ScopedEnv made in a test body comes later and ends sooner, so it can set one of them again
    // for that test alone.
    for (const char* name : kSystemVariables) cleared_.emplace_back(new ScopedEnv(name, nullptr));
  }

  // Builds the engine on the first call and returns the same one afterwards, so a list passed to a
  // later call is ignored. Without a list it names a file that the fixture never creates, which
  // leaves the external signatures empty.
  ScanEngine& engine(const std::string& list = "") {
    if (!engine_) {
      ::testing::internal::CaptureStdout();
      // Standard output is captured around this so that anything printed while the list loads
      // stays out of the test log.
      db_ = std::make_unique<VirusDB>(list.empty() ? dir_ / "no-list.txt" : list);
      ::testing::internal::GetCapturedStdout();
      engine_ = std::make_unique<ScanEngine>(*db_, dir_ / "safe_cache.pkl");
    }
    return *engine_;
  }

  // Declared first because tmpdir_env_ is built from its path. Members are destroyed in reverse
  // order, so the engine goes before the database it was given and the scratch directory goes
  // last.
  TempDir dir_;
  ScopedEnv tmpdir_env_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
  std::unique_ptr<VirusDB> db_;
  std::unique_ptr<ScanEngine> engine_;
};

TEST(SystemDirectoryRules, WindowsSetFromAFakeEnvironment) {
  const std::map<std::string, std::string> environment = {
      {"ProgramFiles", "D:\\Apps"}, {"SystemRoot", "E:\\ΣΥΣΤΗΜΑ\\Ä"}, {"WINDIR", ""}};
  const auto env = [&](const char* name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
  const std::unordered_set<std::string> dirs = windows_system_dirs(env);
  EXPECT_EQ(dirs, (std::unordered_set<std::string>{"d:\\apps", "e:\\συστημα\\ä", "c:\\windows",
                                                   "c:\\program files", "c:\\program files (x86)",
                                                   "c:\\programdata"}));
  struct Row {
    const char* path;
    bool system;
  } rows[] = {
      {"", true},
      {"C:\\Windows", true},
      {"c:\\WINDOWS\\System32\\x.dll", true},
      {"C:/Program Files/Tool/evil.exe", true},
      {"c:/program files (x86)/a/../b.exe", true},
      {"C:\\ProgramData\\", true},
      {"D:\\Apps\\x.exe", true},
      {"d:/apps", true},
      {"e:/συστημα/ä/x.exe", true},  // full Unicode lower-casing
      {"E:\\ΣΥΣΤΗΜΑ\\Ä\\x.exe", true},
      {"C:\\Windows.old\\x.exe", false},
      {"C:\\Windows\\..\\Users\\x.exe", false},
      {"C:\\Users\\me\\a.exe", false},
      {"D:\\Apps2\\x.exe", false},
      {"Windows\\x.exe", false},  // relative: not made absolute
      {"/tmp/x.exe", false},
      {"a\\..\\C:\\Windows\\x.exe", false},  // relative, though its tail reads as a drive
  };
  for (const Row& row : rows)
    EXPECT_EQ(is_under_system_dir(row.path, dirs), row.system) << row.path;
  // A variable that names a drive's root puts everything on that drive inside.
  const auto rooted = windows_system_dirs([](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "ProgramData") return "F:\\";
    return std::nullopt;
  });
  EXPECT_TRUE(is_under_system_dir("F:\\x\\y.exe", rooted));
  EXPECT_TRUE(is_under_system_dir("f:/", rooted));
  EXPECT_FALSE(is_under_system_dir("G:\\x.exe", rooted));
}

TEST_F(EngineTest, LinuxSystemDirectories) {
  struct Row {
    const char* path;
    bool system;
  } rows[] = {
      {"/usr", true},
      {"/usr/bin/python3.py", true},
      {"/bin/x.sh", true},
      {"/sbin/x.sh", true},
      {"/lib/x.so.sh", true},
      {"/lib64/ld.sh", true},
      {"/libx32/a.sh", true},
      {"/etc/init.d/x.sh", true},
      {"/boot/grub/x.sh", true},
      {"/opt/tool/run.sh", true},
      {"/snap/core/x.py", true},
      {"/var/lib/dpkg/x.sh", true},
      {"//usr//./bin/x.sh", true},
      {"/usr2/x.sh", false},
      {"/library/x.sh", false},
      {"/var/log/x.sh", false},
      {"/var/libx/x.sh", false},
      {"/home/me/Downloads/a.exe", false},
      {"/tmp/x.exe", false},
      {"/usr/../home/x.sh", false},
      {"", true},
      // '\' is a character of a Linux name, never a separator: none of these is below /usr.
      {"/home/me/Downloads/..\\..\\..\\..\\usr\\evil.sh", false},
      {"/home/me/..\\..\\usr/x.sh", false},
      {"/usr\\x.sh", false},
      {"\\usr\\x.sh", false},
      {"C:\\Windows\\x.exe", false},  // a relative name here, like any other
      {"c:/program files/x.exe", false},
      {"/USR/x.sh", false},  // names are case-sensitive
  };
  for (const Row& row : rows) {
    EXPECT_EQ(engine()._is_system_path(row.path), row.system) << row.path;
  }
}

// The eight variables name system directories here too, read by this system's rules.
TEST_F(EngineTest, SystemDirectoriesAreReadOnceAndKeepTheirCase) {
  ScopedEnv windir("WINDIR", "/srv/ΣΥΣ//Ä/");
  EXPECT_TRUE(engine()._is_system_path("/srv/ΣΥΣ/Ä/x.exe"));
  EXPECT_TRUE(engine()._is_system_path("/srv/ΣΥΣ/Ä"));
  EXPECT_FALSE(engine()._is_system_path("/srv/συσ/ä/x.exe"));
  EXPECT_FALSE(engine()._is_system_path("/srv/ΣΥΣ/Ä\\..\\..\\x.exe/y.exe"));
  ScopedEnv later("SystemRoot", "/later");
  EXPECT_FALSE(engine()._is_system_path("/later/x.exe"));  // built before it was set
}

TEST_F(EngineTest, SystemDirectorySetIsBuiltOnceAcrossThreads) {
  ScanEngine& e = engine();
  std::vector<std::thread> threads;
  std::vector<const void*> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      seen[i] = &e._get_system_dirs();
      EXPECT_TRUE(e._is_system_path("/usr/x"));
    });
  }
  for (auto& t : threads) t.join();
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST_F(EngineTest, EligibilityTable) {
  std::string big = dir_ / "big.exe", bigger = dir_ / "bigger.exe";
  { std::ofstream(big).flush(); }
  { std::ofstream(bigger).flush(); }
  // Truncating upward gives an exact size without writing the data. The limit is inclusive: a file
  // of kMaxFileSizeBytes is eligible, one byte more is not.
  ASSERT_EQ(::truncate(big.c_str(), kMaxFileSizeBytes), 0);
  ASSERT_EQ(::truncate(bigger.c_str(), kMaxFileSizeBytes + 1), 0);
  std::filesystem::create_directory(dir_ / "folder.exe");
  // The last extension decides, in any case: a.tar.Ps1 counts as .ps1 and a.exe.txt as .txt. A
  // file named just .exe has no extension, because its only dot leads the name.
  struct Row {
    std::string path;
    bool eligible;
  } rows[] = {
      {dir_.write("SETUP.EXE", "x"), true},
      {dir_.write("a.tar.Ps1", "x"), true},
      {dir_.write("page.HTML", "x"), true},
      {dir_.write("a.exe.txt", "x"), false},
      {dir_.write("README", "x"), false},
      {dir_.write(".exe", "x"), false},
      {dir_.write("file.", "x"), false},
      {big, true},
      {bigger, false},
      {dir_ / "missing.exe", false},
      {dir_ / "folder.exe", true},  // callers test for a regular file first
  };
  for (const Row& row : rows)
    EXPECT_EQ(engine()._should_scan_file(row.path), row.eligible) << row.path;
  // The eligibility test accepts the folder by its name, so scan_file has to turn it away itself.
  EXPECT_FALSE(engine().scan_file(dir_ / "folder.exe").has_value());
}

TEST_F(EngineTest, DigestAcrossPieceBoundaries) {
  struct Row {
    size_t size;
  } rows[] = {{1}, {8191}, {8192}, {8193}, {262143}, {262144}, {262145}, {1000000}};
  for (bool accel : {false, true}) {
    engine().set_gpu_accel(accel);
    for (const Row& row : rows) {
      std::string content(row.size, 'a');
      for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
      std::string path = dir_.write("d" + std::to_string(row.size) + ".exe", content);
      EXPECT_EQ(engine().calc_md5(path), md5_hex(content)) << row.size << " accel " << accel;
    }
  }
  EXPECT_EQ(engine().calc_md5(dir_.write("abc.exe", "abc")), kAbcMd5);
  EXPECT_EQ(engine().calc_md5(dir_.write("million.exe", std::string(1000000, 'a'))),
            "7707d6ae4e027c70eea2a935c2296f21");
  EXPECT_FALSE(engine().calc_md5(dir_.write("abc.txt", "abc")).has_value());
  EXPECT_FALSE(engine().calc_md5(dir_ / "missing.exe").has_value());
}

TEST_F(EngineTest, DigestStopRequest) {
  std::string empty = dir_.write("empty.exe", "");
  std::string small = dir_.write("small.exe", "abc");
  engine().stop();
  EXPECT_EQ(engine().calc_md5(empty), kEmptyMd5);  // no piece read, no look at the request
  // This file has a piece to read, so the request is noticed and no digest comes back, rather than
  // one of partial content. The request stays set until reset().
  EXPECT_FALSE(engine().calc_md5(small).has_value());
  engine().reset();
  EXPECT_EQ(engine().calc_md5(small), kAbcMd5);
}

TEST_F(EngineTest, NonRegularFilesAreNeverReadAndNeverHang) {
  // A FIFO with no writer: opening it for reading the ordinary way waits for a writer forever.
  std::string fifo = dir_ / "pipe.exe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ScanEngine& e = engine();
  auto digest = std::async(std::launch::async, [&] { return e.calc_md5(fifo); });
  auto verdict = std::async(std::launch::async, [&] { return e.scan_file(fifo); });
  bool hung = false;
  if (digest.wait_for(std::chrono::seconds(10)) != std::future_status::ready ||
      verdict.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    hung = true;
    // Let a waiting reader go: a writer that opens and closes gives it the end of the file.
    for (int i = 0; i < 2; ++i) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  EXPECT_FALSE(hung) << "opening a FIFO waited for a writer";
  EXPECT_FALSE(digest.get().has_value());
  EXPECT_FALSE(verdict.get().has_value());
  EXPECT_EQ(e.whitelist().size(), 0u);
}

TEST_F(EngineTest, VerdictOrder) {
  std::string threat = dir_.write("t/listed.exe", "listed content");
  std::string script = dir_.write("t/bad.php", kBadPhp);
  std::string clean = dir_.write("t/empty.php", "");
  std::string listed_md5 = md5_hex("listed content");
  std::string list = dir_.write("list.txt", listed_md5 + "\n");
  ScanEngine& e = engine(list);

  auto hit = e.scan_file(threat);
  ASSERT_TRUE(hit.has_value());
  // The record names the file that was read, by device and number.
  const auto st = platform::file_status(threat, true);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(*hit, (ThreatInfo{threat, listed_md5, "恶意软件.external", 10, "md5",
                              platform::FileId{st->device, st->ino}}));

  auto found = e.scan_file(script);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->threat_type, "可疑代码混淆 + Base64编码 + 命令执行");
  EXPECT_EQ(found->severity, 10);
  EXPECT_EQ(found->source, "heuristic");
  EXPECT_EQ(found->md5, *e.calc_md5(script));
  EXPECT_FALSE(e.whitelist().is_safe(found->md5));  // threats are never recorded as clean

  // A clean script is recorded, and a recorded digest spares a script the heuristics.
  EXPECT_FALSE(e.scan_file(clean).has_value());
  EXPECT_TRUE(e.whitelist().is_safe(kEmptyMd5));
  e.whitelist().add_safe(found->md5);
  EXPECT_FALSE(e.scan_file(script).has_value());
}

TEST_F(EngineTest, TheCleanRecordNeverMasksASignatureOrUnanalysedBytes) {
  std::string listed = dir_.write("t/listed.exe", "listed content");
  std::string listed_md5 = md5_hex("listed content");
  ScanEngine& e = engine(dir_.write("list.txt", listed_md5 + "\n"));

  // Recorded clean before its signature was listed (an older record, or another list): the
  // signature still catches it.
  e.whitelist().add_safe(listed_md5);
  auto hit = e.scan_file(listed);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->source, "md5");

  // The same bytes as a file that is never analysed heuristically, then as a script: judging
  // the first records nothing, so the script is still analysed.
  std::string as_js = dir_.write("t/same.js", kBadPhp);
  std::string as_exe = dir_.write("t/same.exe", kBadPhp);
  std::string as_php = dir_.write("t/same.php", kBadPhp);
  EXPECT_FALSE(e.scan_file(as_js).has_value());
  EXPECT_FALSE(e.scan_file(as_exe).has_value());
  EXPECT_FALSE(e.whitelist().is_safe(md5_hex(kBadPhp)));
  auto found = e.scan_file(as_php);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->source, "heuristic");

  // Only a script whose bytes were analysed is recorded.
  EXPECT_FALSE(e.scan_file(dir_.write("t/clean.exe", "plain bytes")).has_value());
  EXPECT_FALSE(e.whitelist().is_safe(md5_hex("plain bytes")));
  EXPECT_FALSE(e.scan_file(dir_.write("t/clean.sh", "echo hello")).has_value());
  EXPECT_TRUE(e.whitelist().is_safe(md5_hex("echo hello")));
  std::string big = dir_.write("t/big.sh", "echo hello");
  ASSERT_EQ(::truncate(big.c_str(), kHeuristicMaxSizeBytes + 1), 0);  // beyond the analysis
  const std::size_t before = e.whitelist().size();
  EXPECT_FALSE(e.scan_file(big).has_value());
  EXPECT_EQ(e.whitelist().size(), before);
}

TEST_F(EngineTest, AContextOfItsOwnIgnoresThePagesStop) {
  std::string listed = dir_.write("listed.exe", "listed content");
  ScanEngine& e = engine(dir_.write("list.txt", md5_hex("listed content") + "\n"));
  e.stop();
  EXPECT_FALSE(e.scan_file(listed).has_value());  // the pages' stop gives up the digest
  std::atomic<bool> own_stop{false};
  // The context watches the flag itself, not its value at construction: setting own_stop later
  // changes the result of the same context. The flag must therefore outlive it. The engine's own
  // stop stays set throughout.
  ScanContext context(own_stop, false);
  EXPECT_TRUE(e.scan_file(listed, context).has_value());
  own_stop = true;
  EXPECT_FALSE(e.scan_file(listed, context).has_value());
}

TEST_F(EngineTest, StoppedDigestLeavesTheHeuristicsAndRecordsNothing) {
  std::string script = dir_.write("bad.php", kBadPhp);
  std::string clean = dir_.write("clean.bat", "echo hello");
  ScanEngine& e = engine();
  e.stop();
  auto found = e.scan_file(script);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->md5, "unknown");
  EXPECT_FALSE(e.scan_file(clean).has_value());
  EXPECT_EQ(e.whitelist().size(), 0u);
}

TEST_F(EngineTest, SystemDirectoryFilesAreNeverRead) {
  std::string windows = dir_.path() + "/Windows";
  ScopedEnv windir("WINDIR", windows.c_str());
  std::string script = dir_.write("Windows/System32/bad.bat", "powershell cmd.exe WScript.Shell");
  std::string clean = dir_.write("Windows/x.exe", "");
  ScanEngine& e = engine();
  EXPECT_FALSE(e.scan_file(script).has_value());
  EXPECT_FALSE(e.heuristic_scan(script).has_value());
  EXPECT_FALSE(e.scan_file(clean).has_value());
  EXPECT_EQ(e.whitelist().size(), 0u);
}

TEST_F(EngineTest, HeuristicGates) {
  std::string hta_text = "onerror= onload= WScript.Shell cmd.exe";
  // The padding fills the analysed part exactly, so the first telling byte lies just past it.
  std::string tail_text = std::string(kHeuristicReadLimit, ' ') + hta_text;
  struct Row {
    std::string name;
    std::string content;
    bool finding;
  } rows[] = {
      {"a.hta", hta_text, true},  {"a.HTA", hta_text, true},
      {"a.js", hta_text, false},  {"a.html", hta_text, false},
      {"a.exe", hta_text, false}, {"late.hta", tail_text, false},  // beyond the first MiB
  };
  for (const Row& row : rows) {
    std::string path = dir_.write(row.name, row.content);
    EXPECT_EQ(engine().heuristic_scan(path).has_value(), row.finding) << row.name;
  }
  // The size gate: 5 MiB is read, one byte more is not.
  std::string at_limit = dir_.write("limit.bat", hta_text);
  std::string over = dir_.write("over.bat", hta_text);
  // Growing the file keeps the telling text at its start, so the size alone decides between the
  // two results.
  ASSERT_EQ(::truncate(at_limit.c_str(), kHeuristicMaxSizeBytes), 0);
  ASSERT_EQ(::truncate(over.c_str(), kHeuristicMaxSizeBytes + 1), 0);
  EXPECT_TRUE(engine().heuristic_scan(at_limit).has_value());
  EXPECT_FALSE(engine().heuristic_scan(over).has_value());
  EXPECT_FALSE(engine().heuristic_scan(dir_ / "missing.bat").has_value());
}

TEST_F(EngineTest, UnreadableFileIsNeitherReportedNorRecorded) {
  std::string script = dir_.write("locked.php", kBadPhp);
  ::chmod(script.c_str(), 0);
  ScanEngine& e = engine();
  // Bound by the permission bits as root too.
  EXPECT_TRUE(ardyx::testing::run_bound_by_permissions([&] {
    EXPECT_FALSE(e.scan_file(script).has_value());
    EXPECT_EQ(e.whitelist().size(), 0u);
  }));
  // The same file made readable is reported: the refusal above was the permission's.
  ::chmod(script.c_str(), 0600);
  EXPECT_TRUE(e.scan_file(script).has_value());
}

}  // namespace
}  // namespace ardyx
