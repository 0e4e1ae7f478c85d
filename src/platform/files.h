// Reading and writing whole files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ardyx::platform {

// Reads the whole file into `data`. On failure returns false and fills `error`, when given, with
// the system's text (a directory fails with "Is a directory").
bool read_file(const std::string& path, std::string& data, std::string* error = nullptr);

// Whole-file replacement that never leaves a torn file: the content goes to a temporary file in
// the same directory, is flushed to disk and renamed over the old one.

// Replaces the content of `path` with `bytes`. On failure returns false, fills `error` with the
// system's text when given, removes the temporary file and leaves the old content whole.
// With `no_replace`, fails (EEXIST) instead of replacing a file that already exists.
bool write_file_atomic(const std::string& path, std::string_view bytes,
                       std::string* error = nullptr, bool no_replace = false);

// Tests and removal for the pages.

// True when something exists at `path` (a symbolic link is followed).
bool path_exists(const std::string& path);
// True when `path` names a directory (a symbolic link is followed).
bool is_directory(const std::string& path);
// Removes the file `path` (a symbolic link itself, not its target). On failure returns false and
// fills `error`, when given, with the system's text; a directory is not removed.
bool remove_file(const std::string& path, std::string* error = nullptr);
// The absolute path of what `path` names, every symbolic link resolved; no value, with the
// system's text in `error` when given, when it cannot be resolved (a dangling link, say).
std::optional<std::string> resolved_path(const std::string& path, std::string* error = nullptr);

}  // namespace ardyx::platform
