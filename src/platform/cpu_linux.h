// The Linux parts of usable_processors(), with the files they read passed in, so that they can
// be tried on control-group trees laid out in a test's folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ardyx::platform {

// The content of a small file, or no value when it cannot be read.
using ReadSmallFile = std::function<std::optional<std::string>(const std::string& path)>;

// The tightest CPU-time limit, in processors (quota / period), that the control groups of a
// process put on it: `mountinfo` and `cgroup` are the texts of /proc/self/mountinfo and
// /proc/self/cgroup, and `read` reads the groups' files, whose paths start at the mount points
// that `mountinfo` names. The process's own group and each group above it within the mount are
// looked at, in both the v2 hierarchy (cpu.max) and a v1 hierarchy with the cpu controller
// (cpu.cfs_quota_us, cpu.cfs_period_us). No value when none sets a limit.
std::optional<double> cgroup_cpu_limit(std::string_view mountinfo, std::string_view cgroup,
                                       const ReadSmallFile& read);

}  // namespace ardyx::platform
