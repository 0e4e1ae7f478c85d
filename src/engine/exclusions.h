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
  explicit Exclusions(std::vector<std::string> prefixes);
  // Whether `path` (absolute) is one of the prefixes or lies below one.
  bool excludes(std::string_view path) const;
  bool empty() const { return prefixes_.empty(); }
  const std::vector<std::string>& prefixes() const { return prefixes_; }

 private:
  std::vector<std::string> prefixes_;  // normalised: no trailing separator
};

}  // namespace ardyx
