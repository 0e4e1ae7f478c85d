// The user's settings: stored in settings.json in the data folder, written like every stored
// file (temporary file in the same folder, flush, rename), so that a crash mid-write leaves the
// previous content whole; a file that cannot be parsed is set aside with a time stamp (never
// lost) and the defaults are used.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ardyx {

// A scan that the running program starts by itself at a time of the local day, daily or on one
// day of the week; off until the user sets one.
struct ScanSchedule {
  enum class Kind { kQuick, kFull };
  enum class Repeat { kDaily, kWeekly };
  bool enabled = false;
  Kind kind = Kind::kQuick;
  Repeat repeat = Repeat::kDaily;
  int weekday = 1;  // weekly: 1 Monday ... 7 Sunday
  int hour = 12;    // 0 ... 23, local time
  int minute = 0;   // 0 ... 59
  // A run that comes due while the machine runs on its battery is left out.
  bool skip_on_battery = true;
  bool operator==(const ScanSchedule&) const = default;
};

// The schedule's when and what in words: "每天 03:00 快速扫描", "每周日 12:00 全盘扫描".
std::string schedule_text(const ScanSchedule& schedule);

struct UserSettings {
  // Anchored path prefixes that no scan and no watcher enters, matched per path component.
  std::vector<std::string> exclusions;
  // Real-time protection: the folder watcher on or off, the folders the user added to the
  // standard ones, and whether what the watcher finds is quarantined at once.
  bool watcher_enabled = true;
  std::vector<std::string> watched_folders;
  bool watcher_quarantine = false;
  ScanSchedule schedule;
  bool operator==(const UserSettings&) const = default;
};

// The settings file of the user's data folder (<data folder>/ardyx/settings.json, beside the
// quarantine); no value when no data folder is known. The folder itself may not exist yet.
std::optional<std::string> user_settings_file();

// Reads the file; a missing file gives the defaults, a damaged one is set aside (its new name
// in `set_aside` when given) and gives the defaults. Never throws.
UserSettings load_user_settings(const std::string& file, std::string* set_aside = nullptr);
// Reads the file and changes nothing, for a program beside the window (which alone sets a
// damaged file aside): a missing or empty file gives the defaults, a damaged one no value, with
// the reason in the user's words in `why` when given. Never throws.
std::optional<UserSettings> read_user_settings(const std::string& file, std::string* why = nullptr);
// Writes the settings; false with a reason in the user's words on failure (the old file stays).
bool save_user_settings(const std::string& file, const UserSettings& settings, std::string* error);

}  // namespace ardyx
