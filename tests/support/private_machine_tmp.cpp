// Linked into every test program on Linux: before main runs, the process gets a mount namespace
// of its own in which /var/tmp and /dev/shm are empty folders in memory. The quick scan walks
// both, and on a shared machine they hold other programs' files (benchmark trees of millions of
// files among them), which no test may depend on or wait for. Programs a test starts inherit the
// namespace. Where no namespace can be made (without privileges), the machine's folders stay.
//
// A checkout that lies in one of those folders stays where it is: the entry of the folder that
// holds the test program or the working folder is bound into the empty one at its own name, so
// that the build's and the sources' paths keep working (the quick scan then walks that entry
// too).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The entry of `folder` (with its trailing '/') that holds `path`, or empty.
std::string entry_holding(const std::string& folder, const std::string& path) {
  if (path.compare(0, folder.size(), folder) != 0) return {};
  const std::size_t end = path.find('/', folder.size());
  return path.substr(0, end);
}

class PrivateMachineTmp {
 public:
  PrivateMachineTmp() {
    std::vector<std::string> held;
    std::array<char, PATH_MAX> buffer{};
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n > 0) held.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) held.emplace_back(buffer.data());

    struct Kept {
      std::string path;
      int fd;
    };
    std::vector<Kept> kept;
    for (const char* folder : {"/var/tmp/", "/dev/shm/"}) {
      for (const std::string& path : held) {
        const std::string entry = entry_holding(folder, path);
        if (entry.empty() || entry.size() == std::string(folder).size()) continue;
        bool known = false;
        for (const Kept& k : kept) known = known || k.path == entry;
        if (known) continue;
        const int fd = ::open(entry.c_str(), O_PATH | O_CLOEXEC | O_DIRECTORY);
        if (fd >= 0) kept.push_back({entry, fd});
      }
    }

    // A user namespace would do without privileges, but it would also give the tests powers
    // over their own files (reading one whose permissions forbid it) that they must not have.
    if (::unshare(CLONE_NEWNS) == 0 &&
        // Nothing mounted here reaches the namespace this one came from.
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      for (const char* folder : {"/var/tmp", "/dev/shm"}) {
        ::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
      }
      for (const Kept& k : kept) {
        const std::string source = "/proc/self/fd/" + std::to_string(k.fd);
        if (::mkdir(k.path.c_str(), 0755) == 0 || errno == EEXIST) {
          ::mount(source.c_str(), k.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
        }
      }
    }
    for (const Kept& k : kept) ::close(k.fd);
  }
};

const PrivateMachineTmp private_machine_tmp;

}  // namespace
