// The random-access reader: reads at any offset of a file another writer made, refuses what a
// scan must not read (a link in the last component, a FIFO, a directory) without waiting, and
// temporary files that leave no name behind.
#include "platform/random_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::TempDir;

TEST(RandomFileTest, ReadsAtAnyOffsetAndKnowsTheFile) {
  TempDir dir;
  const std::string path = dir.write("data.bin", "0123456789abcdef");
  platform::RandomFile file(path);
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(file.size(), 16u);
  EXPECT_EQ(file.identity(), platform::file_identity(path).value());
  unsigned char buffer[8] = {};
  // Only bytes 10 to 15 exist from this offset, so a request for 8 comes back as a short count of
  // 6.
  EXPECT_EQ(file.read_at(10, buffer, 8), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "abcdef");
  EXPECT_EQ(file.read_at(3, buffer, 2), 2);
  // The buffer is reused, and bytes of the earlier read may follow these two, so the comparison is
  // cut to the count returned.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "34");
  // A read that starts exactly at the size, or far past it as in the next check, answers 0 bytes.
  EXPECT_EQ(file.read_at(16, buffer, 8), 0);
  EXPECT_EQ(file.read_at(1u << 30, buffer, 8), 0);
}

TEST(RandomFileTest, RefusesLinksFifosAndFoldersWithoutWaiting) {
  TempDir dir;
  // The link's target exists and is a regular file, so the refusal expected below must come from
  // the link itself.
  const std::string target = dir.write("real.zip", "PK\x03\x04");
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link.zip").c_str()), 0);
  // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would hang the
  // test instead of failing an expectation.
  ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.zip");
  struct Case {
    const char* name;
    platform::FileError error;
  };
  for (const Case& c : {Case{"link.zip", platform::FileError::kLoop},
                        Case{"fifo.zip", platform::FileError::kNotRegular},
                        Case{"folder.zip", platform::FileError::kNotRegular},
                        Case{"missing.zip", platform::FileError::kNotFound}}) {
    platform::RandomFile file(dir / c.name);
    EXPECT_FALSE(file.is_open()) << c.name;
    EXPECT_EQ(file.error(), c.error) << c.name;
  }
}

TEST(RandomFileTest, TemporaryFileHoldsWhatIsWrittenAndLeavesNoName) {
  TempDir dir;
  std::optional<platform::RandomFile> file = platform::RandomFile::temporary(dir.path());
  ASSERT_TRUE(file);
  const std::string part(100000, 'x');
  ASSERT_TRUE(file->append(reinterpret_cast<const unsigned char*>(part.data()), part.size()));
  // The length 4 leaves out the literal's terminating zero, which gives 100000 + 4 bytes in all.
  ASSERT_TRUE(file->append(reinterpret_cast<const unsigned char*>("tail"), 4));
  EXPECT_EQ(file->size(), 100004u);
  unsigned char buffer[6] = {};
  // The read straddles the two appends: offsets 99998 and 99999 are the last of the x's, and the
  // next four are the tail.
  EXPECT_EQ(file->read_at(99998, buffer, 6), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "xxtail");
  // The file is still open here, so its name must be gone while it is in use, not just after it is
  // closed.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_FALSE(platform::RandomFile::temporary(dir / "no such folder"));
}

}  // namespace
}  // namespace ardyx
