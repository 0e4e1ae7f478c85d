// Opening and examining paths of any length on Linux: where a path is longer than the system
// takes in one call (PATH_MAX), it is reached a piece at a time, each piece relative to the
// folder that the one before it opened (private to src/platform/).
#pragma once

#include <sys/stat.h>

#include <string>

namespace ardyx::platform {

// open(2) of a path of any length; -1 with errno set on failure.
int open_any_length(const std::string& path, int flags);

// stat(2) or lstat(2) of a path of any length; -1 with errno set on failure.
int stat_any_length(const std::string& path, struct stat& st, bool follow_links);

}  // namespace ardyx::platform
