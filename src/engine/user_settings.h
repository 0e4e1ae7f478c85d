// The user's settings: stored in settings.json in the data folder, written like every stored
// file (temporary file in the same folder, flush, rename), so that a crash mid-write leaves the
// previous content whole; a file that cannot be parsed is set aside with a time stamp (never
// lost) and the defaults are used.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ardyx {

struct UserSettings {
  // Anchored path prefixes that no scan and no watcher enters, matched per path component.
  std::vector<std::string> exclusions;
  // Real-time protection: the folder watcher on or off, the folders the user added to the
  // standard ones, and whether what the watcher finds is quarantined at once.
  bool watcher_enabled = true;
  std::vector<std::string> watched_folders;
  bool watcher_quarantine = false;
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
