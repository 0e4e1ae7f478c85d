// Runs test code bound by file permission bits even where the tests run as root (as in CI),
// whose capabilities would otherwise read and list every folder. Linux only.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace ardyx::testing {

// Calls `fn` on a thread of its own that has given up the capabilities which pass over
// permission bits (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH). Capabilities belong to each thread
// here, so the rest of the process keeps them, and the threads that `fn` starts inherit the
// thread's. Returns false, without calling `fn`, when they could not be given up.
template <typename Fn>
bool run_bound_by_permissions(Fn&& fn) {
  bool bound = false;
  std::thread thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header, data) != 0) return;
    bound = true;
    std::forward<Fn>(fn)();
  });
  thread.join();
  return bound;
}

}  // namespace ardyx::testing
