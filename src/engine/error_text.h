// The user's words for a failure of the platform layer, made in this one place for every part
// above it (the engine, the quarantine store, the monitor, the pages and the application).
//
// Conditions the program finds itself (a file replaced under it, a link on the way, a folder of
// another user) are said in Chinese. A failure the system reports is given in the system's own
// message, except on Windows, where the failures a user meets and can act on (a file another
// program holds, a folder without rights, a full disk, a missing path) are said in Chinese too.
//
// Threading: pure functions.
#pragma once

#include <string>

#include "platform/error.h"

namespace ardyx {

// The text of `error`, followed by ": " and what it is about where it names something (a folder,
// a name); empty for no failure.
std::string error_text(const platform::Error& error);

}  // namespace ardyx
