// Linked into every test program on Linux: before main runs, the process gets a mount namespace
// of its own in which /var/tmp and /dev/shm are empty folders in memory. The quick scan walks
// both, and on a shared machine they hold other programs' files (benchmark trees of millions of
// files among them), which no test may depend on or wait for. Programs a test starts inherit the
// namespace. Where no namespace can be made (without privileges), the machine's folders stay.
#include <sched.h>
#include <sys/mount.h>

#include <initializer_list>

namespace {

class PrivateMachineTmp {
 public:
  PrivateMachineTmp() {
    // A user namespace would do without privileges, but it would also give the tests powers
    // over their own files (reading one whose permissions forbid it) that they must not have.
    if (::unshare(CLONE_NEWNS) != 0) return;
    // Nothing mounted here reaches the namespace this one came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    for (const char* folder : {"/var/tmp", "/dev/shm"}) {
      ::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    }
  }
};

const PrivateMachineTmp private_machine_tmp;

}  // namespace
