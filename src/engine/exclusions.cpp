#include "engine/exclusions.h"

#include <algorithm>
#include <utility>

#include "engine/posixpath.h"
#include "engine/winpath.h"

namespace ardyx {
namespace {

#if defined(_WIN32)
constexpr bool kHostWindows = true;
#else
constexpr bool kHostWindows = false;
#endif

// "\\?\C:\x" and "\\?\UNC\server\share\x" name what "C:\x" and "\\server\share\x" name; the
// text after normalising ('\' separators only) loses the long-path prefix so that both spellings
// meet.
std::string drop_long_prefix(std::string path) {
  if (path.size() >= 8 && path.compare(0, 4, "\\\\?\\") == 0 &&
      winpath::lower(path.substr(4, 4)) == "unc\\") {
    return "\\" + path.substr(7);  // "\\?\UNC\server" -> "\\server"
  }
  if (path.size() >= 6 && path.compare(0, 4, "\\\\?\\") == 0 && path[5] == ':') {
    return path.substr(4);
  }
  return path;
}

bool is_windows_absolute(std::string_view p) {
  // After normalising: "C:\..." or a network name "\\server\share...".
  if (p.size() >= 3 && p[1] == ':' && p[2] == '\\') {
    const char d = static_cast<char>(p[0] | 0x20);
    return d >= 'a' && d <= 'z';
  }
  return p.size() >= 3 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\';
}

}  // namespace

Exclusions::Exclusions(std::vector<std::string> prefixes)
    : Exclusions(std::move(prefixes), kHostWindows) {}

Exclusions::Exclusions(std::vector<std::string> prefixes, bool windows_rules)
    : windows_(windows_rules) {
  for (const std::string& prefix : prefixes) {
    if (prefix.empty()) continue;
    std::string normal =
        windows_ ? drop_long_prefix(winpath::normalize(prefix)) : posixpath::normalize(prefix);
    // Only an anchored prefix means one place: a relative one would move with the working
    // directory, so it excludes nothing.
    if (windows_ ? !is_windows_absolute(normal) : normal.front() != '/') continue;
    std::string key = windows_ ? winpath::lower(normal) : normal;
    if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) continue;
    prefixes_.push_back(std::move(normal));
    keys_.push_back(std::move(key));
  }
}

std::string Exclusions::key_of(std::string_view path) const {
  if (windows_) return winpath::lower(drop_long_prefix(winpath::normalize(path)));
  return posixpath::normalize(path);
}

bool Exclusions::excludes(std::string_view path) const {
  if (keys_.empty() || path.empty()) return false;
  const std::string key = key_of(path);
  const char separator = windows_ ? '\\' : '/';
  for (const std::string& prefix : keys_) {
    if (key.size() < prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
    // The prefix is the whole path, or the path goes on below it with a separator: "/dev" takes
    // "/dev/null" but not "/developer". A root ("/", "C:\") already ends in its separator.
    if (key.size() == prefix.size() || key[prefix.size()] == separator ||
        prefix.back() == separator) {
      return true;
    }
  }
  return false;
}

}  // namespace ardyx
