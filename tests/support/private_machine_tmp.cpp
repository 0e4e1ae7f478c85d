// Linked into every test program on Linux: before main runs, ARDYX_MACHINE_TEMP_DIRS names two
// empty folders of the process's own, which the quick scan then walks in place of /var/tmp and
// /dev/shm. On a shared machine those hold other programs' files (benchmark trees of millions of
// files, a checkout of this project among them), which no test may depend on or wait for.
// Programs a test starts inherit the variable. The folders go when the program ends.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateMachineTmp {
 public:
  PrivateMachineTmp() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ardyx-machine-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    std::error_code ignored;
    std::filesystem::create_directory(root_ + "/var-tmp", ignored);
    std::filesystem::create_directory(root_ + "/dev-shm", ignored);
    const std::string dirs = root_ + "/var-tmp:" + root_ + "/dev-shm";
    ::setenv("ARDYX_MACHINE_TEMP_DIRS", dirs.c_str(), 0);
  }
  ~PrivateMachineTmp() {
    if (root_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  PrivateMachineTmp(const PrivateMachineTmp&) = delete;
  PrivateMachineTmp& operator=(const PrivateMachineTmp&) = delete;

 private:
  std::string root_;
};

const PrivateMachineTmp private_machine_tmp;

}  // namespace
