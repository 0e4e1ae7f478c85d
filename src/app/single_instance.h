// The single-instance rule: the newest start wins. A start that finds the machine-wide
// instance name held ends the earlier instances (found by the running executable's file name)
// and then claims the name itself.
//
// Threading: main thread only, before any window exists.
#pragma once

#include <string_view>

#include "platform/instance_lock.h"

namespace ardyx {

// The machine-wide instance name.
inline constexpr std::string_view SINGLE_INSTANCE_NAME =
    "Global\\NorvekAntivirus_2024_SingleInstance";

// The time each earlier instance is given to end, and the pause before the name is claimed
// again.
inline constexpr int KILL_WAIT_MS = 3000;
inline constexpr int RECLAIM_PAUSE_MS = 500;

// Claims `name`; where it is held, calls kill_previous_instance, pauses 0.5 s and claims it
// again. The result is held until the process ends; it is not examined (a failed claim lets
// the program run on as a first instance).
platform::InstanceLock check_single_instance(std::string_view name = SINGLE_INSTANCE_NAME);

// Ends every other process that runs an executable with this executable's file name: by
// process enumeration where HAS_PSUTIL holds (exact, case-sensitive name), by the system tools
// otherwise. Processes that vanish, are denied to us or outlive the 3 s wait are passed over;
// any other failure is reported as "清理旧实例失败: {e}" on standard output.
void kill_previous_instance();

}  // namespace ardyx
