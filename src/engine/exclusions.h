// Folders and files the user leaves out of every scan and of the watcher: anchored path
// prefixes matched per path component, so that excluding /dev never excludes /home/developer
// (on Windows the match ignores case and takes either separator).
//
// Threading: immutable after construction; any number of threads may ask at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ardyx {

class Exclusions {
 public:
  Exclusions() = default;
  // Prefixes that are empty or not absolute are left out (a relative one would move with the
  // working directory); "." and ".." components, runs of separators, a trailing separator and,
  // on Windows, '/' for '\' and a "\\?\" prefix are settled before matching.
  explicit Exclusions(std::vector<std::string> prefixes);
  // The same by the rules of Windows paths (`windows_rules`) or of Linux paths, whatever the
  // system: for tests of both on one machine.
  Exclusions(std::vector<std::string> prefixes, bool windows_rules);
  // Whether `path` (absolute) is one of the prefixes or lies below one. A relative path is not.
  bool excludes(std::string_view path) const;
  bool empty() const { return prefixes_.empty(); }
  const std::vector<std::string>& prefixes() const { return prefixes_; }

 private:
  std::string key_of(std::string_view path) const;

  bool windows_ = false;
  std::vector<std::string> prefixes_;  // normalised: no trailing separator (but for a root)
  std::vector<std::string> keys_;      // the same as matched: lower-cased under Windows rules
};

}  // namespace ardyx
