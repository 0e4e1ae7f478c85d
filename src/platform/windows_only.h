// Windows-only facilities of the platform layer, for the callers that need them on Windows: the
// known folders and drives the scans start from, and the owner checks of the files layer. Paths
// are UTF-8 text.
#pragma once

#if defined(_WIN32)

#include <optional>
#include <string>
#include <vector>

namespace ardyx::platform {

enum class KnownFolder { kDownloads, kDesktop, kStartup, kLocalAppData, kProfile };

// The user's folder as the shell knows it (it may have been moved off the profile), or no value.
std::optional<std::string> known_folder(KnownFolder folder);

// Every drive's root ("C:\", "D:\", ...) in the system's order.
std::vector<std::string> drive_roots();

// The text form of the current user's security identifier ("S-1-5-21-..."), or empty.
std::wstring current_user_sid();

// The text form of the owner of the object behind `handle` (opened with READ_CONTROL), or empty.
std::wstring owner_sid_of(void* handle);

}  // namespace ardyx::platform

#endif
