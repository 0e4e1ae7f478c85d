// The system directory rules, as pure functions on path texts and an environment, so that the
// rules of every system can be tested on any of them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ardyx {

// Looks an environment variable up: no value when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Windows' system directory set: the normalised, lower-cased values of WINDIR, SystemRoot,
// ProgramFiles, ProgramFiles(x86), ProgramW6432, CommonProgramFiles, CommonProgramFiles(x86) and
// ProgramData (unset or empty ones contribute nothing), plus c:\windows, c:\program files,
// c:\program files (x86) and c:\programdata.
std::unordered_set<std::string> windows_system_dirs(const EnvLookup& env);

// Linux's counterpart, normalised as Linux paths (posixpath::normalize) and not lower-cased,
// since Linux names are case-sensitive: the directories of the operating system and of its
// package managers (/usr, /bin, /sbin, /lib, /lib32, /lib64, /libx32, /etc, /boot, /opt, /snap,
// /var/lib), plus the values of the same eight variables where they are set and not empty.
// Windows' fixed directories are not members: on Linux "c:\windows" is a name like any other.
std::unordered_set<std::string> linux_system_dirs(const EnvLookup& env);

// Whether `path`, normalised and lower-cased as a Windows path, equals a member of `dirs` or lies
// below one. The empty path counts as a system path.
bool is_under_system_dir(std::string_view path, const std::unordered_set<std::string>& dirs);

// The Linux rule: whether `path`, normalised as a Linux path (only '/' separates; case is
// kept), equals a member of `dirs` (from linux_system_dirs) or lies below one. The empty path
// counts as a system path.
bool is_under_linux_system_dir(std::string_view path, const std::unordered_set<std::string>& dirs);

// The process monitor's system directories on Windows: WINDIR, SystemRoot, WINDIR\System32,
// WINDIR\SysWOW64, WINDIR\System32\drivers (an unset variable means C:\Windows), joined with
// `join`.
std::vector<std::string> windows_monitor_dirs(
    const EnvLookup& env,
    const std::function<std::string(const std::string&, const std::string&)>& join);

// The monitor's Linux system directories, each ending in '/' so that the monitor's plain prefix
// test keeps to whole names.
std::vector<std::string> linux_monitor_dirs();

}  // namespace ardyx
