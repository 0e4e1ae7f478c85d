// The detection engine: the single-file verdict and the tests it is built from.
//
// Threading: scan_file, calc_md5, _should_scan_file, _is_system_path and heuristic_scan may run
// on any number of threads at once. stop_requested and gpu_accel are atomic flags written by the
// UI thread; the system directory set is built once, by whichever thread needs it first.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/heuristics.h"
#include "engine/threat_info.h"
#include "engine/virus_db.h"
#include "engine/whitelist_cache.h"

namespace ardyx {

class ScanEngine {
 public:
  // Loads the clean-hash cache from `cache_file` and creates the quarantine directory in the
  // user's temporary directory. Throws std::runtime_error, naming the path, when the quarantine
  // directory cannot be created or is not safe to use.
  explicit ScanEngine(const VirusDB& db,
                      std::string cache_file = std::string(WHITELIST_CACHE_FILE));

  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;

  // The single-file verdict: a threat, or no value. Never throws.
  std::optional<ThreatInfo> scan_file(const std::string& filepath);
  // MD5 of the file's content as 32 lower-case hex digits; no value for a file that is not
  // scan-eligible, cannot be read, or when a stop is requested while it is read.
  std::optional<std::string> calc_md5(const std::string& filepath) const;
  bool _should_scan_file(const std::string& filepath) const;
  bool _is_system_path(std::string_view filepath) const;
  const std::unordered_set<std::string>& _get_system_dirs() const;
  std::optional<Finding> heuristic_scan(const std::string& filepath) const;
  bool _is_script_file(std::string_view filepath) const;
  // Joins the temporary directory with the quarantine directory's name and creates it.
  static std::string _init_quarantine();

  void stop() { stop_requested.store(true); }
  void reset() { stop_requested.store(false); }

  const VirusDB& db;
  std::atomic<bool> stop_requested{false};
  WhiteListCache whitelist;
  const std::string quarantine_dir;
  std::atomic<bool> gpu_accel{false};

 private:
  std::unordered_set<std::string> _build_system_dirs_cache() const;

  mutable std::once_flag _system_dirs_once;
  mutable std::unordered_set<std::string> _system_dirs_cache;

  // Enumeration, parallel scanning and the scan profiles (scan_parallel.cpp).
  //
  // Threading: each scan operation runs on the thread that calls it, with a pool of its own that
  // is joined before it returns. on_progress runs on the pool's threads, serialised by the scan's
  // lock; on_threat runs on the calling thread. One scan at a time per engine.
 public:
  using ThreatCallback = std::function<void(const ThreatInfo&)>;
  using ProgressCallback = std::function<void(std::size_t current, std::size_t total)>;

  // The scan-eligible files under `path`, in the order the walk gathers them.
  std::vector<std::string> _get_files_to_scan(const std::string& path, bool recursive = true,
                                              bool skip_system = false);
  // As above; with `skip_pseudo_fs` the walk also stays out of kernel pseudo file systems
  // (proc, sysfs, devtmpfs and the like), as the full scan does.
  std::vector<std::string> _get_files_to_scan(const std::string& path, bool recursive,
                                              bool skip_system, bool skip_pseudo_fs);
  // Enumerates, judges every file on a pool and returns the threats in the order taken. An
  // exception thrown by a callback reaches the caller once every queued task has run.
  std::vector<ThreatInfo> scan_path_multithread(const std::string& path, bool recursive = true,
                                                const ThreatCallback& on_threat = {},
                                                const ProgressCallback& on_progress = {},
                                                bool skip_system = false);
  std::vector<ThreatInfo> quick_scan(const ThreatCallback& on_threat = {},
                                     const ProgressCallback& on_progress = {});
  std::vector<ThreatInfo> full_scan(const ThreatCallback& on_threat = {},
                                    const ProgressCallback& on_progress = {});

  // The quick scan's key paths, in order, from the environment as it is now.
  std::vector<std::string> _quick_scan_paths() const;
  // The roots a full scan walks that exist now.
  std::vector<std::string> _full_scan_roots() const;
  // Pool size of the next parallel scan, from gpu_accel and the processor count.
  std::size_t _pool_size() const;
  static std::size_t _pool_size_for(bool accel, std::optional<unsigned> processors);

  // A seam for tests: when set, the walk calls it on the enumerating thread at these points (at
  // kReached and kBeforeEntry just before it polls the stop request). Set it only while no scan
  // runs.
  enum class WalkStage {
    kReached,            // a directory was listed and is about to be handled (dir)
    kBeforeFileListing,  // its files are about to be listed again (dir)
    kBeforeEntry,        // one entry of that second listing is next (dir, entry)
  };
  std::function<void(WalkStage stage, const std::string& dir, const std::string& entry)> _walk_hook;

 private:
  class PathList;
  void _walk(const std::string& path, bool recursive, bool skip_system, bool skip_pseudo_fs,
             PathList& out);
  std::vector<ThreatInfo> _scan_parallel(const std::string& path, bool recursive,
                                         const ThreatCallback& on_threat,
                                         const ProgressCallback& on_progress, bool skip_system,
                                         bool skip_pseudo_fs);
};

}  // namespace ardyx
