// Enumeration of the files under a path, the parallel scan over a pool, and the quick and full
// scan profiles.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/scan_engine.h"
#include "engine/settings.h"
#include "engine/thread_pool.h"
#include "engine/winpath.h"
#include "platform/paths.h"

namespace ardyx {

// The enumerated paths of one scan, packed end to end in large blocks. A scan of a few hundred
// thousand files holds all of them at once, so each costs its text, a terminator and one
// pointer, and growing the list never copies the texts.
//
// Threading: filled by the enumerating thread; read-only (any number of readers) afterwards.
class ScanEngine::PathList {
 public:
  void push_back(std::string_view path) {
    const std::size_t need = path.size() + 1;
    if (blocks_.empty() || kBlockSize - used_ < need) {
      blocks_.push_back(std::make_unique<char[]>(std::max(kBlockSize, need)));
      used_ = 0;
    }
    char* start = blocks_.back().get() + used_;
    std::memcpy(start, path.data(), path.size());
    start[path.size()] = '\0';
    starts_.push_back(start);  // if this throws, the bytes are simply overwritten next time
    used_ += need;
  }
  std::size_t size() const { return starts_.size(); }
  const char* operator[](std::size_t i) const { return starts_[i]; }

 private:
  static constexpr std::size_t kBlockSize = 256 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;  // bytes taken in the last block
  std::vector<const char*> starts_;
};

namespace {

// Appends a directory entry's name to its directory's path: one separator between them, none
// when the directory's path already ends in one, so the caller's spelling stays in front.
void join_into(std::string& out, const std::string& dir, std::string_view name) {
  out.assign(dir);
  if (!out.empty() && out.back() != platform::PATH_SEPARATOR) out += platform::PATH_SEPARATOR;
  out.append(name);
}

// The same test as ScanEngine::_should_scan_file, plus the regular-file test the walk needs, in
// the cheaper order: the name is looked at before the file system is asked.
bool is_eligible_regular_file(const std::string& path) {
  std::optional<std::string_view> ext = winpath::extension(path);
  if (!ext) return false;
  const std::string lowered = winpath::lower(*ext);
  if (!std::binary_search(SCAN_EXTENSIONS.begin(), SCAN_EXTENSIONS.end(),
                          std::string_view(lowered))) {
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return static_cast<std::uint64_t>(st.st_size) <= MAX_FILE_SIZE_BYTES;
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Closes a directory stream when it leaves scope.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Reads every name in `dir` but "." and "..", in listing order. False when the directory cannot
// be opened or a read fails part-way; then `names` is left empty, as a failed listing gives
// nothing.
bool list_names(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  DirPtr stream(::opendir(dir.c_str()));
  if (!stream) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) break;
    if (!is_dot_or_dotdot(entry->d_name)) names.emplace_back(entry->d_name);
  }
  if (errno != 0) {
    names.clear();
    return false;
  }
  return true;
}

// The names of the subdirectories of `dir` in listing order. Symbolic links are left out at
// once: the walk never enters them, so there is no need to find out where they point.
bool list_subdirs(const std::string& dir, std::vector<std::string>& subdirs, std::string& scratch) {
  subdirs.clear();
  DirPtr stream(::opendir(dir.c_str()));
  if (!stream) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) break;
    if (is_dot_or_dotdot(entry->d_name)) continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems do not report the type in the listing.
      join_into(scratch, dir, entry->d_name);
      struct stat st;
      is_dir = ::lstat(scratch.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) subdirs.emplace_back(entry->d_name);
  }
  if (errno != 0) {
    subdirs.clear();
    return false;
  }
  return true;
}

// The last component of a directory's path, trailing separators ignored.
std::string_view last_component(std::string_view path) {
  while (!path.empty() && path.back() == platform::PATH_SEPARATOR) path.remove_suffix(1);
  const std::size_t sep = path.rfind(platform::PATH_SEPARATOR);
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

// Whether the subdirectory `name` of `parent` matches a pruned name. An entry such as
// "Windows\Prefetch" is matched against the parent's name and the subdirectory's own.
bool is_pruned(std::string_view parent, std::string_view name) {
  for (std::string_view entry : PRUNED_DIR_NAMES) {
    const std::size_t split = entry.find('\\');
    if (split == std::string_view::npos) {
      if (name == entry) return true;
    } else if (name == entry.substr(split + 1) &&
               last_component(parent) == entry.substr(0, split)) {
      return true;
    }
  }
  return false;
}

// Kernel pseudo file systems, which a full scan stays out of: their files are not files on a
// disk, some of them block or never end when read, and /proc alone repeats the whole tree under
// every process's root.
constexpr std::string_view kPseudoFsTypes[] = {
    "proc",       "sysfs",  "devtmpfs", "devpts", "cgroup",   "cgroup2", "tracefs",     "debugfs",
    "securityfs", "pstore", "bpf",      "mqueue", "configfs", "fusectl", "binfmt_misc",
};
// Their statfs magic numbers; devtmpfs has none of its own (it reports tmpfs's) and is found
// through the mount table.
constexpr unsigned long kPseudoFsMagic[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x74726163,  // tracefs
    0x64626720,  // debugfs
    0x73636673,  // securityfs
    0x6165676c,  // pstore
    0xcafe4a11,  // bpf
    0x19800202,  // mqueue
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x42494e4d,  // binfmt_misc
};

// Tells whether a subdirectory is the root of a kernel pseudo file system.
//
// Threading: built and used by one enumerating thread.
class PseudoFsFilter {
 public:
  // Reads the devices of the pseudo file systems mounted now from /proc/self/mountinfo. Where
  // that cannot be read, the statfs magic numbers still catch all but devtmpfs.
  PseudoFsFilter() {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
      // "id parent major:minor root mount-point options [optional...] - type source options"
      unsigned major = 0;
      unsigned minor = 0;
      if (std::sscanf(line.c_str(), "%*u %*u %u:%u", &major, &minor) != 2) continue;
      const std::size_t dash = line.find(" - ");
      if (dash == std::string::npos) continue;
      const std::size_t type_start = dash + 3;
      const std::size_t type_end = line.find(' ', type_start);
      const std::string_view type = std::string_view(line).substr(
          type_start, type_end == std::string::npos ? std::string::npos : type_end - type_start);
      if (std::find(std::begin(kPseudoFsTypes), std::end(kPseudoFsTypes), type) !=
          std::end(kPseudoFsTypes)) {
        devices_.push_back(makedev(major, minor));
      }
    }
  }

  // `st` is the subdirectory's own lstat; only a directory on another device than its parent
  // can be a mount point, so the rest cost nothing.
  bool excludes(const std::string& path, const struct stat& st, dev_t parent_dev) const {
    if (st.st_dev == parent_dev) return false;
    if (std::find(devices_.begin(), devices_.end(), st.st_dev) != devices_.end()) return true;
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return std::find(std::begin(kPseudoFsMagic), std::end(kPseudoFsMagic), type) !=
           std::end(kPseudoFsMagic);
  }

 private:
  std::vector<dev_t> devices_;
};

// The results of one parallel scan's tasks, in the order they finished. A run of results
// without a threat is kept as one count, so a scan that finds nothing keeps nothing per file.
//
// Threading: pool workers push, the calling thread takes; one mutex and one condition variable.
class CompletionQueue {
 public:
  struct Result {
    std::size_t clean = 0;  // number of results in a run without a threat or an error
    std::unique_ptr<ThreatInfo> threat;
    std::exception_ptr error;
  };

  explicit CompletionQueue(std::size_t total) : total_(total) {}

  // One finished task. After close() only the count of finished tasks is kept.
  void push(std::unique_ptr<ThreatInfo> threat, std::exception_ptr error) noexcept {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      ++finished_;
      wake = results_.empty() || finished_ == total_;
      if (!closed_) {
        try {
          if (!threat && !error && !results_.empty() && !results_.back().threat &&
              !results_.back().error) {
            ++results_.back().clean;
          } else {
            Result& r = results_.emplace_back();
            r.clean = (threat || error) ? 0 : 1;
            r.threat = std::move(threat);
            r.error = std::move(error);
          }
        } catch (...) {
          // Out of memory: this result is lost; the count above still lets the scan end.
        }
      }
    }
    if (wake) ready_.notify_one();
  }

  // Waits for results and takes all there are; an empty batch once every task has finished and
  // every result has been taken.
  std::deque<Result> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !results_.empty() || finished_ == total_; });
    std::deque<Result> batch;
    batch.swap(results_);
    return batch;
  }

  // The calling thread takes no more results.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    results_.clear();
  }

 private:
  const std::size_t total_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Result> results_;
  std::size_t finished_ = 0;
  bool closed_ = false;
};

}  // namespace

void ScanEngine::_walk(const std::string& path, bool recursive, bool skip_system,
                       bool skip_pseudo_fs, PathList& out) {
  struct stat top;
  const bool top_exists = ::stat(path.c_str(), &top) == 0;
  if (top_exists && S_ISREG(top.st_mode)) {
    // The verdict makes the system-path test, not the enumeration.
    if (_should_scan_file(path)) out.push_back(path);
    return;
  }

  std::vector<std::string> names;
  std::string entry_path;
  if (!recursive) {
    if (!list_names(path, names)) return;
    for (const std::string& name : names) {
      join_into(entry_path, path, name);
      if (is_eligible_regular_file(entry_path)) out.push_back(entry_path);
    }
    return;
  }

  const auto hook = [this](WalkStage stage, const std::string& dir, const std::string& entry) {
    if (_walk_hook) _walk_hook(stage, dir, entry);
  };
  std::optional<PseudoFsFilter> pseudo;
  if (skip_pseudo_fs) pseudo.emplace();

  struct Pending {
    std::string path;
    dev_t dev;
  };
  // Depth first and top-down: a directory's subdirectories go on the stack in reverse listing
  // order, so they come off it in listing order, each with its whole subtree.
  std::vector<Pending> stack;
  stack.push_back({path, top_exists ? top.st_dev : dev_t{}});
  std::vector<std::string> subdirs;
  static const std::string kNoEntry;
  while (!stack.empty()) {
    const Pending current = std::move(stack.back());
    stack.pop_back();
    // A directory that cannot be listed is passed over with its subtree.
    if (!list_subdirs(current.path, subdirs, entry_path)) continue;

    hook(WalkStage::kReached, current.path, kNoEntry);
    if (stop_requested.load()) return;
    if (skip_system && _is_system_path(current.path)) continue;
    std::erase_if(subdirs, [&](const std::string& name) { return is_pruned(current.path, name); });

    // The files come from a second listing. If that one fails, the enumeration ends with what
    // it has gathered.
    hook(WalkStage::kBeforeFileListing, current.path, kNoEntry);
    if (!list_names(current.path, names)) return;
    for (const std::string& name : names) {
      hook(WalkStage::kBeforeEntry, current.path, name);
      if (stop_requested.load()) return;
      join_into(entry_path, current.path, name);
      if (is_eligible_regular_file(entry_path)) out.push_back(entry_path);
    }

    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) {
      join_into(entry_path, current.path, *it);
      struct stat sub;
      // Looked at now, just before it is entered: a symbolic link to a directory is not.
      if (::lstat(entry_path.c_str(), &sub) != 0 || S_ISLNK(sub.st_mode)) continue;
      if (pseudo && pseudo->excludes(entry_path, sub, current.dev)) continue;
      stack.push_back({entry_path, sub.st_dev});
    }
  }
}

std::vector<std::string> ScanEngine::_get_files_to_scan(const std::string& path, bool recursive,
                                                        bool skip_system) {
  return _get_files_to_scan(path, recursive, skip_system, false);
}

std::vector<std::string> ScanEngine::_get_files_to_scan(const std::string& path, bool recursive,
                                                        bool skip_system, bool skip_pseudo_fs) {
  try {
    PathList list;
    _walk(path, recursive, skip_system, skip_pseudo_fs, list);
    std::vector<std::string> files;
    files.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) files.emplace_back(list[i]);
    return files;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::size_t ScanEngine::_pool_size_for(bool accel, std::optional<unsigned> processors) {
  if (!accel) return SCAN_THREADS;
  const std::size_t count = processors.value_or(static_cast<unsigned>(SCAN_THREADS));
  return std::max(SCAN_THREADS, count) * GPU_SCAN_THREADS_MULTIPLIER;
}

std::size_t ScanEngine::_pool_size() const {
  return _pool_size_for(gpu_accel.load(), platform::processor_count());
}

std::vector<ThreatInfo> ScanEngine::scan_path_multithread(const std::string& path, bool recursive,
                                                          const ThreatCallback& on_threat,
                                                          const ProgressCallback& on_progress,
                                                          bool skip_system) {
  return _scan_parallel(path, recursive, on_threat, on_progress, skip_system, false);
}

std::vector<ThreatInfo> ScanEngine::_scan_parallel(const std::string& path, bool recursive,
                                                   const ThreatCallback& on_threat,
                                                   const ProgressCallback& on_progress,
                                                   bool skip_system, bool skip_pseudo_fs) {
  PathList files;
  _walk(path, recursive, skip_system, skip_pseudo_fs, files);
  const std::size_t total = files.size();
  if (total == 0) return {};

  std::mutex progress_mutex;  // the scan's lock: guards `scanned` and serialises on_progress
  std::size_t scanned = 0;
  CompletionQueue completed(total);
  const auto scan_one = [&](std::size_t index) {
    if (stop_requested.load()) {
      completed.push(nullptr, nullptr);
      return;
    }
    std::unique_ptr<ThreatInfo> threat;
    std::exception_ptr error;
    try {
      std::optional<ThreatInfo> verdict = scan_file(std::string(files[index]));
      {
        std::lock_guard lock(progress_mutex);
        const std::size_t current = ++scanned;
        if (on_progress) on_progress(current, total);
      }
      if (verdict) threat = std::make_unique<ThreatInfo>(std::move(*verdict));
    } catch (...) {
      error = std::current_exception();
    }
    completed.push(std::move(threat), std::move(error));
  };

  std::vector<ThreatInfo> threats;
  std::exception_ptr error;
  {
    // Declared after everything its tasks use, so that it is joined before they go away even
    // when this block is left by an exception.
    IndexThreadPool pool(_pool_size(), total, scan_one);
    bool taking = true;
    while (taking) {
      std::deque<CompletionQueue::Result> batch = completed.take();
      if (batch.empty()) break;
      for (CompletionQueue::Result& result : batch) {
        const std::size_t count = (result.threat || result.error) ? 1 : result.clean;
        for (std::size_t i = 0; i < count && taking; ++i) {
          // A stop drops the results not yet taken. Nothing queued is cancelled: those tasks
          // see the stop themselves and return at once, and the pool is still joined below.
          if (stop_requested.load()) {
            taking = false;
          } else if (result.error) {
            error = result.error;
            taking = false;
          } else if (result.threat) {
            threats.push_back(std::move(*result.threat));
            if (on_threat) {
              try {
                on_threat(threats.back());
              } catch (...) {
                error = std::current_exception();
                taking = false;
              }
            }
          }
        }
        if (!taking) break;
      }
    }
    completed.close();
    pool.join();
  }
  if (error) std::rethrow_exception(error);
  return threats;
}

std::vector<std::string> ScanEngine::_quick_scan_paths() const {
  const std::string windir = platform::env("WINDIR").value_or("C:\\Windows");
  const std::string appdata = platform::env("APPDATA").value_or("");
  const auto joined = [](std::string base, std::initializer_list<const char*> parts) {
    for (const char* part : parts) base = platform::join(base, part);
    return base;
  };
  return {
      joined(windir, {"System32", "drivers"}),
      joined(windir, {"System32", "drivers", "etc"}),
      joined(appdata, {"Microsoft", "Windows", "Start Menu", "Programs", "Startup"}),
      joined(windir, {"Temp"}),
      platform::temp_dir(),
      joined(windir, {"System32", "config", "systemprofile", "Desktop"}),
  };
}

std::vector<ThreatInfo> ScanEngine::quick_scan(const ThreatCallback& on_threat,
                                               const ProgressCallback& on_progress) {
  std::vector<ThreatInfo> threats;
  for (const std::string& key_path : _quick_scan_paths()) {
    struct stat st;
    if (stop_requested.load() || ::stat(key_path.c_str(), &st) != 0) continue;
    std::vector<ThreatInfo> found =
        scan_path_multithread(key_path, true, on_threat, on_progress, false);
    threats.insert(threats.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
  }
  return threats;
}

std::vector<std::string> ScanEngine::_full_scan_roots() const {
  // One tree on this system, where Windows has a root per drive letter.
  std::vector<std::string> roots;
  struct stat st;
  if (::stat("/", &st) == 0) roots.emplace_back("/");
  return roots;
}

std::vector<ThreatInfo> ScanEngine::full_scan(const ThreatCallback& on_threat,
                                              const ProgressCallback& on_progress) {
  std::vector<ThreatInfo> threats;
  for (const std::string& root : _full_scan_roots()) {
    if (stop_requested.load()) return threats;
    std::vector<ThreatInfo> found = _scan_parallel(root, true, on_threat, on_progress, true, true);
    threats.insert(threats.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
  }
  return threats;
}

}  // namespace ardyx
