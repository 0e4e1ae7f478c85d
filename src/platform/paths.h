// Where things are on this machine: the user's temporary directory, the program's own
// directory, the environment. One declaration, one implementation per operating system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace ardyx::platform {

// The path separator used when the program joins paths.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The user's temporary directory: TMPDIR when set and not empty, else /tmp; on Windows the
// system's answer for the user (GetTempPathW), without the trailing backslash.
std::string temp_dir();

// The directory that holds the running executable, or no value when it cannot be found.
std::optional<std::string> executable_dir();

// The value of an environment variable; no value when it is unset (an empty value is a value).
std::optional<std::string> env(const char* name);

// Joins two path texts with the separator, adding none when `dir` already ends in one and
// returning `name` alone when it is absolute.
std::string join(const std::string& dir, const std::string& name);

// Whether `path` is absolute: it starts with '/'; on Windows with a drive letter and a separator
// ("C:\") or with two separators (a UNC name).
bool is_absolute_path(std::string_view path);
// What comes before the last separator of `path`: the root itself ("/", on Windows "C:\") for
// a name in the root, "." when there is no separator.
std::string parent_dir(const std::string& path);
// What comes after the last separator of `path` (all of it when there is none).
std::string base_name(const std::string& path);

// The user's folders that a quick scan looks at. On Linux: the XDG autostart folder and the XDG
// user directories; on Windows: the Startup folder and the known folders.

// The user's home directory: HOME when set and not empty, else the account's record.
std::optional<std::string> home_dir();
// The folder of the programs started at log-in: $XDG_CONFIG_HOME/autostart, where
// XDG_CONFIG_HOME is unset, empty or not absolute ~/.config/autostart.
std::optional<std::string> autostart_dir();
// The user's Downloads and Desktop folders, from $XDG_CONFIG_HOME/user-dirs.dirs (read, never
// run), else ~/Downloads and ~/Desktop. No value when no home directory is known or the entry
// turns the folder off (names the home directory itself).
std::optional<std::string> downloads_dir();
std::optional<std::string> desktop_dir();
// The folder that user-dirs.dirs text gives for `key` ("DOWNLOAD", "DESKTOP"): the last line
// XDG_<key>_DIR="$HOME/..." or XDG_<key>_DIR="/...", backslash escapes undone and $HOME
// replaced by `home`. No value when no line of that form names it. Pure: works on the text alone.
std::optional<std::string> parse_user_dir(std::string_view text, std::string_view key,
                                          const std::string& home);

}  // namespace ardyx::platform

namespace ardyx::platform {

// Creates `path` (and any missing parents, mode 0700) as a directory only its owner can use, or
// accepts it where it already exists, provided it is a real directory (not a symbolic link)
// owned by the current user; an existing one that others could reach is made 0700. Returns no
// failure on success, otherwise what is wrong with it (kIsLink, kNotDirectory, kOtherOwner,
// kNotPrivate, or the system's error).
Error ensure_private_dir(const std::string& path);

// The user's persistent data folder: XDG_DATA_HOME when it is set to an absolute path, else
// ~/.local/share (the home folder from HOME, else the user database). No value when neither
// can be found.
std::optional<std::string> data_dir();

// The folder where the program started from the desktop menu keeps the files it rewrites as it
// runs (its activity log, its caches), which the launcher makes and runs it in:
// $XDG_STATE_HOME/ardyx when XDG_STATE_HOME is an absolute path, else ~/.local/state/ardyx; on
// Windows the data folder's Ardyx. No value when no home or data folder is known. The folder may
// not exist yet.
std::optional<std::string> state_dir();

}  // namespace ardyx::platform
