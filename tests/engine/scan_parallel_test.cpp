#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/file_verdict.h"
#include "engine/md5_lanes.h"
#include "engine/scan_engine.h"
#include "engine/settings.h"
#include "platform/cpu.h"
#include "platform/dir_list.h"
#include "platform/file_place.h"
#include "platform/file_read.h"
#include "support/md5.h"
#include "support/permission_bound.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

namespace fs = std::filesystem;
using ardyx::testing::ScopedCwd;
using ardyx::testing::ScopedEnv;
using ardyx::testing::TempDir;
using Stage = ScanEngine::WalkStage;

// Crosses the heuristic threshold: rows 1, 2 and 4 score 6.
constexpr const char* kBadPhp = "<?php eval(base64_decode($x)); shell_exec($c); ?>";

const char* const kClearedVariables[] = {
    "WINDIR",
    "SystemRoot",
    "ProgramFiles",
    "ProgramFiles(x86)",
    "ProgramW6432",
    "CommonProgramFiles",
    "CommonProgramFiles(x86)",
    "ProgramData",
    "APPDATA",
    "XDG_CONFIG_HOME",
};

using ardyx::testing::md5_hex;

// A scratch tree under dir/t, the user's temporary directory at dir/tmp (the engine's cache
// file and quarantine directory live there), and the system-directory variables cleared.
class ParallelTest : public ::testing::Test {
 protected:
  ParallelTest()
      : tmp_(make_dir(dir_ / "tmp")),
        tmpdir_env_("TMPDIR", tmp_.c_str()),
        home_env_("HOME", (dir_ / "home").c_str()) {
    for (const char* name : kClearedVariables) cleared_.emplace_back(new ScopedEnv(name, nullptr));
    fs::create_directories(root());
  }

  static std::string make_dir(const std::string& path) {
    fs::create_directories(path);
    return path;
  }

  std::string root() const { return dir_ / "t"; }
  std::string write(const std::string& rel, const std::string& content = "clean") {
    return dir_.write("t/" + rel, content);
  }
  // A file whose digest is on the signature list the engine is built with.
  std::string write_listed(const std::string& rel) {
    std::string content = "listed:" + rel;
    listed_.push_back(md5_hex(content));
    return write(rel, content);
  }

  ScanEngine& engine() {
    if (!engine_) {
      std::string list = dir_ / "list.txt";
      std::string text;
      for (const std::string& md5 : listed_) text += md5 + "\n";
      dir_.write("list.txt", text);
      ::testing::internal::CaptureStdout();
      db_ = std::make_unique<VirusDB>(list);
      ::testing::internal::GetCapturedStdout();
      engine_ = std::make_unique<ScanEngine>(*db_, tmp_ + "/safe_cache.pkl", clock_);
    }
    return *engine_;
  }
  // Ends the engine as the program's exit does (saving the cache; scans save the index) so that
  // the next engine() loads both again with the signature list as it is then.
  void restart() {
    if (engine_) engine_->whitelist().save();
    engine_.reset();
    db_.reset();
  }

  // Paths relative to the tree, in their order.
  std::vector<std::string> rel(const std::vector<std::string>& paths) const {
    std::vector<std::string> out;
    const std::string prefix = root() + "/";
    for (const std::string& p : paths) {
      out.push_back(p.compare(0, prefix.size(), prefix) == 0 ? p.substr(prefix.size()) : p);
    }
    return out;
  }
  std::set<std::string> rel_set(const std::vector<std::string>& paths) const {
    std::vector<std::string> r = rel(paths);
    return {r.begin(), r.end()};
  }
  std::vector<std::string> enumerate(const std::string& path, bool recursive = true,
                                     bool skip_system = false) {
    return engine()._get_files_to_scan(path, recursive, skip_system);
  }

  TempDir dir_;
  std::string tmp_;
  ScopedEnv tmpdir_env_;
  ScopedEnv home_env_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
  std::vector<std::string> listed_;
  std::unique_ptr<VirusDB> db_;
  std::unique_ptr<ScanEngine> engine_;
  FileIndex::Clock clock_;  // the rescan index's clock; empty: the system's
};

// The order the walk must produce, found with the same directory listings: a directory's files
// first, then each subdirectory's subtree in listing order.
void reference_walk(const fs::path& dir, std::vector<std::string>& out) {
  std::vector<fs::path> subdirs;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.is_directory() && !e.is_symlink()) subdirs.push_back(e.path());
  }
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".exe") out.push_back(e.path().string());
  }
  for (const fs::path& sub : subdirs) reference_walk(sub, out);
}

TEST_F(ParallelTest, WalkIsTopDownDepthFirstInListingOrder) {
  for (const char* name : {"top.exe", "a/x.exe", "a/b/y.exe", "a/b/c/z.exe", "a/b2/w.exe",
                           "d/v.exe", "d/e/u.exe", "f/g/h/i/deep.exe", "top2.exe"}) {
    write(name);
  }
  write("a/skip.txt");
  std::vector<std::string> expected;
  reference_walk(root(), expected);
  ASSERT_EQ(expected.size(), 9u);
  EXPECT_EQ(enumerate(root()), expected);

  // Without recursion only the directory's own files, in listing order.
  EXPECT_EQ(rel_set(enumerate(root(), false)), (std::set<std::string>{"top.exe", "top2.exe"}));
}

TEST_F(ParallelTest, PrunedNamesAreExactAndCaseSensitive) {
  const std::map<std::string, bool> files = {
      {"$Recycle.Bin/a.exe", false},
      {"$RECYCLE.BIN/b.exe", true},
      {"System Volume Information/c.exe", false},
      {"system volume information/d.exe", true},
      {"Recovery/e.exe", false},
      {"Recovery2/e.exe", true},
      {"Windows/Prefetch/f.exe", false},
      {"Windows/Prefetch/sub/f.exe", false},
      {"Windows/g.exe", true},
      {"Windows/prefetch/j.exe", true},
      {"windows/Prefetch/h.exe", true},
      {"Data/Prefetch/i.exe", true},
      {"x/Windows/Prefetch/k.exe", false},
      {"Prefetch/l.exe", true},
      {"Windows Prefetch/m.exe", true},
  };
  std::set<std::string> expected;
  for (const auto& [name, kept] : files) {
    write(name);
    if (kept) expected.insert(name);
  }
  EXPECT_EQ(rel_set(enumerate(root())), expected);
  // A trailing separator does not hide the parent's name.
  EXPECT_EQ(rel_set(enumerate(root() + "/Windows/")),
            (std::set<std::string>{"Windows/g.exe", "Windows/prefetch/j.exe"}));

  // Pruning applies to subdirectories only: a pruned directory named as the path is walked.
  EXPECT_EQ(rel(enumerate(root() + "/$Recycle.Bin")),
            (std::vector<std::string>{"$Recycle.Bin/a.exe"}));
  EXPECT_EQ(rel_set(enumerate(root() + "/Windows/Prefetch")),
            (std::set<std::string>{"Windows/Prefetch/f.exe", "Windows/Prefetch/sub/f.exe"}));
}

TEST_F(ParallelTest, SymbolicLinks) {
  write("real/a.exe");
  fs::create_directory_symlink(root() + "/real", root() + "/linkdir");
  fs::create_directory_symlink(root() + "/real", root() + "/dirlink.exe");
  fs::create_symlink(root() + "/real/a.exe", root() + "/link.exe");
  fs::create_symlink(root() + "/missing.exe", root() + "/dangling.exe");

  // Links to files are followed and keep their own name; links to directories are not entered.
  EXPECT_EQ(rel_set(enumerate(root())), (std::set<std::string>{"real/a.exe", "link.exe"}));
  // A link named as the path itself is walked, as the caller asked for it.
  EXPECT_EQ(rel(enumerate(root() + "/linkdir")), (std::vector<std::string>{"linkdir/a.exe"}));
  EXPECT_EQ(rel(enumerate(root() + "/link.exe")), (std::vector<std::string>{"link.exe"}));
  EXPECT_TRUE(enumerate(root() + "/dangling.exe").empty());
}

TEST_F(ParallelTest, FilesAndEligibility) {
  const std::string exe = write("one.EXE");
  write("two.txt");
  ASSERT_EQ(::mkfifo((root() + "/pipe.exe").c_str(), 0600), 0);
  fs::resize_file(write("limit.dll"), kMaxFileSizeBytes);
  fs::resize_file(write("over.dll"), kMaxFileSizeBytes + 1);
  write(".exe");

  struct Row {
    std::string path;
    bool recursive;
    std::vector<std::string> expected;
  } rows[] = {
      {exe, true, {"one.EXE"}},
      {exe, false, {"one.EXE"}},
      {root() + "/two.txt", true, {}},
      {root() + "/pipe.exe", true, {}},
      {root() + "/over.dll", true, {}},
      {root() + "/nothing-here", true, {}},
      {root() + "/nothing-here", false, {}},
      {"", true, {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(rel(enumerate(row.path, row.recursive)), row.expected) << row.path;
  }
  EXPECT_EQ(rel_set(enumerate(root())), (std::set<std::string>{"one.EXE", "limit.dll"}));
}

TEST_F(ParallelTest, PathsKeepTheCallersSpelling) {
  const std::string threat = write_listed("sub/a.exe");
  ScopedCwd cwd(dir_.path());
  struct Row {
    std::string path;
    std::string expected;
  } rows[] = {
      {root(), root() + "/sub/a.exe"},
      {root() + "/", root() + "/sub/a.exe"},
      {root() + "//", root() + "//sub/a.exe"},
      {"/" + root(), "/" + root() + "/sub/a.exe"},
      {"./t", "./t/sub/a.exe"},
      {"t/./sub/", "t/./sub/a.exe"},
      {"t", "t/sub/a.exe"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(enumerate(row.path), std::vector<std::string>{row.expected}) << row.path;
    std::vector<ThreatInfo> found = engine().scan_path_multithread(row.path);
    ASSERT_EQ(found.size(), 1u) << row.path;
    EXPECT_EQ(found[0].path, row.expected);
  }
}

TEST_F(ParallelTest, DirectoriesThatCannotBeListed) {
  for (const char* name : {"a/1.exe", "b/2.exe", "b/inner/3.exe", "c/4.exe", "top.exe"}) {
    write(name);
  }
  ScanEngine& e = engine();
  std::vector<std::string> reached;
  e.set_walk_hook([&](Stage stage, const std::string& dir, const std::string&) {
    if (stage == Stage::kReached) reached.push_back(dir);
  });
  enumerate(root());
  ASSERT_EQ(reached.size(), 5u);  // root, three subdirectories and b/inner
  reached.erase(reached.begin());
  std::erase(reached, root() + "/b/inner");
  const std::string second = reached[1];  // the second top-level subdirectory the walk meets

  // The first listing of a subdirectory fails (after its parent was listed it was replaced by
  // a file): it is passed over with its subtree and the walk goes on. Works as root too.
  e.set_walk_hook([&](Stage stage, const std::string& dir, const std::string&) {
    if (stage == Stage::kBeforeFileListing && dir == root()) {
      fs::rename(second, dir_ / "away");
      std::ofstream(second) << "not a directory";
    }
  });
  std::set<std::string> got = rel_set(enumerate(root()));
  fs::remove(second);
  fs::rename(dir_ / "away", second);
  e.set_walk_hook(nullptr);
  std::set<std::string> all = rel_set(enumerate(root()));
  std::set<std::string> expected;
  for (const std::string& f : all) {
    if (f.rfind(second.substr(root().size() + 1) + "/", 0) != 0) expected.insert(f);
  }
  EXPECT_EQ(got, expected);

  // A reached directory vanishes before its files are gathered: it is passed over (what its
  // listing already named may still be gathered) and the walk goes on with the rest.
  e.set_walk_hook([&](Stage stage, const std::string& dir, const std::string&) {
    if (stage == Stage::kBeforeFileListing && dir == second) fs::rename(second, dir_ / "away");
  });
  std::vector<std::string> cut = enumerate(root());
  fs::rename(dir_ / "away", second);
  e.set_walk_hook(nullptr);
  std::vector<std::string> outside;
  for (const std::string& f : enumerate(root())) {
    if (f.rfind(second + "/", 0) != 0) outside.push_back(f);
  }
  std::vector<std::string> cut_outside;
  for (const std::string& f : cut) {
    if (f.rfind(second + "/", 0) != 0) cut_outside.push_back(f);
  }
  EXPECT_EQ(cut_outside, outside);
}

// Folders closed to the user are passed over and counted, as root too (the scan then runs
// bound by the permission bits).
TEST_F(ParallelTest, UnreadableDirectoriesByPermission) {
  const std::string threat = write_listed("open/a.exe");
  write("closed/b.exe");
  write("closed/sub/c.exe");
  // Listable but not searchable: its entries' names are read, nothing in it can be opened.
  write("unsearchable/d.exe");
  write("unsearchable/sub/e.exe");
  ScanEngine& e = engine();
  ASSERT_EQ(::chmod((root() + "/closed").c_str(), 0), 0);
  ASSERT_EQ(::chmod((root() + "/unsearchable").c_str(), 0600), 0);
  const bool bound = ardyx::testing::run_bound_by_permissions([&] {
    // access() would answer for the real user's full privileges; an open answers for these.
    const int probe = ::open((root() + "/closed").c_str(), O_RDONLY | O_DIRECTORY);
    if (probe >= 0) ::close(probe);
    ASSERT_LT(probe, 0);
    struct Row {
      std::string path;
      bool recursive;
      std::size_t unreadable;  // closed; unsearchable's file and subfolder
      std::vector<std::string> threats;
    } rows[] = {
        {root(), true, 3, {threat}},
        {root() + "/closed", true, 1, {}},
        {root() + "/closed", false, 1, {}},
        {root() + "/unsearchable", true, 2, {}},
        {root() + "/unsearchable", false, 1, {}},
    };
    for (const Row& row : rows) {
      std::vector<std::string> found;
      for (const ThreatInfo& t : e.scan_path_multithread(row.path, row.recursive)) {
        found.push_back(t.path);
      }
      EXPECT_EQ(found, row.threats) << row.path << " " << row.recursive;
      EXPECT_EQ(e.last_unreadable_count(), row.unreadable) << row.path << " " << row.recursive;
    }
    EXPECT_EQ(rel(enumerate(root())), (std::vector<std::string>{"open/a.exe"}));
  });
  ::chmod((root() + "/closed").c_str(), 0700);
  ::chmod((root() + "/unsearchable").c_str(), 0700);
  ASSERT_TRUE(bound) << "could not give up the capabilities that pass over permission bits";
}

// Names that the Windows path rules would read as other paths, or that tools mistake for
// something else: on Linux every one is just a name, and every listed file is reported.
TEST_F(ParallelTest, HostileNamesAreReportedWhateverTheyLookLike) {
  const std::string long_name = std::string(251, 'n') + ".exe";  // 255 bytes, the most
  const char* const names[] = {
      "Downloads/..\\..\\..\\..\\usr\\evil.sh",  // read as \usr\evil.sh by the Windows rules
      "Downloads/..\\..\\..\\..\\usr/tool.exe",  // a folder of that name hides nothing
      "Downloads/..\\..\\..\\..\\etc\\x/y/z.py",
      "C:\\Windows\\System32\\evil.exe",  // looks like a Windows system path
      "C:\\Program Files/tool.dll",
      "\\\\server\\share\\x.bat",
      "\\usr\\bin\\x.sh",
      "usr/bin/local.sh",  // /usr's names, not below /usr
      "etc/profile.d/a.sh",
      "x\\.exe",                    // ".exe" after the last '\'
      "a\\Windows/Prefetch/p.exe",  // its parent's name is "a\Windows"
      "dir\\/in.exe",
      "new\nline.exe",
      "tab\tand space .exe",
      "\xff\xfe\xfd.exe",  // not UTF-8
      "bad\xc3(/inside.dll",
      "-rf.exe",
      "--help.sh",
      "-/x.exe",
      "*?[].exe",
      "...exe.exe",
      "UPPER.EXE",
  };
  std::set<std::string> expected;
  for (const char* name : names) expected.insert(write_listed(name));
  expected.insert(write_listed(long_name));
  expected.insert(write_listed(std::string(200, 'd') + "/" + long_name));
  write("Downloads/..\\..\\clean.exe");  // not listed: found clean

  std::set<std::string> reported;
  for (const ThreatInfo& t : engine().scan_path_multithread(root())) reported.insert(t.path);
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(engine().last_unreadable_count(), 0u);
  // Each one alone, as a custom scan of that file.
  for (const std::string& path : expected) {
    EXPECT_EQ(engine().scan_path_multithread(path, false).size(), 1u) << path;
  }
}

TEST_F(ParallelTest, SkipSystemLeavesSystemDirectoriesUnwalked) {
  ScopedEnv program_data("ProgramData", (root() + "/pd").c_str());
  write("pd/a.exe");
  write("pd/sub/b.exe");
  write("pd.old/c.exe");
  write("d.exe");
  EXPECT_EQ(rel_set(enumerate(root(), true, true)),
            (std::set<std::string>{"pd.old/c.exe", "d.exe"}));
  EXPECT_EQ(rel_set(enumerate(root(), true, false)),
            (std::set<std::string>{"pd/a.exe", "pd/sub/b.exe", "pd.old/c.exe", "d.exe"}));
}

TEST_F(ParallelTest, StopDuringEnumeration) {
  for (const char* name : {"a/1.exe", "a/2.exe", "a/3.exe", "b/4.exe", "c/5.exe"})
    write_listed(name);
  ScanEngine& e = engine();

  // Stop when the walk reaches its second directory, or before the second entry of the first
  // subdirectory: only what came before is gathered.
  struct Row {
    Stage stage;
    int at;  // stop at the at-th call of the hook at that stage
  } rows[] = {{Stage::kReached, 2}, {Stage::kReached, 3}, {Stage::kBeforeEntry, 5}};
  for (const Row& row : rows) {
    e.reset();
    int calls = 0;
    std::size_t gathered_before_stop = 0;
    std::vector<std::string> seen;
    e.set_walk_hook([&](Stage stage, const std::string& dir, const std::string& entry) {
      if (stage == Stage::kBeforeEntry) {
        std::string p = dir + "/" + entry;
        if (p.size() > 4 && p.substr(p.size() - 4) == ".exe") seen.push_back(p);
      }
      if (stage == row.stage && ++calls == row.at) {
        gathered_before_stop = seen.size();
        if (stage == Stage::kBeforeEntry && !seen.empty()) --gathered_before_stop;
        e.stop();
      }
    });
    std::vector<std::string> files = enumerate(root());
    EXPECT_EQ(files.size(), gathered_before_stop);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + files.size()), files);
    EXPECT_TRUE(e.stop_requested());
  }

  // A stop during the enumeration of a parallel scan: the tasks return at once, without
  // progress calls, and nothing is reported.
  e.reset();
  int reached = 0;
  e.set_walk_hook([&](Stage stage, const std::string&, const std::string&) {
    if (stage == Stage::kReached && ++reached == 3) e.stop();
  });
  std::atomic<int> progress{0};
  int threats = 0;
  std::vector<ThreatInfo> found = e.scan_path_multithread(
      root(), true, [&](const ThreatInfo&) { ++threats; },
      [&](std::size_t, std::size_t) { ++progress; });
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(progress.load(), 0);
  EXPECT_EQ(threats, 0);

  // Once reset, the same tree reports all five.
  e.set_walk_hook(nullptr);
  e.reset();
  EXPECT_EQ(e.scan_path_multithread(root()).size(), 5u);
}

TEST_F(ParallelTest, ParallelScanCallbacks) {
  std::set<std::string> expected_md5, expected_heuristic;
  for (int i = 0; i < 20; ++i) {
    expected_md5.insert(
        write_listed("m/" + std::to_string(i % 3) + "/t" + std::to_string(i) + ".exe"));
  }
  for (int i = 0; i < 10; ++i) {
    expected_heuristic.insert(write("h/s" + std::to_string(i) + ".php",
                                    std::string(kBadPhp) + " //" + std::to_string(i)));
  }
  for (int i = 0; i < 170; ++i)
    write("c/" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".py",
          "clean " + std::to_string(i));
  ScanEngine& e = engine();

  const std::thread::id caller = std::this_thread::get_id();
  std::mutex ids_mutex;
  std::set<std::thread::id> progress_threads;
  std::vector<std::size_t> currents;
  std::atomic<int> in_flight{0};
  bool overlapped = false, wrong_total = false, on_caller = false;
  std::vector<ThreatInfo> reported;
  bool threat_off_caller = false;
  std::vector<ThreatInfo> found = e.scan_path_multithread(
      root(), true,
      [&](const ThreatInfo& t) {
        if (std::this_thread::get_id() != caller) threat_off_caller = true;
        reported.push_back(t);
      },
      [&](std::size_t current, std::size_t total) {
        if (in_flight.fetch_add(1) != 0) overlapped = true;
        if (total != 200) wrong_total = true;
        if (std::this_thread::get_id() == caller) on_caller = true;
        currents.push_back(current);
        {
          std::lock_guard lock(ids_mutex);
          progress_threads.insert(std::this_thread::get_id());
        }
        if (current % 10 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        in_flight.fetch_sub(1);
      });

  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(wrong_total);
  EXPECT_FALSE(on_caller);
  EXPECT_FALSE(threat_off_caller);
  std::vector<std::size_t> rising(200);
  for (std::size_t i = 0; i < rising.size(); ++i) rising[i] = i + 1;
  EXPECT_EQ(currents, rising);
  EXPECT_LE(progress_threads.size(), SCAN_THREADS);

  EXPECT_EQ(found, reported);
  std::set<std::string> md5_paths, heuristic_paths;
  for (const ThreatInfo& t : found) {
    EXPECT_EQ(t.severity, 10);
    if (t.source == "md5") {
      EXPECT_EQ(t.threat_type, "恶意软件.external");
      EXPECT_EQ(t.md5.size(), 32u);
      md5_paths.insert(t.path);
    } else {
      EXPECT_EQ(t.source, "heuristic");
      heuristic_paths.insert(t.path);
    }
  }
  EXPECT_EQ(md5_paths, expected_md5);
  EXPECT_EQ(heuristic_paths, expected_heuristic);
  EXPECT_EQ(e.whitelist().size(), 170u);

  // A file in a system directory is enumerated and counted, never judged.
  ScopedEnv windir("WINDIR", (root() + "/m").c_str());
  ScanEngine system_engine(*db_, tmp_ + "/other_cache.pkl");
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  const std::string listed = *expected_md5.begin();
  EXPECT_TRUE(
      system_engine
          .scan_path_multithread(listed, false, {},
                                 [&](std::size_t c, std::size_t t) { calls.emplace_back(c, t); })
          .empty());
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}}));
}

TEST_F(ParallelTest, NothingToScanMakesNoCallbacks) {
  write("note.txt");
  fs::create_directories(root() + "/empty");
  write("only-text/readme.txt");
  ScanEngine& e = engine();
  for (const std::string& path :
       {root() + "/note.txt", root() + "/empty", root() + "/only-text", root() + "/missing"}) {
    int calls = 0;
    EXPECT_TRUE(e.scan_path_multithread(
                     path, true, [&](const ThreatInfo&) { ++calls; },
                     [&](std::size_t, std::size_t) { ++calls; })
                    .empty());
    EXPECT_EQ(calls, 0) << path;
  }
}

TEST(OneStream, OnlyFilesThatWouldEndLastGoAlone) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  constexpr std::uint64_t kGB = 1'000'000'000;
  constexpr std::uint64_t kLargest = 50 * kMiB;  // no eligible file is larger
  // Two processors never send a file of a 1 GB tree alone: their lanes hash it in less time than
  // one stream would take for the largest file.
  EXPECT_GT(Scan::one_stream_from(kGB, 2, Md5Level::kAvx2), kLargest);
  EXPECT_GT(Scan::one_stream_from(kGB, 2, Md5Level::kAvx512), kLargest);
  // Fifteen do send the largest ones alone, and fewer of them the more bytes the tree holds.
  const std::uint64_t medium = Scan::one_stream_from(kGB, 15, Md5Level::kAvx2);
  EXPECT_GT(medium, 4 * kMiB);
  EXPECT_LT(medium, 40 * kMiB);
  EXPECT_GT(Scan::one_stream_from(2 * kGB, 15, Md5Level::kAvx2), medium);
  // A tree that is little more than one large file hashes it alone.
  EXPECT_LT(Scan::one_stream_from(45 * kMiB, 15, Md5Level::kAvx2), 40 * kMiB);
  // Without vector lanes a stream alone is as fast as a lane: only a file that alone outlasts an
  // even share of the bytes goes alone.
  EXPECT_EQ(Scan::one_stream_from(100 * kMiB, 4, Md5Level::kScalar), 25 * kMiB);
  EXPECT_EQ(Scan::one_stream_from(0, 4, Md5Level::kAvx2), 1u);
  EXPECT_EQ(Scan::one_stream_from(kGB, 0, Md5Level::kScalar), kGB);

  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  // A medium tree: a few large files among 1 GB.
  const std::vector<std::uint64_t> few = {40 * kMiB, 30 * kMiB, 20 * kMiB, 8 * kMiB, 2 * kMiB};
  EXPECT_EQ(Scan::alone_from(few, kGB, 2, Md5Level::kAvx512), kNone);
  EXPECT_EQ(Scan::alone_from(few, kGB, 2, Md5Level::kAvx2), kNone);
  const std::uint64_t on15 = Scan::alone_from(few, kGB, 15, Md5Level::kAvx512);
  EXPECT_LE(on15, 40 * kMiB);
  EXPECT_GE(on15, Scan::one_stream_from(kGB, 15, Md5Level::kAvx512));
  // A tree that is one large file and a little besides: that file alone.
  EXPECT_EQ(Scan::alone_from({45 * kMiB}, 46 * kMiB, 15, Md5Level::kAvx2), 45 * kMiB);
  // A tree whose bytes are mostly in large files: only the largest of them go alone, fewer than
  // one_stream_from() would allow, since each byte alone costs several in the lanes.
  std::vector<std::uint64_t> many;
  std::uint64_t bytes = kGB;
  for (std::uint64_t i = 0; i < 125; ++i) {
    many.push_back(4 * kMiB + i * (46 * kMiB) / 125);
    bytes += many.back();
  }
  const std::uint64_t allowed = Scan::one_stream_from(bytes, 15, Md5Level::kAvx512);
  const std::uint64_t chosen = Scan::alone_from(many, bytes, 15, Md5Level::kAvx512);
  EXPECT_GT(chosen, allowed);
  EXPECT_LT(chosen, many.back());
  // The order of the sizes given does not matter.
  std::reverse(many.begin(), many.end());
  EXPECT_EQ(Scan::alone_from(many, bytes, 15, Md5Level::kAvx512), chosen);
  EXPECT_EQ(Scan::alone_from({}, kGB, 15, Md5Level::kAvx2), kNone);
}

TEST_F(ParallelTest, PoolSizes) {
  struct Row {
    bool accel;
    std::optional<unsigned> processors;
    std::size_t size;
  } rows[] = {
      {false, 16, 4}, {false, std::nullopt, 4},
      {true, 1, 12},  {true, 2, 12},
      {true, 4, 12},  {true, 8, 24},
      {true, 16, 48}, {true, std::nullopt, 12},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ScanEngine::_pool_size_for(row.accel, row.processors), row.size)
        << row.accel << " " << row.processors.value_or(0);
  }
  ScanEngine& e = engine();
  EXPECT_EQ(e._pool_size(), 4u);
  e.set_gpu_accel(true);
  // The processors this process may use (its affinity and CPU limits), not the machine's.
  const std::size_t processors = std::max(4u, platform::usable_processors().value_or(0));
  EXPECT_EQ(e._pool_size(), processors * 3);

  // The accelerated pool really runs on more threads than the default one may, where the
  // processors this process may use allow more than the default's (its workers take turns on
  // the processors).
  for (int i = 0; i < 400; ++i) write("f" + std::to_string(i) + ".js", "x" + std::to_string(i));
  std::mutex m;
  std::set<std::thread::id> threads;
  e.scan_path_multithread(root(), true, {}, [&](std::size_t, std::size_t) {
    std::lock_guard lock(m);
    threads.insert(std::this_thread::get_id());
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  EXPECT_LE(threads.size(), e._pool_size());
  const std::size_t usable = platform::usable_processors().value_or(1);
  EXPECT_GE(threads.size(), std::min<std::size_t>(SCAN_THREADS + 1, usable));
}

TEST_F(ParallelTest, StopDuringThePoolPhase) {
  for (int i = 0; i < 300; ++i)
    write_listed("d" + std::to_string(i % 5) + "/t" + std::to_string(i) + ".exe");
  ScanEngine& e = engine();
  std::atomic<std::size_t> calls{0};
  std::vector<ThreatInfo> reported;
  std::vector<ThreatInfo> found = e.scan_path_multithread(
      root(), true, [&](const ThreatInfo& t) { reported.push_back(t); },
      [&](std::size_t current, std::size_t) {
        ++calls;
        if (current == 10) e.stop();
      });
  // Only results taken before the stop was seen come back, each one also passed to on_threat;
  // files in flight at the stop (up to one per MD5 lane of each worker) may still make their
  // progress call, queued ones make none.
  EXPECT_EQ(found, reported);
  EXPECT_LT(found.size(), 10u);
  EXPECT_GE(calls.load(), 10u);
  EXPECT_LE(calls.load(), 10u + SCAN_THREADS * md5_lane_count(md5_lanes_level()) - 1);
  EXPECT_TRUE(e.stop_requested());  // stays set until reset
}

TEST_F(ParallelTest, CallbackErrorsReachTheCallerAfterThePoolHasDrained) {
  for (int i = 0; i < 60; ++i) write_listed("d/t" + std::to_string(i) + ".exe");
  for (int i = 0; i < 60; ++i) write("c/f" + std::to_string(i) + ".js", std::to_string(i));
  ScanEngine& e = engine();
  struct Row {
    const char* name;
    bool throw_in_progress;
  } rows[] = {{"on_progress", true}, {"on_threat", false}};
  for (const Row& row : rows) {
    std::atomic<std::size_t> calls{0};
    int threats_seen = 0;
    const auto on_threat = [&](const ThreatInfo&) {
      ++threats_seen;
      if (!row.throw_in_progress) throw std::runtime_error("threat callback failed");
    };
    const auto on_progress = [&](std::size_t current, std::size_t) {
      ++calls;
      if (row.throw_in_progress && current == 3)
        throw std::runtime_error("progress callback failed");
    };
    try {
      e.scan_path_multithread(root(), true, on_threat, on_progress);
      ADD_FAILURE() << row.name << ": no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("callback failed"), std::string::npos);
      // Every queued task ran in full before the error came out.
      EXPECT_EQ(calls.load(), 120u) << row.name;
    }
    if (!row.throw_in_progress) {
      EXPECT_EQ(threats_seen, 1);
    }
  }
}

class QuickScanTest : public ParallelTest {
 protected:
  QuickScanTest() : windir_("WINDIR", (dir_ / "win").c_str()) {}
  ScopedEnv windir_;
  const std::vector<std::string> machine_tmp_ = testing::machine_temp_dirs();
};

TEST_F(QuickScanTest, KeyPaths) {
  const std::string w = dir_ / "win";
  const std::string home = dir_ / "home";
  EXPECT_EQ(engine()._quick_scan_paths(),
            (std::vector<std::string>{
                w + "/System32/drivers", w + "/System32/drivers/etc", home + "/.config/autostart",
                w + "/Temp", tmp_, w + "/System32/config/systemprofile/Desktop",
                home + "/Downloads", home + "/Desktop", home + "/.local/bin",
                home + "/.config/systemd/user", machine_tmp_[0], machine_tmp_[1]}));
  ScopedEnv no_windir("WINDIR", nullptr);
  std::vector<std::string> paths = engine()._quick_scan_paths();
  EXPECT_EQ(paths[0], "C:\\Windows/System32/drivers");
  ScopedEnv empty_windir("WINDIR", "");
  EXPECT_EQ(engine()._quick_scan_paths()[3], "Temp");

  // The XDG folders: an absolute XDG_CONFIG_HOME holds autostart and user-dirs.dirs; an entry
  // that names the home directory itself turns that folder off.
  const std::string config = dir_ / "config";
  ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  dir_.write("config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"
             "XDG_DESKTOP_DIR=\"$HOME/\"\n");
  paths = engine()._quick_scan_paths();
  EXPECT_EQ(paths[2], config + "/autostart");
  EXPECT_EQ(std::vector<std::string>(paths.begin() + 6, paths.end()),
            (std::vector<std::string>{home + "/下载", home + "/.local/bin",
                                      config + "/systemd/user", machine_tmp_[0], machine_tmp_[1]}));
}

TEST_F(QuickScanTest, ScansEachExistingKeyPathWithItsOwnProgress) {
  const std::string startup = "home/.config/autostart/";
  listed_.push_back(md5_hex("drivers threat"));
  dir_.write("win/System32/drivers/a.exe", "drivers threat");
  dir_.write("win/System32/drivers/etc/b.bat", "drivers threat");
  dir_.write(startup + "run.exe", "startup threat");
  listed_.push_back(md5_hex("startup threat"));
  const std::string script = dir_.write("tmp/x.php", kBadPhp);
  const std::string downloaded = dir_.write("home/Downloads/got.sh", std::string(kBadPhp) + "#1");
  const std::string on_desktop = dir_.write("home/Desktop/put.php", std::string(kBadPhp) + "#2");
  ScanEngine& e = engine();

  std::vector<std::pair<std::size_t, std::size_t>> progress;
  std::vector<std::string> threat_paths;
  std::vector<ThreatInfo> found =
      e.quick_scan([&](const ThreatInfo& t) { threat_paths.push_back(t.path); },
                   [&](std::size_t c, std::size_t t) { progress.emplace_back(c, t); });
  // The files below WINDIR are counted but never judged; key path 2 lies inside key path 1.
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{
                          {1, 2}, {2, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].path, dir_ / (startup + "run.exe"));
  EXPECT_EQ(found[1].path, script);
  EXPECT_EQ(found[2].path, downloaded);
  EXPECT_EQ(found[3].path, on_desktop);
  EXPECT_EQ(threat_paths,
            (std::vector<std::string>{found[0].path, found[1].path, found[2].path, found[3].path}));

  // A stop during the first key path passes over all the others.
  e.reset();
  progress.clear();
  found = e.quick_scan({}, [&](std::size_t c, std::size_t t) {
    progress.emplace_back(c, t);
    e.stop();
  });
  EXPECT_TRUE(found.empty());
  ASSERT_FALSE(progress.empty());
  for (const auto& call : progress) EXPECT_EQ(call.second, 2u);
}

// A listed program saved without an extension in Downloads, and one in ~/.local/bin.
TEST_F(QuickScanTest, FindsListedExecutablesWithoutExtensions) {
  const std::string elf = std::string(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
  listed_.push_back(md5_hex(elf + "downloaded"));
  listed_.push_back(md5_hex(elf + "installed"));
  const std::string downloaded = dir_.write("home/Downloads/payload", elf + "downloaded");
  const std::string installed = dir_.write("home/.local/bin/nc", elf + "installed");
  std::set<std::string> found;
  for (const ThreatInfo& t : engine().quick_scan()) found.insert(t.path);
  EXPECT_EQ(found, (std::set<std::string>{downloaded, installed}));
}

// The key-path callback: called on the scanning thread before each key path that will be
// walked (those that exist), numbered from 0 over them, ahead of that key path's progress.
TEST_F(QuickScanTest, TellsEachKeyPathBeforeItIsWalked) {
  const std::string w = dir_ / "win";
  const std::string home = dir_ / "home";
  dir_.write("win/System32/drivers/a.exe", "x");
  dir_.write("tmp/x.php", kBadPhp);
  dir_.write("home/Desktop/put.exe", "y");
  ScanEngine& e = engine();
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> events;
  const std::vector<ThreatInfo> found = e.quick_scan(
      {},
      [&](std::size_t c, std::size_t t) {
        events.push_back("progress " + std::to_string(c) + "/" + std::to_string(t));
      },
      [&](std::size_t i, std::size_t n, const std::string& path) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        events.push_back("path " + std::to_string(i) + "/" + std::to_string(n) + " " + path);
      });
  EXPECT_EQ(found.size(), 1u);
  // The machine's temporary folders are there, empty (tests get folders of their own).
  EXPECT_EQ(events, (std::vector<std::string>{
                        "path 0/5 " + w + "/System32/drivers", "progress 1/1", "path 1/5 " + tmp_,
                        "progress 1/1", "path 2/5 " + home + "/Desktop", "progress 1/1",
                        "path 3/5 " + machine_tmp_[0], "path 4/5 " + machine_tmp_[1]}));

  // A stop passes over the key paths after it: none of them is told.
  e.reset();
  events.clear();
  e.quick_scan({}, {}, [&](std::size_t i, std::size_t n, const std::string&) {
    events.push_back(std::to_string(i) + "/" + std::to_string(n));
    e.stop();
  });
  EXPECT_EQ(events, std::vector<std::string>{"0/5"});
}

// The user's exclusions in the three scans: nothing at or below a prefix is judged, whatever it
// holds, and the count of what was left out is the run's own.
TEST_F(QuickScanTest, ExclusionsApplyToCustomQuickAndFullScans) {
  write_listed("dev/a.exe");
  write_listed("dev/deep/b.exe");
  const std::string developer = write_listed("developer/c.exe");
  write_listed("keep/one.exe");
  const std::string kept = write_listed("keep/two.exe");
  const std::string in_tmp = dir_.write("tmp/x.php", kBadPhp);
  dir_.write("tmp/skip/y.php", std::string(kBadPhp) + "#2");
  ScanEngine& e = engine();
  e.set_exclusions(Exclusions({root() + "/dev", root() + "/keep/one.exe", tmp_ + "/skip/"}));

  std::vector<std::string> found;
  for (const ThreatInfo& t : e.scan_path_multithread(root())) found.push_back(t.path);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{developer, kept}));
  EXPECT_EQ(e.last_excluded_count(), 2u);
  // An excluded file or folder named as the scan's own path: nothing judged, no progress.
  std::size_t progress_calls = 0;
  const auto count_progress = [&](std::size_t, std::size_t) { ++progress_calls; };
  EXPECT_TRUE(e.scan_path_multithread(root() + "/keep/one.exe", false, {}, count_progress).empty());
  EXPECT_TRUE(e.scan_path_multithread(root() + "/dev", true, {}, count_progress).empty());
  EXPECT_EQ(progress_calls, 0u);
  EXPECT_EQ(e.last_excluded_count(), 1u);

  const std::vector<ThreatInfo> quick = e.quick_scan();
  ASSERT_EQ(quick.size(), 1u);
  EXPECT_EQ(quick[0].path, in_tmp);
  EXPECT_EQ(e.last_excluded_count(), 1u);

  // The full scan walks the root, which the exclusions may take as a whole.
  e.set_exclusions(Exclusions({"/"}));
  std::vector<std::string> reached;
  e.set_walk_hook([&](Stage stage, const std::string& dir, const std::string&) {
    if (stage == Stage::kReached) reached.push_back(dir);
  });
  EXPECT_TRUE(e.full_scan().empty());
  EXPECT_TRUE(reached.empty());
  EXPECT_EQ(e.last_excluded_count(), 1u);
  // New exclusions replace the old for the next scan; none leaves nothing out.
  e.set_walk_hook({});
  e.set_exclusions(Exclusions());
  EXPECT_EQ(e.scan_path_multithread(root()).size(), 5u);
  EXPECT_EQ(e.last_excluded_count(), 0u);
}

// Mounts a kernel file system for the life of the object, where the test may.
class ScopedMount {
 public:
  ScopedMount(const std::string& type, const std::string& target) : target_(target) {
    fs::create_directories(target);
    mounted_ = ::mount(type.c_str(), target.c_str(), type.c_str(), 0, nullptr) == 0;
  }
  ~ScopedMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

TEST_F(ParallelTest, FullScanWalksTheRoot) {
  ScanEngine& e = engine();
  // The root, then the file systems mounted inside the pseudo ones (/dev/shm).
  std::vector<std::string> roots{"/"};
  for (const std::string& mount : platform::mounts_inside_pseudo_fs()) {
    if (fs::exists(mount)) roots.push_back(mount);
  }
  EXPECT_EQ(e._full_scan_roots(), roots);
  std::vector<std::string> reached;
  e.set_walk_hook([&](Stage stage, const std::string& dir, const std::string&) {
    if (stage == Stage::kReached) {
      reached.push_back(dir);
      e.stop();
    }
  });
  EXPECT_TRUE(e.full_scan().empty());
  EXPECT_EQ(reached, std::vector<std::string>{"/"});
  // Stopped before it starts: not even the root is walked.
  reached.clear();
  EXPECT_TRUE(e.full_scan().empty());
  EXPECT_TRUE(reached.empty());
}

TEST_F(ParallelTest, FullScanWalkStaysOutOfPseudoFileSystems) {
  write("plain/a.exe");
  std::vector<std::unique_ptr<ScopedMount>> mounts;
  std::vector<std::string> types;
  // Only file systems nothing can be deleted from, in case an unmount fails before the scratch
  // directory is removed.
  for (const char* type : {"proc", "sysfs"}) {
    auto m = std::make_unique<ScopedMount>(type, root() + "/" + type);
    if (m->mounted()) types.push_back(type);
    mounts.push_back(std::move(m));
  }
  if (types.empty()) GTEST_SKIP() << "cannot mount kernel file systems here (needs root)";
  ScanEngine& e = engine();
  std::set<std::string> reached;
  e.set_walk_hook([&](Stage stage, const std::string& dir, const std::string&) {
    if (stage == Stage::kReached) reached.insert(dir);
  });
  EXPECT_EQ(rel(e._get_files_to_scan(root(), true, true, true)),
            std::vector<std::string>{"plain/a.exe"});
  for (const std::string& type : types) EXPECT_FALSE(reached.count(root() + "/" + type)) << type;
  EXPECT_TRUE(reached.count(root() + "/plain"));

  // Other scans do walk them.
  reached.clear();
  e.set_walk_hook([&](Stage stage, const std::string& dir, const std::string&) {
    if (stage == Stage::kReached && dir.find("/t/") != std::string::npos &&
        dir != root() + "/plain") {
      reached.insert(dir);
      e.stop();
    }
  });
  e._get_files_to_scan(root(), true, false, false);
  EXPECT_EQ(reached.size(), 1u);
  mounts.clear();
}

// The rescan index, with a clock a minute ahead so that files just written count as settled.
class RescanTest : public ParallelTest {
 protected:
  RescanTest() {
    clock_ = [] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count() +
             std::int64_t{60'000'000'000};
    };
  }

  std::set<std::string> threat_paths(const std::vector<ThreatInfo>& threats) const {
    std::vector<std::string> paths;
    for (const ThreatInfo& t : threats) paths.push_back(t.path);
    return rel_set(paths);
  }
};

TEST_F(RescanTest, AnUnchangedTreeIsJudgedWithoutReadingAndLaterSignaturesStillCatchIt) {
  const std::string exe = write("a/tool.exe", "tool content");
  write("a/page.html", "<html>clean</html>");
  write("b/run.sh", "echo clean");  // a script: recorded clean once the heuristics ran
  write("b/notes.txt", "not eligible");
  write_listed("b/known.dll");

  std::vector<ThreatInfo> first = engine().scan_path_multithread(root());
  EXPECT_EQ(threat_paths(first), std::set<std::string>{"b/known.dll"});
  EXPECT_EQ(engine().last_content_reads(), 4u);

  // The index and the cache come back from disk; a signature for the unchanged tool is new.
  listed_.push_back(md5_hex("tool content"));
  restart();
  std::size_t last = 0;
  std::size_t calls = 0;
  std::vector<ThreatInfo> again =
      engine().scan_path_multithread(root(), true, {}, [&](std::size_t current, std::size_t total) {
        ++calls;
        if (current == last + 1 && total == 4) last = current;
      });
  EXPECT_EQ(engine().last_content_reads(), 0u);
  EXPECT_EQ(calls, 4u);  // every eligible file counts, the ones settled unread too
  EXPECT_EQ(last, 4u);
  EXPECT_EQ(threat_paths(again), (std::set<std::string>{"a/tool.exe", "b/known.dll"}));
  for (const ThreatInfo& t : again) {
    if (t.path == exe) {
      EXPECT_EQ(t.md5, md5_hex("tool content"));
      EXPECT_EQ(t.source, "md5");
    }
  }
}

// Runs of settled files among changed ones: every file still gets its one progress call, in
// order, and each changed file is judged on its new content.
TEST_F(RescanTest, SettledRunsKeepOneProgressCallPerFileInOrder) {
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    paths.push_back(write("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".exe",
                          "content " + std::to_string(i)));
  }
  engine().scan_path_multithread(root());
  std::set<std::string> changed;
  for (int i = 0; i < 300; i += 37) {
    std::ofstream(paths[i], std::ios::binary | std::ios::trunc) << "changed " << i;
    listed_.push_back(md5_hex("changed " + std::to_string(i)));
    changed.insert(rel({paths[i]})[0]);
  }
  for (bool accel : {false, true}) {
    restart();
    engine().set_gpu_accel(accel);
    std::size_t last = 0;
    bool in_order = true;
    std::vector<ThreatInfo> found = engine().scan_path_multithread(
        root(), true, {}, [&](std::size_t current, std::size_t total) {
          in_order = in_order && current == last + 1 && total == paths.size();
          last = current;
        });
    EXPECT_TRUE(in_order) << accel;
    EXPECT_EQ(last, paths.size()) << accel;
    EXPECT_EQ(threat_paths(found), changed) << accel;
    // The changed files are read once, by the first of the two scans; the second finds their
    // new records.
    EXPECT_EQ(engine().last_content_reads(), accel ? 0u : changed.size()) << accel;
  }
}

TEST_F(RescanTest, ChangedFilesAreReadAgain) {
  const std::string exe = write("a/tool.exe", "version one");
  const std::string script = write("a/run.php", "<?php echo 1; ?>");
  write("a/other.exe", "other");
  engine().scan_path_multithread(root());
  ASSERT_EQ(engine().last_content_reads(), 3u);

  // Same sizes, new content: only the times tell; the new content of each is a threat.
  std::ofstream(exe, std::ios::binary | std::ios::trunc) << "version two";
  std::ofstream(script, std::ios::binary | std::ios::trunc) << kBadPhp;
  listed_.push_back(md5_hex("version two"));
  restart();
  std::vector<ThreatInfo> found = engine().scan_path_multithread(root());
  EXPECT_EQ(engine().last_content_reads(), 2u);
  EXPECT_EQ(threat_paths(found), (std::set<std::string>{"a/tool.exe", "a/run.php"}));
}

TEST_F(RescanTest, AScriptWithoutACleanRecordIsReadForTheHeuristicsEveryTime) {
  write("a/bad.php", kBadPhp);
  for (int round = 0; round < 2; ++round) {
    std::vector<ThreatInfo> found = engine().scan_path_multithread(root());
    ASSERT_EQ(found.size(), 1u) << round;
    EXPECT_EQ(found[0].source, "heuristic");
    EXPECT_EQ(engine().last_content_reads(), 1u) << round;
  }
}

// Files whose names say nothing: their first bytes decide, a script is judged as its
// interpreter's type, and the rescan index keeps what the bytes showed, so that a rescan of the
// unchanged tree opens only the script that no clean record covers.
TEST_F(RescanTest, FilesWhoseNamesSayNothingAreJudgedByTheirFirstBytes) {
  const std::string elf = std::string(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
  const auto write_listed_bytes = [&](const std::string& rel, const std::string& content) {
    listed_.push_back(md5_hex(content));
    return write(rel, content);
  };
  write_listed_bytes("dl/payload", elf + "payload");
  write_listed_bytes("dl/libx.so.6", elf + "library");
  write_listed_bytes("dl/photo.jpg", elf + "photo");  // a name that is never judged
  write_listed_bytes("dl/a.zip", std::string("PK\x03\x04", 4) + "by name");
  write_listed_bytes("dl/blob", std::string("PK\x03\x04", 4) + "by content");
  const std::string script = write("dl/run-me", std::string("#!/bin/sh\n") + kBadPhp);
  write("dl/run-py", "#!/usr/bin/env python3\nprint(1)\n");
  write("dl/notes", "plain notes");
  const std::set<std::string> threats{"dl/a.zip", "dl/blob", "dl/libx.so.6", "dl/payload",
                                      "dl/run-me"};

  EXPECT_EQ(rel_set(enumerate(root())),
            (std::set<std::string>{"dl/a.zip", "dl/blob", "dl/libx.so.6", "dl/payload", "dl/run-me",
                                   "dl/run-py"}));
  std::size_t calls = 0;
  std::vector<ThreatInfo> first =
      engine().scan_path_multithread(root(), true, {}, [&](std::size_t, std::size_t) { ++calls; });
  EXPECT_EQ(threat_paths(first), threats);
  EXPECT_EQ(calls, 7u);  // the candidates count, "notes" among them, which is only looked at
  EXPECT_EQ(engine().last_content_reads(), 6u);
  for (const ThreatInfo& t : first) {
    if (t.path == script) {
      EXPECT_EQ(t.source, "heuristic");
    }
  }

  restart();
  std::vector<ThreatInfo> again = engine().scan_path_multithread(root());
  EXPECT_EQ(threat_paths(again), threats);
  EXPECT_EQ(engine().last_content_reads(), 1u);  // run-me, for the heuristics
  // The walk's status settles the unchanged candidates that are clean or not to be judged, so
  // that they are never opened.
  const FileVerdict verdict(engine().detector(), engine().caches());
  for (const char* name : {"notes", "run-py"}) {
    const auto st = platform::file_status(root() + "/dl/" + name, false);
    ASSERT_TRUE(st) << name;
    EXPECT_TRUE(verdict.settled_clean(*st, name)) << name;
  }

  // A changed candidate is looked at again: its new first bytes decide.
  write("dl/notes", "#!/bin/bash\n" + std::string(kBadPhp));
  write("dl/payload", "no longer an executable");
  again = engine().scan_path_multithread(root());
  EXPECT_EQ(threat_paths(again), (std::set<std::string>{"dl/a.zip", "dl/blob", "dl/libx.so.6",
                                                        "dl/notes", "dl/run-me"}));
}

// Desktop entries in autostart folders go to the heuristics, which read what they run.
TEST_F(ParallelTest, AutostartDesktopEntriesAreJudgedByTheirCommands) {
  const std::string bad = std::string("Exec=sh -c '") + kBadPhp + "'\n";
  const std::string evil = write("home/.config/autostart/evil.desktop", "[Desktop Entry]\n" + bad);
  write("home/.config/autostart/fine.desktop",
        std::string("[Desktop Entry]\nComment=") + kBadPhp + "\nExec=/usr/bin/true\n");
  write("share/applications/evil.desktop", "[Desktop Entry]\n#2\n" + bad);
  const std::vector<ThreatInfo> found = engine().scan_path_multithread(root());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, evil);
  EXPECT_EQ(found[0].source, "heuristic");
  EXPECT_EQ(engine().scan_path_multithread(evil, false).size(), 1u);
}

// A tree out of the page cache: once a read waits for the device, the workers take the files in
// runs ordered by their places on the device. Each scan starts with an empty cache and index and
// must find what a scan of the same tree from the page cache finds, with the same digests (the
// order of the threats is that in which the workers finish, in both).
TEST_F(ParallelTest, ReadsInTheDevicesOrderFindWhatACachedScanFinds) {
  std::vector<std::string> paths;
  for (int i = 0; i < 900; ++i) {
    const std::string name = "d" + std::to_string(i % 9) + "/f" + std::to_string(i);
    if (i % 40 == 0) {
      paths.push_back(write_listed(name + ".dll"));
    } else if (i % 97 == 0) {
      paths.push_back(write(name + ".php", kBadPhp));
    } else {
      paths.push_back(write(name + ".exe", std::string(500 + (i * 7919) % 300000, 'a' + i % 26)));
    }
  }
  const auto fresh = [&] {
    restart();
    for (const fs::directory_entry& e : fs::directory_iterator(tmp_)) fs::remove_all(e.path());
  };
  const auto evict = [&] {
    for (const std::string& path : paths) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << path;
      ::fdatasync(fd);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
  };
  using Found = std::vector<std::tuple<std::string, std::string, std::string>>;
  const auto found = [&](const std::vector<ThreatInfo>& threats) {
    Found out;
    for (const ThreatInfo& t : threats) out.emplace_back(t.path, t.md5, t.source);
    std::sort(out.begin(), out.end());
    return out;
  };
  const bool places = platform::file_place(paths[1]).has_value();
  for (bool accel : {false, true}) {
    fresh();
    engine().set_gpu_accel(accel);
    evict();
    const Found cold = found(engine().scan_path_multithread(root()));
    const std::size_t placed = engine().last_placed_reads();
    fresh();
    engine().set_gpu_accel(accel);
    const Found warm = found(engine().scan_path_multithread(root()));
    EXPECT_EQ(engine().last_placed_reads(), 0u) << accel;  // nothing waited: the walk's order
    ASSERT_EQ(cold.size(), 23u + 9u) << accel;
    EXPECT_EQ(cold, warm) << accel;
    if (places && platform::reads_tell_waits()) {
      EXPECT_GT(placed, 0u) << accel;
    }
  }
}

// Files of many sizes around the block and piece boundaries, all listed: every one is found
// with the digest of its whole content, however the lanes interleaved them.
TEST_F(ParallelTest, DigestsFromTheLanesEqualOneStreamDigests) {
  std::map<std::string, std::string> expected;  // relative path -> digest
  std::size_t n = 0;
  for (std::size_t base :
       {std::size_t{64}, NORMAL_BUFFER_SIZE, 2 * NORMAL_BUFFER_SIZE, 5 * NORMAL_BUFFER_SIZE + 3}) {
    for (int delta : {-64, -9, -1, 0, 1, 55, 56, 63, 65}) {
      const std::size_t size = base + static_cast<std::size_t>(delta + 64) - 64;
      std::string content(size, '\0');
      for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + n) % 251);
      const std::string rel = "d" + std::to_string(n % 3) + "/f" + std::to_string(n) + ".exe";
      listed_.push_back(md5_hex(content));
      write(rel, content);
      expected[rel] = md5_hex(content);
      ++n;
    }
  }
  // Large files, which the workers take first (and with the option hash the largest alone),
  // around the sizes where that changes.
  for (std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) - 1,
                           (std::size_t{4} << 20) + 1001, std::size_t{4} << 20}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + n) % 253);
    const std::string rel = "large/f" + std::to_string(n) + ".dll";
    listed_.push_back(md5_hex(content));
    write(rel, content);
    expected[rel] = md5_hex(content);
    ++n;
  }
  listed_.push_back(md5_hex(""));
  write("empty.exe", "");
  expected["empty.exe"] = md5_hex("");

  for (bool accel : {false, true}) {
    restart();
    engine().set_gpu_accel(accel);
    std::map<std::string, std::string> found;
    for (const ThreatInfo& t : engine().scan_path_multithread(root())) {
      found[rel({t.path})[0]] = t.md5;
    }
    EXPECT_EQ(found, expected) << "accel " << accel;
  }
}

// A stop while files of many pieces are in the lanes: the scan ends, and no digest it reports
// or records is of part of a file (the next scan finds every file with its whole digest).
TEST_F(RescanTest, StopWhileTheLanesAreFullRecordsNoPartialDigest) {
  const std::string big(64 * NORMAL_BUFFER_SIZE, 'x');
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 120; ++i) {
    const std::string content = std::to_string(i) + big;
    const std::string rel = "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".exe";
    listed_.push_back(md5_hex(content));
    write(rel, content);
    expected[rel] = md5_hex(content);
  }
  ScanEngine& e = engine();
  std::vector<ThreatInfo> found =
      e.scan_path_multithread(root(), true, {}, [&](std::size_t current, std::size_t) {
        if (current == 2) e.stop();
      });
  EXPECT_LT(found.size(), 2u);
  EXPECT_LT(e.last_content_reads(), expected.size());
  for (const ThreatInfo& t : found) EXPECT_EQ(t.md5, expected[rel({t.path})[0]]);

  e.reset();
  std::map<std::string, std::string> all;
  for (const ThreatInfo& t : e.scan_path_multithread(root())) all[rel({t.path})[0]] = t.md5;
  EXPECT_EQ(all, expected);
}

// Scripts of every size class in the lanes at once (more of them than a worker has head
// buffers): each one's first MiB is analysed, bytes past it are not, and only the clean ones
// that were analysed are recorded clean.
TEST_F(ParallelTest, ScriptsInTheLanesAreAnalysedOnTheirFirstMebibyte) {
  const std::string filler(kHeuristicReadLimit + 100, '#');
  std::set<std::string> bad;
  std::size_t clean_analysed = 0;
  for (int i = 0; i < 48; ++i) {
    const bool malicious = i % 2 == 0;
    std::string content;
    switch ((i / 2) % 4) {
      case 0:  // fits one piece
        content = malicious ? kBadPhp : "<?php echo 1; ?>";
        break;
      case 1:  // several pieces
        content =
            (malicious ? std::string(kBadPhp) : "<?php ") + std::string(3 * kLaneReadSize, ' ');
        break;
      case 2:  // past the analysed part, the pattern at the start
        content = (malicious ? std::string(kBadPhp) : "<?php ") + filler;
        break;
      default:  // the pattern only past the analysed part: not found
        content = "<?php " + filler + (malicious ? kBadPhp : "");
        break;
    }
    content += "// " + std::to_string(i);  // every file's own digest
    const std::string rel = "s" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".php";
    write(rel, content);
    if (malicious && (i / 2) % 4 != 3) {
      bad.insert(rel);
    } else {
      ++clean_analysed;
    }
  }
  std::set<std::string> found;
  for (const ThreatInfo& t : engine().scan_path_multithread(root())) {
    EXPECT_EQ(t.source, "heuristic") << t.path;
    found.insert(rel({t.path})[0]);
  }
  EXPECT_EQ(found, bad);
  EXPECT_EQ(engine().whitelist().size(), clean_analysed);
}

}  // namespace
}  // namespace ardyx
