/*
 * Checks how many processors the program counts as its own, from the affinity mask and, on Linux,
 * from control-group CPU limits. The affinity tests ask usable_processors() before and after
 * narrowing a mask; the first answer depends on the machine, so it is only held to a range, while
 * the narrowed one must be exact. The control-group test needs nothing from the machine: each
 * row's limit files are laid out in a temporary folder, and cgroup_cpu_limit() gets the mount and
 * group texts with a callback that reads those files.
 */
#include "platform/cpu.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>

#include <map>

#include "platform/cpu_linux.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#endif

namespace ardyx::platform {
namespace {

#if defined(_WIN32)

TEST(UsableProcessors, FollowTheProcessAffinityMask) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
  const std::optional<unsigned> all = usable_processors();
  ASSERT_TRUE(all);
  EXPECT_GE(*all, 1u);
  // hardware_concurrency() may return 0 when the number is unknown, so the upper bound is at least
  // 1.
  EXPECT_LE(*all, std::max(1u, std::thread::hardware_concurrency()));
  // Keeps only the lowest set bit: for 0b1100, ~process + 1 ends in 0100, and the AND leaves
  // 0b0100. Taking it from the process's own mask gives a processor it may run on.
  const DWORD_PTR lowest = process & (~process + 1);
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), lowest));
  const std::optional<unsigned> one = usable_processors();
  ::SetProcessAffinityMask(::GetCurrentProcess(), process);
  // Compared only after the full mask is back, so later tests don't run on one processor.
  EXPECT_EQ(one, 1u);
}

#else

// The processors of the calling thread's mask, narrowed to the first `count` of them on a thread
// of its own, as taskset narrows a whole process.
std::optional<unsigned> usable_on_first(int count) {
  // Stays empty if an assertion in the thread fails, since that returns from the lambda alone; the
  // caller's comparison then fails too.
  std::optional<unsigned> seen;
  // Pid 0 below means the calling thread, so the narrowing ends with this thread and nothing has
  // to be restored.
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    int taken = 0;
    // Takes processors that are set, not numbers 0 to count - 1: with 2, 3 and 6 allowed and a
    // count of 2, it picks 2 and 3.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &set)) {
        CPU_SET(cpu, &narrowed);
        ++taken;
      }
    }
    ASSERT_EQ(taken, count);
    ASSERT_EQ(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    seen = usable_processors();
  }).join();
  return seen;
}

TEST(UsableProcessors, FollowTheAffinityMask) {
  const std::optional<unsigned> all = usable_processors();
  ASSERT_TRUE(all);
  EXPECT_GE(*all, 1u);
  EXPECT_LE(*all, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(usable_on_first(1), 1u);
  if (*all >= 2) {
    EXPECT_EQ(usable_on_first(2), 2u);
  }
}

// Control-group trees laid out in a folder: ROOT in the mount table stands for it.
TEST(UsableProcessors, CgroupLimitsOfTheGroupAndItsParents) {
  const auto line = [](const std::string& mount_root, const std::string& point,
                       const std::string& type, const std::string& options) {
    // The mount's root comes before its mount point; v1 controllers such as "cpu" stand in the
    // last field, after the type.
    return "30 20 0:26 " + mount_root + " ROOT" + point + " rw,nosuid - " + type + " cgroup " +
           options + "\n";
  };
  // In the namespace row, /machine/ct/svc less the mount root /machine/ct leaves /svc, hence
  // fs/svc. In the first v1 row, reading the memory files would give 1.0 instead of 2.5.
  struct Case {
    const char* name;
    std::string mountinfo;
    std::string cgroup;
    // Path below the temporary folder, then content.
    std::map<std::string, std::string> files;
    // Quota divided by period, in processors: 150000 / 100000 is 1.5. The expected values are
    // exact in binary, so they can be compared with ==.
    std::optional<double> limit;
  } cases[] = {
      {"v2: child unlimited, parent 1.5",
       line("/", "/unified", "cgroup2", "rw"),
       "0::/user/app\n",
       {{"unified/user/app/cpu.max", "max 100000\n"},
        {"unified/user/cpu.max", "150000 100000\n"},
        {"unified/cpu.max", "max 100000\n"}},
       1.5},
      {"v2: the tightest of two levels",
       line("/", "/unified", "cgroup2", "rw"),
       "0::/a/b\n",
       {{"unified/a/b/cpu.max", "300000 100000\n"}, {"unified/a/cpu.max", "500000 100000\n"}},
       3.0},
      {"v2 inside a namespace: the mount's root is the group's parent",
       line("/machine/ct", "/fs", "cgroup2", "rw"),
       "0::/machine/ct/svc\n",
       {{"fs/svc/cpu.max", "max 100000\n"}, {"fs/cpu.max", "200000 100000\n"}},
       2.0},
      {"v2: unlimited everywhere",
       line("/", "/unified", "cgroup2", "rw"),
       "0::/x\n",
       {{"unified/x/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v1: cpu beside cpuacct with a quota; the memory hierarchy is not looked at",
       line("/", "/cpu,cpuacct", "cgroup", "rw,cpu,cpuacct") +
           line("/", "/memory", "cgroup", "rw,memory"),
       "5:memory:/job\n3:cpu,cpuacct:/job\n",
       {{"cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
        {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
        {"memory/job/cpu.cfs_quota_us", "100000\n"},
        {"memory/job/cpu.cfs_period_us", "100000\n"}},
       2.5},
      {"v1 quota -1 is no limit; v2 beside it sets one",
       line("/", "/cpu", "cgroup", "rw,cpu") + line("/", "/unified", "cgroup2", "rw"),
       "2:cpu:/\n0::/\n",
       {{"cpu/cpu.cfs_quota_us", "-1\n"},
        {"cpu/cpu.cfs_period_us", "100000\n"},
        {"unified/cpu.max", "400000 100000\n"}},
       4.0},
      {"a mount point with a space, written as \\040",
       "30 20 0:26 / ROOT/with\\040space rw - cgroup2 cgroup2 rw\n",
       "0::/\n",
       {{"with space/cpu.max", "50000 100000\n"}},
       0.5},
      {"no control groups at all", "", "", {}, std::nullopt},
      {"limit files that cannot be read",
       line("/", "/unified", "cgroup2", "rw"),
       "0::/gone\n",
       {},
       std::nullopt},
      {"garbage in cpu.max",
       line("/", "/unified", "cgroup2", "rw"),
       "0::/\n",
       {{"unified/cpu.max", "lots 100000\n"}},
       std::nullopt},
  };
  const ReadSmallFile read = [](const std::string& path) -> std::optional<std::string> {
    std::string text;
    if (!read_file(path, text)) return std::nullopt;
    return text;
  };
  for (const Case& c : cases) {
    // A new folder for each row, so one row's limit files can't affect the next.
    testing::TempDir tree;
    std::string mountinfo = c.mountinfo;
    // A row can hold two mount lines, each with its own ROOT.
    for (std::size_t at = mountinfo.find("ROOT"); at != std::string::npos;
         at = mountinfo.find("ROOT", at)) {
      mountinfo.replace(at, 4, tree.path());
    }
    for (const auto& [name, content] : c.files) tree.write(name, content);
    EXPECT_EQ(cgroup_cpu_limit(mountinfo, c.cgroup, read), c.limit) << c.name;
  }
}

#endif

}  // namespace
}  // namespace ardyx::platform
