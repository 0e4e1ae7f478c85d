// Windows-only facilities of the platform layer, ready for the callers that need them on
// Windows: the known folders and drives the scans start from, and moving files the way the
// quarantine does (never over an existing file; across volumes by copy, flush and check before
// the source goes). Paths are UTF-8 text.
#pragma once

#if defined(_WIN32)

#include <optional>
#include <string>
#include <vector>

namespace ardyx::platform {

enum class KnownFolder { kDownloads, kDesktop };

// The user's folder as the shell knows it (it may have been moved off the profile), or no value.
std::optional<std::string> known_folder(KnownFolder folder);

// Every drive's root ("C:\", "D:\", ...) in the system's order.
std::vector<std::string> drive_roots();

enum class MoveResult {
  kMoved,
  kTargetExists,  // `to` exists; nothing was changed
  kFailed,        // nothing was changed, or the copy was removed again; the source is whole
  kSourceKept,    // the copy at `to` is complete and checked, but the source could not be removed
};

// Moves `from` to `to`, never replacing an existing `to`. Within one volume it is a rename.
// Across volumes the content is copied to `to`, flushed, read back and compared, and only then
// the source is removed; a copy that fails any step is removed again. `error` gets the text of a
// failure.
MoveResult move_file(const std::string& from, const std::string& to, std::string* error = nullptr);

}  // namespace ardyx::platform

#endif
