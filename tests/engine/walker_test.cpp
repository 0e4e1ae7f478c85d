#include "engine/walker.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/scan_engine.h"
#include "support/md5.h"
#include "support/permission_bound.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

namespace fs = std::filesystem;
using ardyx::testing::ScopedEnv;
using ardyx::testing::TempDir;

std::vector<std::string> paths_of(const WalkResult& result) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < result.files.size(); ++i) out.push_back(result.files.path(i));
  return out;
}

// A tree of a few hundred directories, several levels deep, with eligible and other files,
// links and pruned names, made the same way for every seed.
std::string make_tree(const TempDir& dir, unsigned seed) {
  // The standard fixes the output of mt19937, and plain remainders are used instead of a library
  // distribution, so a seed gives the same choices on every platform.
  std::mt19937 random(seed);
  const std::string root = dir / "tree";
  std::vector<std::string> dirs{root};
  fs::create_directories(root);
  for (int i = 0; i < 300; ++i) {
    // This must be a copy: the push_back below may reallocate dirs and leave a reference dangling.
    // The file loop can hold a reference because dirs no longer grows there.
    const std::string parent = dirs[random() % dirs.size()];
    const std::string name = (i % 50 == 7) ? "$Recycle.Bin" : "d" + std::to_string(i);
    const std::string sub = parent + "/" + name;
    // The d names are unique, but $Recycle.Bin comes up six times (i = 7, 57, ... 257) and may
    // fall under the same parent twice.
    if (fs::exists(sub)) continue;
    fs::create_directory(sub);
    dirs.push_back(sub);
  }
  for (int i = 0; i < 1500; ++i) {
    const std::string& parent = dirs[random() % dirs.size()];
    // The test for 5 comes first, so i = 15 gives .txt, not .PHP. The 1500 files split into 300
    // .txt, 400 .PHP and 800 .exe.
    const char* ext = (i % 5 == 0) ? ".txt" : (i % 3 == 0 ? ".PHP" : ".exe");
    // The name is cut down to its part below the temporary directory: with /tmp/x as that
    // directory, /tmp/x/tree/d0 becomes tree/d0.
    dir.write(parent.substr(dir.path().size() + 1) + "/f" + std::to_string(i) + ext, "x");
  }
  fs::create_symlink(dirs[1], root + "/dirlink");
  fs::create_symlink(dirs[2] + "/missing.exe", root + "/dangling.exe");
  return root;
}

// A walk with default options is the reference. Each thread count is tried five times because
// scheduling differs from run to run, and the vectors must match element by element.
TEST(Walker, ParallelWalkKeepsTheOrderOfOneThread) {
  TempDir dir;
  const std::string root = make_tree(dir, 7);
  WalkOptions one;
  const std::vector<std::string> expected = paths_of(walk_files(root, one));
  // Guards against a walk that finds little or nothing, for which the comparisons below would
  // prove nothing.
  ASSERT_GT(expected.size(), 800u);
  for (std::size_t threads : {2u, 8u, 32u}) {
    WalkOptions many;
    many.threads = threads;
    for (int round = 0; round < 5; ++round) {
      EXPECT_EQ(paths_of(walk_files(root, many)), expected) << threads << " threads";
    }
  }
  // What the walk learnt is kept beside each path.
  WalkResult result = walk_files(root, one);
  for (std::size_t i = 0; i < result.files.size(); ++i) {
    // Each file written holds the single byte x, and none was made as a link, so a different size
    // or a link mark would be wrong for any of them.
    EXPECT_EQ(result.files[i].size, 1u);
    EXPECT_FALSE(result.files[i].via_link());
  }
}

TEST(Walker, EachRecordKeepsItsDirectoryAndWhetherALinkLedToIt) {
  TempDir dir;
  const std::string root = dir.path();
  dir.write("a.exe", "abc");
  dir.write("sub/b.exe", "defgh");
  fs::create_symlink(root + "/a.exe", root + "/sub/link.exe");
  dir.write("sub/deeper/c.exe", "");
  for (std::size_t threads : {1u, 8u}) {
    WalkOptions options;
    options.threads = threads;
    const WalkResult result = walk_files(root, options);
    std::map<std::string, std::pair<std::uint32_t, bool>> seen;
    for (std::size_t i = 0; i < result.files.size(); ++i) {
      seen[result.files.path(i)] = {result.files[i].size, result.files[i].via_link()};
    }
    // The sizes differ so that a record attached to the wrong path shows up. The link reports 3,
    // the size of its target, and the empty file is still listed.
    const std::map<std::string, std::pair<std::uint32_t, bool>> want = {
        {root + "/a.exe", {3, false}},
        {root + "/sub/b.exe", {5, false}},
        {root + "/sub/link.exe", {3, true}},
        {root + "/sub/deeper/c.exe", {0, false}},
    };
    EXPECT_EQ(seen, want) << threads << " threads";
  }
}

// The caller's test sees each gathered file's status, a link followed, with the identity an open
// would find; what it accepts is marked, in the recursive walk and in a listing alike.
TEST(Walker, TheSettledTestSeesEachFilesIdentityAndMarksWhatItAccepts) {
  TempDir dir;
  const std::string root = dir.path();
  dir.write("keep.exe", "abc");
  dir.write("sub/take.exe", "defgh");
  dir.write("sub/keep.dll", "ij");
  fs::create_symlink(root + "/keep.exe", root + "/sub/take-link.exe");
  for (bool recursive : {true, false}) {
    for (std::size_t threads : {1u, 8u}) {
      // Atomic, since the walk may call the test from several threads at once.
      std::atomic<int> asked{0};
      std::atomic<int> wrong{0};
      WalkOptions options;
      options.recursive = recursive;
      options.threads = threads;
      options.settled = [&](const platform::FileStatus& st, std::string_view name) {
        asked.fetch_add(1);
        const std::optional<platform::FileIdentity> id = platform::identity_of(st);
        // The callback receives only a bare name, so the path is rebuilt here; keep.exe is the one
        // file that lies directly in the root.
        const std::string path =
            (name == "keep.exe" ? root : root + "/sub") + "/" + std::string(name);
        if (!id || id != platform::file_identity(path)) wrong.fetch_add(1);
        return name.substr(0, 4) == "take";
      };
      const WalkResult result = walk_files(recursive ? root : root + "/sub", options);
      std::map<std::string, bool> seen;
      for (std::size_t i = 0; i < result.files.size(); ++i) {
        seen[result.files.path(i)] = result.files[i].settled();
      }
      std::map<std::string, bool> want = {{root + "/sub/take.exe", true},
                                          {root + "/sub/keep.dll", false},
                                          {root + "/sub/take-link.exe", true}};
      if (recursive) want[root + "/keep.exe"] = false;
      EXPECT_EQ(seen, want) << recursive << " " << threads;
      // One call per gathered file: four in the recursive walk, three when only sub is listed.
      EXPECT_EQ(asked.load(), static_cast<int>(want.size()));
      EXPECT_EQ(wrong.load(), 0);
    }
  }
}

// Excluded folders are not entered and excluded files not gathered, on any number of threads:
// the walk is the full one less what lies at or below a prefix, whole components only, and each
// folder or file left out counts once.
TEST(Walker, ExclusionsLeaveOutWhatLiesAtOrBelowAPrefix) {
  TempDir dir;
  const std::string root = make_tree(dir, 11);
  // A folder that holds files, and beside it one whose name it is a prefix of, as text.
  std::string folder;
  for (const std::string& p : paths_of(walk_files(root, WalkOptions{}))) {
    folder = p.substr(0, p.rfind('/'));
    if (folder != root) break;
  }
  ASSERT_NE(folder, root);
  dir.write(folder.substr(dir.path().size() + 1) + "x/near.exe", "x");
  const std::vector<std::string> all = paths_of(walk_files(root, WalkOptions{}));
  const std::string file = all.back();
  // Spelled as a user might: a trailing separator, a "." and a ".." on the way.
  const Exclusions exclusions({folder + "/", root + "/./d0/../" + file.substr(root.size() + 1)},
                              false);
  std::vector<std::string> expected;
  for (const std::string& p : all) {
    if (p != file && p.rfind(folder + "/", 0) != 0) expected.push_back(p);
  }
  ASSERT_LT(expected.size() + 1, all.size());  // the folder held files
  ASSERT_EQ(file.rfind(folder + "/", 0), std::string::npos);
  for (std::size_t threads : {1u, 8u}) {
    WalkOptions options;
    options.threads = threads;
    options.exclusions = &exclusions;
    const WalkResult result = walk_files(root, options);
    EXPECT_EQ(paths_of(result), expected) << threads << " threads";
    EXPECT_EQ(result.excluded, 2u) << threads << " threads";
  }
  // The walk's own path, a folder or a file, and a listing without recursion.
  WalkOptions options;
  options.exclusions = &exclusions;
  for (const std::string& own : {folder, file}) {
    const WalkResult result = walk_files(own, options);
    EXPECT_EQ(result.files.size(), 0u) << own;
    EXPECT_EQ(result.excluded, 1u) << own;
  }
  options.recursive = false;
  const std::string file_dir = file.substr(0, file.rfind('/'));
  const WalkResult listing = walk_files(file_dir, options);
  EXPECT_EQ(listing.excluded, 1u);
  for (std::size_t i = 0; i < listing.files.size(); ++i) EXPECT_NE(listing.files.path(i), file);
}

TEST(Walker, AStopGivesAPrefixOfTheWalk) {
  TempDir dir;
  const std::string root = make_tree(dir, 11);
  const std::vector<std::string> full = paths_of(walk_files(root, WalkOptions{}));
  // At least one of the 20 delays, 0 to 3800 microseconds, must cut the walk short; if every walk
  // finished, the prefix check would hold trivially.
  bool some_cut = false;
  for (int delay_us = 0; delay_us < 4000; delay_us += 200) {
    std::atomic<bool> stop{false};
    WalkOptions options;
    options.threads = 8;
    options.stop = &stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      stop = true;
    });
    const std::vector<std::string> got = paths_of(walk_files(root, options));
    // The thread refers to stop, which lives for one round only, so it is joined before anything
    // can leave the loop body.
    stopper.join();
    // Has to be fatal: std::equal below reads as many elements of full as got holds.
    ASSERT_LE(got.size(), full.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin())) << delay_us << " us";
    some_cut = some_cut || got.size() < full.size();
  }
  EXPECT_TRUE(some_cut);
}

// Creates `depth` nested directories of `width`-character names below `base` without ever
// naming the whole path, which may be longer than the system takes; returns the path text.
std::string make_deep(const std::string& base, int depth, int width, const std::string& file,
                      const std::string& content = "x") {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  std::string path = base;
  const std::string name(static_cast<std::size_t>(width), 'd');
  for (int i = 0; i < depth; ++i) {
    ::mkdirat(fd, name.c_str(), 0700);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    path += "/" + name;
  }
  const int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT, 0600);
  (void)!::write(out, content.data(), content.size());
  ::close(out);
  ::close(fd);
  return path + "/" + file;
}

// Removes what make_deep made, again without naming the whole path.
void remove_deep(const std::string& base, int depth, int width, const std::string& file) {
  const std::string name(static_cast<std::size_t>(width), 'd');
  // Every level stays open, depth + 1 descriptors in all, because each directory is later removed
  // by name through its parent.
  std::vector<int> fds{::open(base.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 0; i < depth; ++i)
    fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
  ::unlinkat(fds.back(), file.c_str(), 0);
  // Deepest first, since a directory must be empty to be removed. With depth 2, the name goes from
  // fds[1], then from fds[0].
  for (int i = depth; i > 0; --i) {
    ::close(fds[static_cast<std::size_t>(i)]);
    ::unlinkat(fds[static_cast<std::size_t>(i) - 1], name.c_str(), AT_REMOVEDIR);
  }
  ::close(fds[0]);
}

// A walk holds a folder open per walk thread, not per folder still to be walked: a wide tree of
// deep chains, walked by many threads under a tight limit on open files, is walked whole.
TEST(Walker, AWideDeepWalkStaysWithinAFewOpenFiles) {
  TempDir dir;
  const std::string tree = dir / "t";
  fs::create_directory(tree);
  constexpr int kChains = 16;
  constexpr int kDepth = 1400;  // names of 3 bytes: paths of some 5,600 bytes
  for (int i = 0; i < kChains; ++i) {
    fs::create_directory(tree + "/c" + std::to_string(i));
    make_deep(tree + "/c" + std::to_string(i), kDepth, 3, "end.exe");
  }
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = 64;  // a few dozen more than the test program holds open already
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  WalkOptions options;
  options.threads = 16;
  const WalkResult result = walk_files(tree, options);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(result.files.size(), static_cast<std::size_t>(kChains));
  EXPECT_EQ(result.unreadable, 0u);
  for (int i = 0; i < kChains; ++i)
    remove_deep(tree + "/c" + std::to_string(i), kDepth, 3, "end.exe");
}

TEST(ScanUnreadable, CountsFilesPassedOverUnread) {
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  ::testing::internal::CaptureStdout();
  VirusDB db(dir / "none.txt");
  ::testing::internal::GetCapturedStdout();
  ScanEngine engine(db, dir / "safe_cache.pkl");
  const std::string tree = dir / "t";
  dir.write("t/a.exe", "a");
  dir.write("t/sub/b.exe", "b");
  EXPECT_TRUE(engine.scan_path_multithread(tree).empty());
  EXPECT_EQ(engine.last_unreadable_count(), 0u);

  // A file gone between the walk and its verdict.
  engine.set_walk_hook([&](WalkStage stage, const std::string& d, const std::string&) {
    if (stage == WalkStage::kReached && d == tree + "/sub") fs::remove(tree + "/a.exe");
  });
  engine.scan_path_multithread(tree);
  engine.set_walk_hook(nullptr);
  EXPECT_EQ(engine.last_unreadable_count(), 1u);

  // A file whose path is longer than the system takes in one call is opened and read all the
  // same, though only its directory's descriptor reaches it in one step.
  const int width = 100;
  const int depth = static_cast<int>((PATH_MAX - 10 - tree.size()) / (width + 1));
  const std::string long_name = std::string(120, 'f') + ".exe";
  const std::string deep = make_deep(tree, depth, width, long_name);
  EXPECT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
  engine.scan_path_multithread(tree);
  EXPECT_EQ(engine.last_unreadable_count(), 0u);
  remove_deep(tree, depth, width, long_name);

  // A file closed to the scan, as root too.
  const std::string locked = dir.write("t/locked.php", "x");
  ::chmod(locked.c_str(), 0);
  EXPECT_TRUE(ardyx::testing::run_bound_by_permissions([&] {
    engine.scan_path_multithread(tree);
    EXPECT_EQ(engine.last_unreadable_count(), 1u);
  }));
}

// Trees deeper and paths longer than the system takes in one call: every listed file in them is
// reported, and nothing is counted unreadable.
TEST(Walker, DepthAndPathLengthDoNotHideFiles) {
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  const std::string content = "listed at the bottom";
  dir.write("list.txt", ardyx::testing::md5_hex(content) + "\n");
  ::testing::internal::CaptureStdout();
  VirusDB db(dir / "list.txt");
  ::testing::internal::GetCapturedStdout();
  ScanEngine engine(db, dir / "safe_cache.pkl");
  const std::string tree = dir / "t";
  fs::create_directory(tree);
  struct Row {
    int depth;
    int width;  // of each folder's name
  } rows[] = {
      {3000, 1},  // depth well past 2,040: a path of some 6,000 bytes
      {60, 200},  // a path of some 12,000 bytes in long names
  };
  for (const Row& row : rows) {
    const std::string name = "bottom.exe";
    const std::string deep = make_deep(tree, row.depth, row.width, name, content);
    ASSERT_GT(deep.size(), 5000u);
    for (bool accel : {false, true}) {
      engine.set_gpu_accel(accel);
      const std::vector<ThreatInfo> found = engine.scan_path_multithread(tree);
      ASSERT_EQ(found.size(), 1u) << row.depth << " x " << row.width;
      EXPECT_EQ(found[0].path, deep);
      EXPECT_EQ(found[0].source, "md5");
      EXPECT_EQ(engine.last_unreadable_count(), 0u);
    }
    // The file alone, named by its whole path, as a custom scan of it.
    EXPECT_EQ(engine.scan_path_multithread(deep, false).size(), 1u);
    EXPECT_TRUE(engine.scan_file(deep).has_value());
    remove_deep(tree, row.depth, row.width, name);
  }
}

}  // namespace
}  // namespace ardyx
