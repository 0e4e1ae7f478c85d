/*
 * Builds sets of system and program folders, tests whether a path lies under one of them, and
 * lists folders for monitoring. Each set builder normalizes its folders the way the matching test
 * normalizes the path, so a set must go to the test of its own platform. The tests then compare
 * plain text prefixes and never look at the disk. Nothing is kept between calls; environment
 * values come through the caller's `env`.
 */
#include "engine/system_dirs.h"

#include <array>

#include "engine/posixpath.h"
#include "engine/winpath.h"

namespace ardyx {
namespace {

// Environment variables that name system directories, in the order they are read.
constexpr std::array<const char*, 8> kSystemDirVariables = {
    "WINDIR",
    "SystemRoot",
    "ProgramFiles",
    "ProgramFiles(x86)",
    "ProgramW6432",
    "CommonProgramFiles",
    "CommonProgramFiles(x86)",
    "ProgramData",
};

constexpr std::array<std::string_view, 4> kFixedWindowsDirs = {
    "c:\\windows", "c:\\program files", "c:\\program files (x86)", "c:\\programdata"};

constexpr std::array<std::string_view, 12> kLinuxDirs = {"/usr",   "/bin",   "/sbin",   "/lib",
                                                         "/lib32", "/lib64", "/libx32", "/etc",
                                                         "/boot",  "/opt",   "/snap",   "/var/lib"};

}  // namespace

std::unordered_set<std::string> windows_system_dirs(const EnvLookup& env) {
  std::unordered_set<std::string> dirs;
  for (const char* name : kSystemDirVariables) {
    std::optional<std::string> value = env(name);
    if (value && !value->empty()) dirs.insert(winpath::lower(winpath::normalize(*value)));
  }
  // Added whatever the environment says, so the set is never empty; a folder already named by a
  // variable merges, since both are normalized and lowercased.
  for (std::string_view dir : kFixedWindowsDirs) {
    dirs.insert(winpath::lower(winpath::normalize(dir)));
  }
  return dirs;
}

std::unordered_set<std::string> linux_system_dirs(const EnvLookup& env) {
  std::unordered_set<std::string> dirs;
  for (const char* name : kSystemDirVariables) {
    std::optional<std::string> value = env(name);
    if (value && !value->empty()) dirs.insert(posixpath::normalize(*value));
  }
  for (std::string_view dir : kLinuxDirs) dirs.insert(posixpath::normalize(dir));
  return dirs;
}

bool is_under_system_dir(std::string_view filepath, const std::unordered_set<std::string>& dirs) {
  // An empty path counts as a system path.
  if (filepath.empty()) return true;
  const std::string path = winpath::lower(winpath::normalize(filepath));
  for (const std::string& dir : dirs) {
    // A prefix alone is not enough: with "c:\\windows" (10 characters), "c:\\windows\\a" has the
    // separator at index 10 and matches, while "c:\\windowsold" has 'o' there and does not.
    if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) continue;
    // A root alone ("\\", "c:\\") ends in its separator: everything below it is inside.
    if (path.size() == dir.size() || path[dir.size()] == '\\' || dir.back() == '\\') return true;
  }
  return false;
}

bool is_under_linux_system_dir(std::string_view filepath,
                               const std::unordered_set<std::string>& dirs) {
  if (filepath.empty()) return true;
  // Letter case is kept here, unlike in the Windows test.
  const std::string path = posixpath::normalize(filepath);
  for (const std::string& dir : dirs) {
    if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) continue;
    // "/" needs its own case: in "/a" the character after the prefix is 'a', not a separator.
    if (path.size() == dir.size() || path[dir.size()] == '/' || dir == "/") return true;
  }
  return false;
}

std::vector<std::string> windows_monitor_dirs(
    const EnvLookup& env,
    const std::function<std::string(const std::string&, const std::string&)>& join) {
  const std::string windir = env("WINDIR").value_or("C:\\Windows");
  const std::string system_root = env("SystemRoot").value_or("C:\\Windows");
  // A folder appears twice when both variables hold the same path.
  return {windir, system_root, join(windir, "System32"), join(windir, "SysWOW64"),
          join(join(windir, "System32"), "drivers")};
}

std::vector<std::string> linux_monitor_dirs() {
  std::vector<std::string> dirs;
  // The added slash makes these unfit for is_under_linux_system_dir: with "/usr/", the path
  // "/usr/bin" has 'b' where a separator is expected.
  for (std::string_view dir : kLinuxDirs) dirs.push_back(std::string(dir) + "/");
  return dirs;
}

}  // namespace ardyx
