// The walk's count of what it could not look at, on every system: a folder that cannot be
// listed is counted, never passed over in silence.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/walker.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::fs_path;
using ardyx::testing::join;
using ardyx::testing::TempDir;

std::set<std::string> paths_of(const WalkResult& result) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < result.files.size(); ++i) out.insert(result.files.path(i));
  return out;
}

TEST(WalkCount, AFolderThatCannotBeListedIsCountedAndTheWalkGoesOn) {
  TempDir dir;
  const std::string root = join(dir.path(), "t");
  for (const char* name : {"t/a/1.exe", "t/b/2.exe", "t/b/inner/3.exe", "t/c/4.exe"}) {
    dir.write(name, "x");
  }
  const std::string b = join(root, "b");
  const std::string away = join(dir.path(), "away");
  WalkOptions options;
  // After the root was listed, its folder b is replaced by a file: b cannot be listed.
  options.observer = [&](WalkStage stage, const std::string& d, const std::string&) {
    if (stage == WalkStage::kBeforeFileListing && d == root) {
      std::filesystem::rename(fs_path(b), fs_path(away));
      std::ofstream(fs_path(b)) << "not a folder";
    }
  };
  const WalkResult result = walk_files(root, options);
  EXPECT_EQ(paths_of(result),
            (std::set<std::string>{join(root, "a/1.exe"), join(root, "c/4.exe")}));
  EXPECT_EQ(result.unreadable, 1u);
  std::filesystem::remove(fs_path(b));
  std::filesystem::rename(fs_path(away), fs_path(b));
  // The walk of a path that names nothing gives nothing, and counts nothing.
  const WalkResult none = walk_files(join(root, "missing"), WalkOptions{});
  EXPECT_EQ(none.files.size(), 0u);
  EXPECT_EQ(none.unreadable, 0u);
  // A walk of b itself, now that it is whole again, gathers it all.
  EXPECT_EQ(walk_files(b, WalkOptions{}).files.size(), 2u);
}

}  // namespace
}  // namespace ardyx
