#include "engine/user_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::fs_path;
using ardyx::testing::TempDir;
using ardyx::testing::utf8_text;

std::string read_all(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(fs_path(dir)))
    names.push_back(utf8_text(entry.path().filename()));
  return names;
}

UserSettings sample() {
  UserSettings s;
  s.exclusions = {"/srv/backup", "C:\\Users\\\xE5\xBC\xA0\\Videos"};
  s.watcher_enabled = false;
  s.watched_folders = {"/home/u/inbox"};
  s.watcher_quarantine = true;
  s.schedule = {.enabled = true,
                .kind = ScanSchedule::Kind::kFull,
                .repeat = ScanSchedule::Repeat::kWeekly,
                .weekday = 7,
                .hour = 3,
                .minute = 5,
                .skip_on_battery = false};
  return s;
}

TEST(UserSettings, SaveThenLoadGivesTheSameSettingsAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string file = dir / "settings.json";
  // What a save killed before its rename leaves behind goes at the next load.
  dir.write("settings.json.a1B2c3", "{\"exclusions\": [\"/x\"");
  std::string error;
  ASSERT_TRUE(save_user_settings(file, sample(), &error)) << error;
  std::string aside = "unset";
  EXPECT_EQ(load_user_settings(file, &aside), sample());
  EXPECT_EQ(aside, "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  // Saved again over the old one.
  UserSettings changed = sample();
  changed.exclusions.clear();
  ASSERT_TRUE(save_user_settings(file, changed, &error)) << error;
  EXPECT_EQ(load_user_settings(file), changed);
}

TEST(UserSettings, NothingToReadGivesTheDefaults) {
  TempDir dir;
  std::string aside = "unset";
  EXPECT_EQ(load_user_settings(dir / "settings.json", &aside), UserSettings{});
  EXPECT_EQ(aside, "");
  dir.write("empty.json", "");
  EXPECT_EQ(load_user_settings(dir / "empty.json", &aside), UserSettings{});
  EXPECT_EQ(aside, "");
  std::filesystem::create_directory(fs_path(dir / "folder.json"));
  EXPECT_EQ(load_user_settings(dir / "folder.json", &aside), UserSettings{});
  EXPECT_EQ(aside, "");
  EXPECT_TRUE(std::filesystem::is_directory(fs_path(dir / "folder.json")));
}

TEST(UserSettings, MissingMembersKeepTheirDefaultsAndUnknownOnesArePassedOver) {
  TempDir dir;
  const std::string file =
      dir.write("settings.json", "{\"exclusions\": [\"/a\"], \"later_option\": {\"x\": 1}}");
  UserSettings expected;
  expected.exclusions = {"/a"};
  EXPECT_EQ(load_user_settings(file), expected);
  // A schedule written with only some of its members.
  dir.write("settings.json", "{\"schedule\": {\"enabled\": true, \"time\": \"23:59\"}}");
  expected = UserSettings{};
  expected.schedule.enabled = true;
  expected.schedule.hour = 23;
  expected.schedule.minute = 59;
  EXPECT_EQ(load_user_settings(file), expected);
}

TEST(UserSettings, ScheduleIsStoredInWordsAReaderCanFollow) {
  TempDir dir;
  const std::string file = dir / "settings.json";
  std::string error;
  ASSERT_TRUE(save_user_settings(file, sample(), &error)) << error;
  const std::string text = read_all(file);
  EXPECT_NE(text.find("\"scan\": \"full\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"repeat\": \"weekly\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"time\": \"03:05\""), std::string::npos) << text;
}

TEST(UserSettings, DamagedFileIsSetAsideWholeAndTheDefaultsAreUsed) {
  const char* damaged[] = {
      "{\"exclusions\": [\"/a\"",               // cut short
      "[\"/a\"]",                               // not an object
      "{\"exclusions\": \"/a\"}",               // a string for a list
      "{\"exclusions\": [\"/a\", 5]}",          // a number in the list
      "{\"watcher_enabled\": \"yes\"}",         // a string for a flag
      "{\"exclusions\": [\"/a\xFF\"]}",         // not UTF-8
      "\xEF\xBB\xBF{\"exclusions\": [1]}",      // byte order mark, then a wrong member
      "{\"schedule\": true}",                   // a flag for the schedule
      "{\"schedule\": {\"scan\": \"deep\"}}",   // a kind of scan there is not
      "{\"schedule\": {\"weekday\": 0}}",       // days run from 1 (Monday) to 7
      "{\"schedule\": {\"weekday\": 2.5}}",     // not a whole number
      "{\"schedule\": {\"time\": \"24:00\"}}",  // no such hour
      "{\"schedule\": {\"time\": \"3:05\"}}",   // not HH:MM
  };
  for (const char* content : damaged) {
    TempDir dir;
    const std::string file = dir.write("settings.json", content);
    std::string aside;
    EXPECT_EQ(load_user_settings(file, &aside), UserSettings{}) << content;
    EXPECT_EQ(aside.rfind(file + ".unreadable-", 0), 0u) << aside;
    EXPECT_EQ(read_all(aside), content);
    EXPECT_FALSE(std::filesystem::exists(fs_path(file)));
    // The next save writes a fresh file beside the one set aside.
    std::string error;
    ASSERT_TRUE(save_user_settings(file, sample(), &error)) << error;
    EXPECT_EQ(load_user_settings(file), sample());
    EXPECT_EQ(read_all(aside), content);
  }
}

TEST(UserSettings, SaveNeverReplacesAFileItCannotRead) {
  // Damaged after the load (another program wrote it): the save sets it aside before writing.
  TempDir dir;
  const std::string file = dir.write("settings.json", "not json");
  std::string error;
  ASSERT_TRUE(save_user_settings(file, sample(), &error)) << error;
  EXPECT_EQ(load_user_settings(file), sample());
  bool kept = false;
  for (const std::string& name : names_in(dir.path())) {
    if (name.rfind("settings.json.unreadable-", 0) == 0) kept = read_all(dir / name) == "not json";
  }
  EXPECT_TRUE(kept);
}

TEST(UserSettings, FailedSaveSaysWhyAndKeepsTheOldFile) {
  TempDir dir;
  const std::string file = dir / "settings.json";
  std::string error;
  ASSERT_TRUE(save_user_settings(file, sample(), &error));
  const std::string before = read_all(file);
  UserSettings bad = sample();
  bad.exclusions.push_back("/a\xFF");  // a Linux name that is not UTF-8 cannot be stored as is
  EXPECT_FALSE(save_user_settings(file, bad, &error));
  EXPECT_NE(error, "");
  EXPECT_EQ(read_all(file), before);
  error.clear();
  EXPECT_FALSE(save_user_settings(dir / "no-such-folder/settings.json", sample(), &error));
  EXPECT_NE(error, "");
}

}  // namespace
}  // namespace ardyx
