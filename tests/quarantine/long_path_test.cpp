// A threat deep in folders, past the 260 characters of Windows' ordinary paths: the scan finds it,
// the store takes it into quarantine and puts it back, and the records keep its path in the form
// the user knows. Written for both systems; on Windows it runs under wine, which accepts long
// paths in the ordinary form too, so the long form itself is shown by the platform's unit tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scan_engine.h"
#include "engine/virus_db.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "quarantine/quarantine_store.h"
#include "support/md5.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::fs_path;
using ardyx::testing::kDataHomeVariable;
using ardyx::testing::md5_hex;
using ardyx::testing::ScopedEnv;
using ardyx::testing::ScopedTempDirEnv;
using ardyx::testing::TempDir;

std::string read_all(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class LongPathStoreTest : public ::testing::Test {
 protected:
  LongPathStoreTest()
      : temp_env_(made(dir_ / "tmp")),
        data_env_(kDataHomeVariable, (dir_ / "data").c_str()),
        db_(dir_.write("db.txt", md5_hex(kContent) + "\n")),
        engine_(db_, dir_ / "cache.bin"),
        store_(QuarantineStore::open_default()) {}

  static std::string made(const std::string& dir) {
    std::filesystem::create_directories(fs_path(dir));
    return dir;
  }

  // Removes the empty folder `dir` and up to `levels` - 1 of the folders above it, one by one:
  // the recursive removal of the C++ library does not end under wine at this depth.
  void remove_empty_folders(std::string dir, int levels) const {
    for (int i = 0; i < levels && dir.size() > (dir_ / "scan").size(); ++i) {
      std::error_code ec;
      std::filesystem::remove(fs_path(dir), ec);
      ASSERT_FALSE(ec) << dir << ": " << ec.message();
      dir = platform::parent_dir(dir);
    }
  }

  // A file below folders of Chinese names with spaces, its path past 300 characters.
  std::string deep_threat() const {
    std::string relative = "scan";
    for (int i = 0; relative.size() < 320; ++i) {
      relative += "/第" + std::to_string(i) + "层 a folder name of some length [x]";
    }
    return dir_.write(relative + "/样本 {1}.exe", kContent);
  }

  static constexpr const char* kContent = "MZ\x1a\r\n a payload of its own";

  TempDir dir_;
  ScopedTempDirEnv temp_env_;
  ScopedEnv data_env_;
  VirusDB db_;
  ScanEngine engine_;
  QuarantineStore store_;
};

TEST_F(LongPathStoreTest, AThreatPastTheOrdinaryLimitIsFoundQuarantinedAndRestored) {
  const std::string path = deep_threat();
  ASSERT_GT(path.size(), 300u);

  std::vector<ThreatInfo> threats = engine_.scan_path_multithread(dir_ / "scan");
  EXPECT_EQ(engine_.last_unreadable_count(), 0u);
  ASSERT_EQ(threats.size(), 1u);
  EXPECT_EQ(threats[0].path, path);
  EXPECT_EQ(threats[0].md5, md5_hex(kContent));

  std::string error;
  ASSERT_TRUE(store_.quarantine_file(threats[0], &error)) << error;
  EXPECT_FALSE(platform::file_status(path, false).has_value());
  std::vector<nlohmann::ordered_json> list = store_.get_quarantine_list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["original_path"], path);  // the ordinary form, as the scan named it
  const std::string stored = list[0]["quarantine_filename"];
  EXPECT_EQ(read_all(platform::join(store_.dir(), stored)), kContent);

  // Back at its place, its folders made again where they went meanwhile.
  remove_empty_folders(platform::parent_dir(path), 2);
  ASSERT_TRUE(store_.restore_quarantined(stored, &error)) << error;
  EXPECT_EQ(read_all(path), kContent);
  EXPECT_TRUE(store_.get_quarantine_list().empty());

  // And deleted in the end, through the folders that hold it.
  threats = engine_.scan_path_multithread(dir_ / "scan");
  ASSERT_EQ(threats.size(), 1u);
  EXPECT_TRUE(delete_threat_file(threats[0], &error)) << error;
  EXPECT_FALSE(platform::file_status(path, false).has_value());
  remove_empty_folders(platform::parent_dir(path), 100);
}

}  // namespace
}  // namespace ardyx
