// The processors this process may run on.
#pragma once

#include <optional>

namespace ardyx::platform {

// How many processors the process can keep busy at once: those of its affinity mask (taskset,
// a cpuset, a job's processor set), narrowed on Linux by a CPU-time limit of its control group
// (cgroup v2 cpu.max, v1 cfs quota), rounded up. The machine's count is more than a process
// pinned to two processors can use, and sizing a scan for it gives each processor more workers
// than it runs. No value when nothing can be read.
std::optional<unsigned> usable_processors();

}  // namespace ardyx::platform
