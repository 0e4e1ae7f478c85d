#include "platform/dir_list.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/file_read.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace ardyx::platform {
namespace {

namespace fs = std::filesystem;
using ardyx::testing::TempDir;

TEST(DirReader, ListsOnceAndAnswersForTheDirectoryItOpened) {
  TempDir dir;
  dir.write("d/file.exe", "12345");
  fs::create_directory(dir / "d/sub");
  fs::create_symlink(dir / "d/file.exe", dir / "d/link.exe");
  ASSERT_EQ(::mkfifo((dir / "d/pipe").c_str(), 0600), 0);

  DirReader reader(dir / "d");
  ASSERT_TRUE(reader.is_open());
  std::vector<DirEntry> entries;
  ASSERT_TRUE(reader.read_all(entries));
  std::map<std::string, EntryType> types;
  for (const DirEntry& e : entries) types[e.name] = e.type;
  EXPECT_EQ(types, (std::map<std::string, EntryType>{{"file.exe", EntryType::kRegular},
                                                     {"sub", EntryType::kDirectory},
                                                     {"link.exe", EntryType::kSymlink},
                                                     {"pipe", EntryType::kOther}}));

  // The directory moved away after it was opened: its entries still answer through it.
  fs::rename(dir / "d", dir / "moved");
  auto st = reader.status("file.exe", false);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->type, EntryType::kRegular);
  EXPECT_EQ(st->size, 5u);
  auto through_link = reader.status("link.exe", false);
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(through_link->type, EntryType::kSymlink);
  FileError error = FileError::kNone;
  EXPECT_FALSE(reader.status("gone.exe", true, &error).has_value());
  EXPECT_EQ(error, FileError::kNotFound);

  DirReader missing(dir / "d");
  EXPECT_FALSE(missing.is_open());
  EXPECT_FALSE(missing.read_all(entries));
  EXPECT_TRUE(entries.empty());
  DirReader not_a_dir(dir / "moved/file.exe");
  EXPECT_FALSE(not_a_dir.is_open());
}

// Why a directory could not be opened, which tells a walk whether to count it; and paths longer
// than PATH_MAX, which open a piece at a time.
TEST(DirReader, SaysWhyItCouldNotOpenAndTakesPathsOfAnyLength) {
  TempDir dir;
  dir.write("d/file.exe", "x");
  fs::create_directory_symlink(dir / "d", dir / "link");
  struct Row {
    std::string path;
    bool follow_links;
    FileError error;
  } rows[] = {
      {dir / "d", false, FileError::kNone},
      {dir / "link", true, FileError::kNone},
      {dir / "link", false, FileError::kLoop},  // a link is not opened in its folder's place
      {dir / "missing", true, FileError::kNotFound},
      {dir / "d/file.exe", false, FileError::kNotFound},
      {dir / "d/file.exe/x", false, FileError::kNotFound},
      {dir.path() + "/" + std::string(300, 'n'), false, FileError::kNameTooLong},
  };
  for (const Row& row : rows) {
    DirReader reader(row.path, row.follow_links);
    EXPECT_EQ(reader.is_open(), row.error == FileError::kNone) << row.path;
    EXPECT_EQ(reader.error(), row.error) << row.path;
  }

  // A folder some 9,000 bytes deep, made and removed a level at a time; what is in it is listed,
  // looked at and read through its whole path, in every spelling a walk gives it.
  const std::string name(250, 'd');
  constexpr int kDepth = 36;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  std::string deep = dir.path();
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    deep += (i % 2 ? "//" : "/") + name;
  }
  const int out = ::openat(fd, "f.exe", O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(::write(out, "abc", 3), 3);
  ::close(out);
  ::close(fd);
  ASSERT_GT(deep.size(), 2u * PATH_MAX);
  DirReader reader(deep, false);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(reader.read_all(entries)) << static_cast<int>(reader.error());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "f.exe");
  const std::optional<FileStatus> st = file_status(deep + "/f.exe", false);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->size, 3u);
  ScanReader file(deep + "/f.exe", false);
  ASSERT_TRUE(file.is_open());
  unsigned char bytes[8];
  EXPECT_EQ(file.read_full(bytes, sizeof bytes), 3);
  EXPECT_FALSE(ScanReader(deep + "/missing.exe", false).is_open());
  EXPECT_EQ(ScanReader(deep + "/missing.exe", false).error(), FileError::kNotFound);

  std::vector<int> fds{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 0; i < kDepth; ++i) fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY));
  ::unlinkat(fds.back(), "f.exe", 0);
  for (int i = kDepth; i > 0; --i) {
    ::close(fds[static_cast<std::size_t>(i)]);
    ::unlinkat(fds[static_cast<std::size_t>(i) - 1], name.c_str(), AT_REMOVEDIR);
  }
  ::close(fds[0]);
}

TEST(ScanReader, OpensOnlyRegularFilesAndNeverWaits) {
  TempDir dir;
  const std::string file = dir.write("a.exe", "abc");
  fs::create_symlink(file, dir / "link.exe");
  const std::string fifo = dir / "pipe.exe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "folder.exe");

  struct Row {
    std::string path;
    bool follow;
    FileError error;
  } rows[] = {
      {file, false, FileError::kNone},
      {dir / "link.exe", true, FileError::kNone},
      {dir / "link.exe", false, FileError::kLoop},
      {fifo, true, FileError::kNotRegular},  // no writer: an ordinary open would wait forever
      {dir / "folder.exe", true, FileError::kNotRegular},
      {dir / "missing.exe", true, FileError::kNotFound},
      {dir / (std::string(300, 'n') + ".exe"), true, FileError::kNameTooLong},
  };
  for (const Row& row : rows) {
    ScanReader reader(row.path, row.follow);
    EXPECT_EQ(reader.is_open(), row.error == FileError::kNone) << row.path;
    EXPECT_EQ(reader.error(), row.error) << row.path;
  }
  ScanReader reader(file, false);
  unsigned char buffer[8];
  EXPECT_EQ(reader.size(), 3u);
  EXPECT_EQ(reader.read_full(buffer, sizeof buffer), 3);
  EXPECT_EQ(reader.read_full(buffer, sizeof buffer), 0);
}

TEST(ScanReader, ReadsThatWaitForTheDeviceAreToldInPairs) {
  struct Count final : ReadWait {
    int before = 0, after = 0;
    bool nested = false;
    void before_wait() noexcept override {
      nested = nested || before != after;
      ++before;
    }
    void after_wait() noexcept override {
      nested = nested || before != after + 1;
      ++after;
    }
  };
  TempDir dir;
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const std::string file = dir.write("big.exe", content);
  // Written out and dropped from memory, so that reading it has to go to the device where the
  // file system lets its pages go. Whether a read is then told to wait depends on how soon the
  // device answers the read-ahead that the first refused read starts, so only the pairing and
  // the bytes are checked.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);

  for (const bool told : {true, false}) {
    Count count;
    ScanReader reader(file, false);
    std::string read(content.size() + 10, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(read.data());
    std::size_t got = 0;
    for (std::ptrdiff_t n = 1; n > 0; got += static_cast<std::size_t>(n)) {
      n = reader.read_full(bytes + got, 65536, told ? &count : nullptr);
      ASSERT_GE(n, 0);
    }
    read.resize(got);
    EXPECT_TRUE(read == content) << "told: " << told;
    EXPECT_EQ(count.before, count.after);
    EXPECT_FALSE(count.nested);
    if (!told) {
      EXPECT_EQ(count.before, 0);
    }
  }
}

TEST(PseudoFs, DevicesFromTheMountTable) {
  const std::string table =
      "22 28 0:21 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
      "23 28 0:22 / /proc rw,nosuid,nodev,noexec,relatime shared:13 - proc proc rw\n"
      "24 28 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=8G\n"
      "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "30 24 0:26 / /dev/pts rw shared:3 master:1 - devpts devpts rw\n"
      "31 28 0:27 / /tmp rw - tmpfs tmpfs rw\n"
      "bad line without fields\n"
      "40 28 0:30 / /x rw - procfs-like x rw\n"    // a type that only begins like one
      "41 28 x:1 / /y rw - proc proc rw\n"         // a device that is not a number
      "42 28 0:31 / /z rw shared:9 proc\n"         // no separator before the type
      "43 28 0:32 / /cg rw - cgroup2 cgroup2 rw";  // no final line break
  EXPECT_EQ(pseudo_fs_devices(table),
            (std::vector<std::uint64_t>{makedev(0, 21), makedev(0, 22), makedev(0, 5),
                                        makedev(0, 26), makedev(0, 32)}));
  EXPECT_TRUE(pseudo_fs_devices("").empty());

  // Only a directory on another device than its parent is looked at.
  PseudoFsFilter filter(std::vector<std::uint64_t>{makedev(0, 22)});
  EXPECT_TRUE(filter.excludes("/nonexistent", {EntryType::kDirectory, 0, makedev(0, 22)}, 1));
  EXPECT_FALSE(filter.excludes("/nonexistent", {EntryType::kDirectory, 0, 7}, 7));
}

// File systems inside pseudo ones: found where the innermost mount that holds them is a pseudo
// file system, whatever their own type; a later mount on a point hides the earlier one.
TEST(PseudoFs, MountsInsidePseudoFileSystems) {
  const std::string table =
      "28 1 259:2 / / rw shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "24 28 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw\n"
      "25 24 0:26 / /dev/shm rw shared:3 - tmpfs tmpfs rw\n"
      "26 24 0:27 / /dev/pts rw - devpts devpts rw\n"
      "27 25 0:28 / /dev/shm/inner rw - tmpfs tmpfs rw\n"  // held by /dev/shm: walked from it
      "29 28 0:21 / /sys rw - sysfs sysfs rw\n"
      "30 29 0:29 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
      "31 30 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw\n"
      "32 28 0:31 / /run rw - tmpfs tmpfs rw\n"  // on the root: the walk reaches it
      "33 29 0:32 / /sys/odd\\040name rw - ext4 /dev/sdb1 rw\n"
      "34 28 0:33 / /proc rw - proc proc rw\n"
      "35 34 0:34 / /proc/hidden rw - tmpfs tmpfs rw\n"
      "36 28 0:35 / /proc/hidden rw - ext4 /dev/sdc1 rw\n"  // hides 35: one walk for the point
      "bad line\n";
  EXPECT_EQ(
      mounts_inside_pseudo_fs(table),
      (std::vector<std::string>{"/dev/shm", "/sys/fs/cgroup", "/sys/odd name", "/proc/hidden"}));
  EXPECT_TRUE(mounts_inside_pseudo_fs("").empty());
}

TEST(UserDirs, ParsedFromTheirFileText) {
  const std::string home = "/home/张三";
  struct Row {
    const char* text;
    std::optional<std::string> download;
  } rows[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/张三/Downloads"},
      {"# comment\n  XDG_DOWNLOAD_DIR = \"$HOME/下载\"\r\n", "/home/张三/下载"},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My\\\"Files\\\\x\"\n", "/home/张三/My\"Files\\x"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/张三/b"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/张三"},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/dl\n", std::nullopt},    // unquoted
      {"XDG_DOWNLOAD_DIR=\"$HOME/dl\n", std::nullopt},  // never closed
      {"XDG_DOWNLOADS_DIR=\"$HOME/dl\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parse_user_dir(row.text, "DOWNLOAD", home), row.download) << row.text;
  }
}

// The table of descriptors grows at once to the room asked for, within the process's limit, and
// a request beyond the limit is cut to it rather than refused.
TEST(ReserveOpenFiles, GrowsTheTableWithinTheLimit) {
  const auto table_size = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
    }
    return 0ul;
  };
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::size_t wanted = std::min<std::size_t>(900, limit.rlim_cur);
  reserve_open_files(wanted);
  EXPECT_GE(table_size(), wanted);
  if (limit.rlim_cur <= 65536) {  // a table as large as a higher limit is not worth a test
    reserve_open_files(static_cast<std::size_t>(limit.rlim_cur) * 4);
    EXPECT_GE(table_size(), static_cast<std::size_t>(limit.rlim_cur));
  }
  // Nothing stays open: a new descriptor is still a low one.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_LT(fd, 64);
  ::close(fd);
}

}  // namespace
}  // namespace ardyx::platform
