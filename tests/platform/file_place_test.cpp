#include "platform/file_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace ardyx::platform {
namespace {

using ardyx::testing::TempDir;

// Writes `bytes` bytes and makes the file system give them blocks, as a file written some time
// ago has them.
std::string write_synced(TempDir& dir, const std::string& name, std::size_t bytes) {
  const std::string path = dir.write(name, std::string(bytes, 'x'));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::fsync(fd), 0);
  ::close(fd);
  return path;
}

// File systems that map a file's data to places on their device.
bool maps_blocks(const std::string& dir) {
  struct statfs info {};
  if (::statfs(dir.c_str(), &info) != 0) return false;
  constexpr long kExt4 = 0xEF53;
  constexpr long kXfs = 0x58465342;
  constexpr long kBtrfs = 0x9123683E;
  return info.f_type == kExt4 || info.f_type == kXfs || info.f_type == kBtrfs;
}

TEST(FilePlace, WrittenFilesHaveDistinctStablePlacesWhereTheFileSystemMapsThem) {
  TempDir dir;
  const std::string one = write_synced(dir, "one.bin", 256 * 1024);
  const std::string two = write_synced(dir, "two.bin", 256 * 1024);
  if (!maps_blocks(dir.path())) {
    // tmpfs and the like keep no places: no value, never a made-up one.
    EXPECT_EQ(file_place(one), std::nullopt);
    GTEST_SKIP() << "the scratch directory's file system maps no blocks";
  }
  const std::optional<std::uint64_t> first = file_place(one);
  const std::optional<std::uint64_t> second = file_place(two);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);  // two files' data never starts at the same place
  EXPECT_EQ(file_place(one), first);
}

TEST(FilePlace, NoValueWhereThereIsNoDataOrNoFile) {
  TempDir dir;
  const std::string empty = dir.write("empty.bin", "");
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path :
       {empty, fifo, dir.path(), dir.path() + "/missing", std::string("/proc/self/status")}) {
    EXPECT_EQ(file_place(path), std::nullopt) << path;  // a FIFO without a writer must not hang
  }
}

}  // namespace
}  // namespace ardyx::platform
