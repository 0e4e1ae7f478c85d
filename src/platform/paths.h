// Where things are on this machine: the user's temporary directory, the program's own
// directory, the environment. One declaration, one implementation per operating system.
#pragma once

#include <optional>
#include <string>

namespace ardyx::platform {

// The path separator used when the program joins paths.
#if defined(_WIN32)
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

// The user's temporary directory: TMPDIR when set and not empty, else /tmp; on Windows the
// system's answer for the user (GetTempPathW), without the trailing backslash.
std::string temp_dir();

// The directory that holds the running executable, or no value when it cannot be found.
std::optional<std::string> executable_dir();

// The value of an environment variable; no value when it is unset (an empty value is a value).
std::optional<std::string> env(const char* name);

// Number of logical processors, or no value when it cannot be determined.
std::optional<unsigned> processor_count();

// Joins two path texts with the separator, adding none when `dir` already ends in one and
// returning `name` alone when it is absolute.
std::string join(const std::string& dir, const std::string& name);

}  // namespace ardyx::platform

namespace ardyx::platform {

// Creates `path` (and any missing parents) as a directory only its owner can use, or accepts it
// where it already exists, provided it is a real directory (not a symbolic link) owned by the
// current user. Returns the empty text on success, otherwise what is wrong with it.
std::string ensure_private_dir(const std::string& path);

}  // namespace ardyx::platform
