/*
 * Checks when a changed setting becomes visible in memory, when it is on disk and how a failed
 * write is reported. A change shows in current() at once, flush() returns after the write was
 * tried, and destroying the store writes what is left. Error callbacks either fail the test or
 * collect messages.
 */
#include "app/settings_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::TempDir;

UserSettings with_exclusions(std::vector<std::string> exclusions) {
  UserSettings s;
  s.exclusions = std::move(exclusions);
  return s;
}

// Changes hold at once and reach the file in the background; a burst of them ends as the last.
TEST(SettingsStore, ChangesHoldAtOnceAndTheLatestReachesTheFile) {
  TempDir dir;
  const std::string file = dir / "settings.json";
  ASSERT_TRUE(save_user_settings(file, with_exclusions({"/first"}), nullptr));
  {
    // Scoped to the inner block, so the destructor has finished before the last read of the file.
    SettingsStore store(file, [](const std::string& error) { ADD_FAILURE() << error; });
    EXPECT_EQ(store.current(), UserSettings{});  // nothing read before load()
    EXPECT_EQ(store.load(), "");
    EXPECT_EQ(store.current(), with_exclusions({"/first"}));
    // No flush between changes: i ends at 199, so only /x199 is expected on disk, whatever was
    // written before it.
    for (int i = 0; i < 200; ++i) {
      store.change(with_exclusions({"/x" + std::to_string(i)}));
      EXPECT_EQ(store.current(), with_exclusions({"/x" + std::to_string(i)}));
    }
    store.flush();
    EXPECT_EQ(load_user_settings(file), with_exclusions({"/x199"}));
    store.change(with_exclusions({"/last"}));
  }
  // The end writes what was still pending.
  EXPECT_EQ(load_user_settings(file), with_exclusions({"/last"}));
}

TEST(SettingsStore, AFailedWriteIsReportedBeforeFlushReturns) {
  TempDir dir;
  // Declared before the store, which is destroyed first, so the callback's references stay valid
  // throughout.
  std::mutex mutex;
  std::vector<std::string> errors;
  SettingsStore store(dir / "missing-folder/settings.json", [&](const std::string& error) {
    std::lock_guard lock(mutex);
    errors.push_back(error);
  });
  store.change(with_exclusions({"/a"}));
  store.flush();
  std::lock_guard lock(mutex);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("无法保存设置: ")) << errors[0];
  EXPECT_EQ(store.current(), with_exclusions({"/a"}));  // they still hold for this run
}

TEST(SettingsStore, WithoutAFileTheSettingsHoldForTheRunOnly) {
  // Without a path, load() and flush() must still succeed without calling the error callback.
  SettingsStore store(std::nullopt, [](const std::string& error) { ADD_FAILURE() << error; });
  EXPECT_EQ(store.load(), "");
  store.change(with_exclusions({"/a"}));
  store.flush();
  EXPECT_EQ(store.current(), with_exclusions({"/a"}));
}

}  // namespace
}  // namespace ardyx
