// One scan run: enumeration of the files under a path, the parallel verdicts over a pool, and
// the quick and full scan profiles, with the run's options, stop request, counts and callbacks.
// A page makes one per run and keeps it while the run goes on; its stop button asks the run to
// stop through it.
//
// Threading: one run operation (scan_path, quick or full) at a time, on the thread that calls it,
// with a pool of its own that is joined before it returns. on_progress runs on the pool's
// threads, serialised by the scan's lock; on_threat, on_not_fully_scanned and on_path run on the
// calling thread.
// request_stop and stop_requested may be called from any thread at any time; the counts are
// read once the run has returned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/caches.h"
#include "engine/detector.h"
#include "engine/exclusions.h"
#include "engine/md5_lanes.h"
#include "engine/scan_context.h"
#include "engine/threat_info.h"
#include "engine/walker.h"

namespace ardyx {

using ThreatCallback = std::function<void(const ThreatInfo&)>;
using ProgressCallback = std::function<void(std::size_t current, std::size_t total)>;
// Before each key path a quick scan walks: `index` from 0 over the `count` key paths that will
// be walked (those that exist), and the path.
using PathCallback =
    std::function<void(std::size_t index, std::size_t count, const std::string& path)>;

// A file that a scan could not judge in full and that is therefore neither clean nor a threat:
// a container over a budget, damaged, or with a member that needs a password. Shown to the user
// as "未完全扫描".
struct NotFullyScanned {
  std::string path;    // the file on disk, as enumerated
  std::string reason;  // why, in the user's words, naming the member where there is one
};
using NotFullyScannedCallback = std::function<void(const NotFullyScanned&)>;

struct ScanCallbacks {
  ThreatCallback on_threat;
  ProgressCallback on_progress;
  PathCallback on_path;
  // Runs on the calling thread, as on_threat does.
  NotFullyScannedCallback on_not_fully_scanned = {};
};

struct ScanOptions {
  bool accel = false;  // the larger pool and read size
  // The pool's size; 0: the size the acceleration option gives (pool_size_for).
  std::size_t threads = 0;
  // For scan_path(): whether directories are walked below the first level, whether system
  // directories are walked into, and whether kernel pseudo file systems are.
  bool recursive = true;
  bool skip_system = false;
  bool skip_pseudo_fs = false;
  // The user's exclusions: folders not entered and files not judged by any walk of the run.
  std::shared_ptr<const Exclusions> exclusions;
  // A seam for tests: when set, the walk calls it (at kReached and kBeforeEntry just before it
  // polls the stop request) and runs on the enumerating thread alone.
  WalkObserver walk_observer;
};

// A stop request that a scan polls; shared, so that whoever made the scan can hold it too.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

class Scan {
 public:
  // `stop` is the stop request to poll (a fresh one when null). The detector and the caches
  // must outlive the scan.
  Scan(const Detector& detector, Caches& caches, ScanOptions options = {},
       ScanCallbacks callbacks = {}, StopFlag stop = nullptr);
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  void request_stop() { stop_->store(true); }
  bool stop_requested() const { return stop_->load(); }
  const ScanOptions& options() const { return options_; }

  // The scan-eligible files under `path` with the options' walk, in the order gathered.
  std::vector<std::string> files(const std::string& path);
  // Enumerates, judges every file on a pool and returns the threats in the order taken. An
  // exception thrown by a callback reaches the caller once every queued task has run.
  std::vector<ThreatInfo> scan_path(const std::string& path);
  // The same with these walk options in place of the scan's own.
  std::vector<ThreatInfo> scan_path(const std::string& path, bool recursive, bool skip_system);
  // The key paths that exist, one parallel scan each, threats key path by key path.
  std::vector<ThreatInfo> quick();
  // Every root, system directories and pseudo file systems left out, threats root by root.
  std::vector<ThreatInfo> full();

  // Files passed over because they could not be read (denied, vanished), and folders that could
  // not be listed, so far in this scan; and the files whose content it read (the others were
  // judged from the rescan index or without a read).
  std::size_t unreadable_count() const { return context_.unreadable.load(); }
  std::size_t content_read_count() const { return context_.content_reads.load(); }
  // Files of the last scans read in the order of their places on the device.
  std::size_t placed_read_count() const { return context_.placed_reads.load(); }
  // Files and folders that the exclusions left out so far in this scan (a folder once).
  std::size_t excluded_count() const { return context_.excluded.load(); }
  // Files reported as not fully scanned so far in this scan: one for each on_not_fully_scanned
  // call (results a stop drops, as it drops threats, are not counted).
  std::size_t not_fully_scanned_count() const { return context_.not_fully_scanned.load(); }

  // The quick scan's key paths, in order, from the environment as it is now.
  static std::vector<std::string> quick_scan_paths();
  // The roots a full scan walks that exist now.
  static std::vector<std::string> full_scan_roots();
  // Pool size with this option and processor count.
  static std::size_t pool_size_for(bool accel, std::optional<unsigned> processors);
  // One stream's hashing rate as a share of one processor's in the lanes at `level`.
  static double one_stream_share(Md5Level level);
  // The size from which a scan that reads `bytes` in all on `processors` busy processors may
  // hash a file in one stream of its own rather than in a lane: the size that one stream takes
  // longer to hash than the lanes of all the processors take for all the bytes.
  static std::uint64_t one_stream_from(std::uint64_t bytes, std::size_t processors, Md5Level level);
  // The size from which a scan hashes a file alone, given the sizes of its large files (any
  // order): the largest of those at or above one_stream_from() whose going alone brings the
  // scan's end soonest; none (the largest value) when the lanes end soonest with all of them.
  static std::uint64_t alone_from(std::vector<std::uint64_t> sizes, std::uint64_t bytes,
                                  std::size_t processors, Md5Level level);
  // Threads that the walk of a scan hands directories out to.
  static std::size_t walk_threads_for(std::optional<unsigned> processors);
  // Files that a scan with this option may hold open at once, the program's others included.
  static std::size_t open_files_for(bool accel, std::optional<unsigned> processors);
  // Makes the room in the process's table of open files that any scan needs. To be called while
  // the program has one thread: growing the table later, with threads running, makes the
  // system wait until every processor has passed a quiescent point (20 to 30 ms here, at the
  // start of the program's first scan). Each scan makes sure of the room again.
  static void reserve_scan_files() noexcept;

 private:
  WalkOptions _walk_options(bool recursive, bool skip_system, bool skip_pseudo_fs) const;
  // The parallel scan of one path: what scan_path, quick and full are built from.
  std::vector<ThreatInfo> _parallel(const std::string& path, const WalkOptions& walk);
  // Saves the rescan index in the background however a run ends.
  struct RunEnd {
    Caches& caches;
    ~RunEnd();
  };

  const Detector& detector_;
  Caches& caches_;
  const ScanOptions options_;
  const ScanCallbacks callbacks_;
  const StopFlag stop_;
  ScanContext context_;
  // Eligible files that this object's parallel scans have walked (a quick scan's key paths, a
  // full scan's roots): the rescan index keeps room for all of them.
  std::size_t files_seen_ = 0;
};

}  // namespace ardyx
