// Linked into every test program on Linux: before main runs, the process gets a mount namespace
// of its own in which /var/tmp and /dev/shm are empty folders in memory. The quick scan walks
// both, and on a shared machine they hold other programs' files (benchmark trees of millions of
// files among them), which no test may depend on or wait for. Programs a test starts inherit the
// namespace. Where no namespace can be made (no privileges), the machine's folders stay.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

class PrivateMachineTmp {
 public:
  PrivateMachineTmp() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without privileges a user namespace that maps this user to itself gives the same.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return;
      write_text("/proc/self/setgroups", "deny");
      if (!write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
          !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        return;
      }
    }
    // Nothing mounted here reaches the namespace this one came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    for (const char* folder : {"/var/tmp", "/dev/shm"}) {
      ::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    }
  }
};

const PrivateMachineTmp private_machine_tmp;

}  // namespace
