// The detection engine's operations under the names the pages and the program use: the
// single-file verdict, the digest, the path rules, and the parallel scans with their profiles.
// It holds no state of a verdict's own: it delegates to a Detector (the immutable rules and
// steps), the Caches (what scans learn) and, per operation, a Scan (one run).
//
// Threading: scan_file, calc_md5, _should_scan_file, _is_system_path and heuristic_scan may run
// on any number of threads at once. The stop request and the acceleration option are atomic
// flags written by the UI thread for the pages' scans; every scan made here (or by make_scan)
// polls that stop request, while the process monitor uses a context of its own that no page's
// stop or acceleration reaches. One scan operation at a time per engine.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/thread_annotations.h"
#include "engine/caches.h"
#include "engine/detector.h"
#include "engine/exclusions.h"
#include "engine/heuristics.h"
#include "engine/scan.h"
#include "engine/scan_context.h"
#include "engine/threat_info.h"
#include "engine/virus_db.h"
#include "engine/walker.h"

namespace ardyx {

class ScanEngine {
 public:
  using ThreatCallback = ardyx::ThreatCallback;
  using ProgressCallback = ardyx::ProgressCallback;
  using PathCallback = ardyx::PathCallback;
  using WalkStage = ardyx::WalkStage;

  // On the application's detector and caches, which must outlive the engine.
  ScanEngine(const Detector& detector, Caches& caches);
  // On a detector that set_detector may replace while the program runs: each operation takes
  // the detector in force at its start and holds it to its end, so a replaced one lives on
  // until the scans that took it are over.
  ScanEngine(std::shared_ptr<const Detector> detector, Caches& caches);
  // With a detector and caches of its own: the standard steps over `db`, the clean-hash cache
  // from `cache_file` and the rescan index beside it (`index_clock` is the index's clock; empty:
  // the system clock).
  explicit ScanEngine(const VirusDB& db, std::string cache_file = std::string(WHITELIST_CACHE_FILE),
                      FileIndex::Clock index_clock = {});

  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;
  ~ScanEngine();

  // The detector in force now. The reference stays valid while that detector is in force (or
  // held elsewhere); an operation that must outlive a replacement takes current_detector().
  const Detector& detector() const { return *current_detector(); }
  std::shared_ptr<const Detector> current_detector() const;
  // Puts `detector` in force for the operations that start from now on (any thread).
  void set_detector(std::shared_ptr<const Detector> detector);
  Caches& caches() { return caches_; }
  const VirusDB& db() const { return detector().db(); }
  WhiteListCache& whitelist() { return caches_.whitelist(); }
  const WhiteListCache& whitelist() const { return caches_.whitelist(); }
  // The digests of files by their identity, so that an unchanged file is not read again. Saved
  // at the end of every scan run, and at exit.
  FileIndex& file_index() { return caches_.file_index(); }

  // The single-file verdict: a threat, or no value. Never throws. The first form works for the
  // pages (the stop request and acceleration option as they are now), the second on the
  // caller's context.
  std::optional<ThreatInfo> scan_file(const std::string& filepath);
  std::optional<ThreatInfo> scan_file(const std::string& filepath, ScanContext& context);
  // MD5 of the file's content as 32 lower-case hex digits; no value for a file that is not
  // a scan-eligible regular file, cannot be read, or when a stop is requested while it is read.
  std::optional<std::string> calc_md5(const std::string& filepath) const;
  std::optional<std::string> calc_md5(const std::string& filepath,
                                      const ScanContext& context) const;
  bool _should_scan_file(const std::string& filepath) const;
  bool _is_system_path(std::string_view filepath) const;
  const std::unordered_set<std::string>& _get_system_dirs() const;
  std::optional<Finding> heuristic_scan(const std::string& filepath) const;
  bool _is_script_file(std::string_view filepath) const;

  // The pages' stop request: set by stop() (and by a stop through any scan made here), cleared
  // only by reset(), which each page calls before it starts a scan.
  void stop() { stop_->store(true); }
  void reset() { stop_->store(false); }
  bool stop_requested() const { return stop_->load(); }
  // The acceleration option of the pages' next scan.
  bool gpu_accel() const { return gpu_accel_.load(); }
  void set_gpu_accel(bool on) { gpu_accel_.store(on); }
  // A seam for tests: the walk observer of the scans made from now on (see ScanOptions). Set it
  // only while no scan runs.
  void set_walk_hook(WalkObserver hook) { walk_hook_ = std::move(hook); }
  // The user's exclusions for the scans made from now on (a running scan keeps the ones it
  // began with). Any thread; the settings replace them whenever they change.
  void set_exclusions(Exclusions exclusions);
  std::shared_ptr<const Exclusions> exclusions() const;

  // A scan run for a page: on this engine's detector, caches and stop request, with the walk
  // hook in force. The page owns it for the run; its request_stop() sets this engine's stop
  // request.
  std::shared_ptr<Scan> make_scan(ScanOptions options, ScanCallbacks callbacks = {}) const;

  // The number of files that the most recent scan run through scan_path_multithread,
  // quick_scan or full_scan passed over because it could not read them (denied, vanished), and
  // of folders it could not list, whose files it could not look at. Read it once that scan has
  // returned.
  std::size_t last_unreadable_count() const { return last_unreadable_.load(); }
  // The number of files whose content that scan read; the others were judged from the rescan
  // index or without a read. Read it once that scan has returned.
  std::size_t last_content_reads() const { return last_content_reads_.load(); }
  // Of those, the files read in the order of their places on the device (see Scan).
  std::size_t last_placed_reads() const { return last_placed_reads_.load(); }
  // The number of files and folders that scan left out for the exclusions.
  std::size_t last_excluded_count() const { return last_excluded_.load(); }
  // The number of files that scan could not judge in full (a container over a budget, damaged
  // or encrypted): neither clean nor threats (see Scan::not_fully_scanned_count).
  std::size_t last_not_fully_scanned_count() const { return last_not_fully_scanned_.load(); }

  // Enumeration, parallel scanning and the scan profiles, each one Scan run with the options
  // as they are now.
  //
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
  // `on_path` is called before each key path is walked (Scan's PathCallback).
  std::vector<ThreatInfo> quick_scan(const ThreatCallback& on_threat = {},
                                     const ProgressCallback& on_progress = {},
                                     const PathCallback& on_path = {});
  std::vector<ThreatInfo> full_scan(const ThreatCallback& on_threat = {},
                                    const ProgressCallback& on_progress = {});

  // The quick scan's key paths, in order, from the environment as it is now.
  std::vector<std::string> _quick_scan_paths() const { return Scan::quick_scan_paths(); }
  // The roots a full scan walks that exist now.
  std::vector<std::string> _full_scan_roots() const { return Scan::full_scan_roots(); }
  // Pool size of the next parallel scan, from the acceleration option and the processor count.
  std::size_t _pool_size() const;
  static std::size_t _pool_size_for(bool accel, std::optional<unsigned> processors) {
    return Scan::pool_size_for(accel, processors);
  }
  static std::size_t _walk_threads_for(std::optional<unsigned> processors) {
    return Scan::walk_threads_for(processors);
  }
  static std::size_t _open_files_for(bool accel, std::optional<unsigned> processors) {
    return Scan::open_files_for(accel, processors);
  }
  static void reserve_scan_files() noexcept { Scan::reserve_scan_files(); }

 private:
  // Publishes a run's counts however it ends.
  struct Published {
    ScanEngine& engine;
    const Scan& scan;
    ~Published();
  };
  ScanOptions _options() const;

  // Set only by the constructor that makes its own.
  std::unique_ptr<Caches> own_caches_;
  mutable Mutex detector_mutex_;
  std::shared_ptr<const Detector> detector_ GUARDED_BY(detector_mutex_);
  Caches& caches_;
  const StopFlag stop_;
  std::atomic<bool> gpu_accel_{false};
  WalkObserver walk_hook_;
  std::atomic<std::size_t> last_unreadable_{0};
  std::atomic<std::size_t> last_content_reads_{0};
  std::atomic<std::size_t> last_placed_reads_{0};
  std::atomic<std::size_t> last_excluded_{0};
  std::atomic<std::size_t> last_not_fully_scanned_{0};
  mutable Mutex exclusions_mutex_;
  std::shared_ptr<const Exclusions> exclusions_ GUARDED_BY(exclusions_mutex_);
};

}  // namespace ardyx
