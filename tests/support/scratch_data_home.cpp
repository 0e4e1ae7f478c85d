// Linked into every test program: the process gets a scratch XDG_DATA_HOME (on Windows
// LOCALAPPDATA) before main runs,
// so that nothing a test does (the quarantine folder above all) reaches the user's own data
// folder, and tests running side by side never share one. Programs a test starts inherit it.
#include <stdlib.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace {

class ScratchDataHome {
 public:
  ScratchDataHome() {
#if defined(_WIN32)
    // No fork on Windows: the folder is this process's alone.
    path_ = std::make_unique<ardyx::testing::TempDir>();
    ardyx::testing::ScopedEnv::set("LOCALAPPDATA", path_->path().c_str());
#else
    std::string pattern = std::filesystem::temp_directory_path().string() + "/ardyx-data-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    owner_ = ::getpid();
    ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
#endif
  }
#if defined(_WIN32)
  ~ScratchDataHome() = default;

 private:
  std::unique_ptr<ardyx::testing::TempDir> path_;
};
#else
  ~ScratchDataHome() {
    // A forked child that exits normally must not remove its parent's folder.
    if (path_.empty() || ::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::string path_;
  pid_t owner_ = 0;
};
#endif

const ScratchDataHome scratch_data_home;

}  // namespace
