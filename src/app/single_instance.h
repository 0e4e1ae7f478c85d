// The single-instance rule: the newest start wins. A start that finds the instance name held
// ends the earlier instances of the same user (found by the running executable's file name)
// and then claims the name itself. On Linux the name is per user (platform/instance_lock.h), so
// each user of a shared machine has one instance of their own and no start ever ends another
// user's program.
//
// Threading: main thread only, before any window exists.
#pragma once

#include <string_view>

#include "platform/instance_lock.h"

namespace ardyx {

// The instance name (on Windows a machine-wide mutex name; on Linux the lock adds the user id).
inline constexpr std::string_view kSingleInstanceName =
    "Global\\NorvekAntivirus_2024_SingleInstance";

// The time each earlier instance is given to end, and the pause before the name is claimed
// again.
inline constexpr int kKillWaitMs = 3000;
inline constexpr int kReclaimPauseMs = 500;

// Claims `name`; where it is held, calls kill_previous_instance, pauses 0.5 s and claims it
// again. The result is held until the process ends; it is not examined (a failed claim lets
// the program run on as a first instance).
platform::InstanceLock check_single_instance(std::string_view name = kSingleInstanceName);

// Ends every other process of this user that runs an executable with this executable's file
// name: by process enumeration where HAS_PSUTIL holds (exact, case-sensitive name), by the
// system tools otherwise. Processes that vanish, are denied to us or outlive the 3 s wait are
// passed over; any other failure is reported as "清理旧实例失败: {e}" on standard output.
void kill_previous_instance();

}  // namespace ardyx
