/*
 * Turns each engine call into work on a detector, the shared caches and one stop flag. An
 * operation that judges files first copies the pointer to the detector in force and keeps that
 * copy to its end, so a replacement made meanwhile affects only later operations. Single-file
 * calls then build a ScanContext and hand it to FileVerdict, while enumeration and the parallel
 * scans build a Scan. The three parallel operations zero the last-run counts, and a Published
 * object fills them in again as the run ends. The two mutexes guard only the swapping and copying
 * of pointers and are not held while files are judged.
 */
#include "engine/scan_engine.h"

#include <utility>

#include "engine/file_verdict.h"
#include "engine/settings.h"
#include "platform/cpu.h"
#include "platform/paths.h"

namespace ardyx {

// A detector the caller owns is held without ownership (an empty owner).
ScanEngine::ScanEngine(const Detector& detector, Caches& caches)
    : ScanEngine(std::shared_ptr<const Detector>(std::shared_ptr<const Detector>(), &detector),
                 caches) {}

// `detector` must not be null: the operations dereference it unchecked, and set_detector keeps
// that true later by ignoring null.
ScanEngine::ScanEngine(std::shared_ptr<const Detector> detector, Caches& caches)
    : detector_(std::move(detector)),
      caches_(caches),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

// own_caches_ must stay declared before caches_ in the class, because members are initialised in
// declaration order and caches_ binds to the object that own_caches_ holds.
ScanEngine::ScanEngine(const VirusDB& db, std::string cache_file, FileIndex::Clock index_clock)
    : own_caches_(std::make_unique<Caches>(cache_file, std::move(index_clock))),
      detector_(std::make_shared<const Detector>(db)),
      caches_(*own_caches_),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

// Returns a copy made under the lock, so the caller shares ownership and can go on using the
// detector without the lock.
std::shared_ptr<const Detector> ScanEngine::current_detector() const {
  MutexLock lock(detector_mutex_);
  return detector_;
}

void ScanEngine::set_detector(std::shared_ptr<const Detector> detector) {
  if (!detector) return;
  std::shared_ptr<const Detector> old;
  {
    MutexLock lock(detector_mutex_);
    old = std::exchange(detector_, std::move(detector));
  }
  // `old` goes here, outside the lock, unless a running operation still holds it.
}

ScanEngine::~ScanEngine() = default;

// Reads the counts from the scan, so a Published must be declared after its Scan: locals are
// destroyed in reverse order, and the scan is then still alive here, also when an exception ends
// the run.
ScanEngine::Published::~Published() {
  engine.last_unreadable_.store(scan.unreadable_count());
  engine.last_content_reads_.store(scan.content_read_count());
  engine.last_placed_reads_.store(scan.placed_read_count());
  engine.last_excluded_.store(scan.excluded_count());
  engine.last_not_fully_scanned_.store(scan.not_fully_scanned_count());
}

void ScanEngine::set_exclusions(Exclusions exclusions) {
  // Built before the lock is taken, so readers don't wait for the allocation. The object is const
  // and replaced whole, so a scan holding the earlier pointer never sees its exclusions change.
  auto shared = std::make_shared<const Exclusions>(std::move(exclusions));
  MutexLock lock(exclusions_mutex_);
  exclusions_ = std::move(shared);
}

std::shared_ptr<const Exclusions> ScanEngine::exclusions() const {
  MutexLock lock(exclusions_mutex_);
  return exclusions_;
}

const std::unordered_set<std::string>& ScanEngine::_get_system_dirs() const {
  return detector().system_dirs();
}

bool ScanEngine::_is_system_path(std::string_view filepath) const {
  // The temporary pointer lives until the full expression ends, which keeps the detector alive
  // through the call.
  return current_detector()->is_system_path(filepath);
}

bool ScanEngine::_should_scan_file(const std::string& filepath) const {
  return Detector::should_scan_file(filepath);
}

bool ScanEngine::_is_script_file(std::string_view filepath) const {
  return Detector::is_script_file(filepath);
}

std::optional<std::string> ScanEngine::calc_md5(const std::string& filepath) const {
  // The context refers to the engine's stop flag rather than copying its value, so a stop() made
  // during the read is seen. The acceleration option is sampled once, and the context's counts go
  // with it.
  ScanContext context(*stop_, gpu_accel_.load());
  return calc_md5(filepath, context);
}

std::optional<std::string> ScanEngine::calc_md5(const std::string& filepath,
                                                const ScanContext& context) const {
  return FileVerdict::md5_of(filepath, context);
}

std::optional<Finding> ScanEngine::heuristic_scan(const std::string& filepath) const {
  const std::shared_ptr<const Detector> detector = current_detector();
  return FileVerdict(*detector, caches_).heuristic_scan(filepath);
}

std::optional<ThreatInfo> ScanEngine::scan_file(const std::string& filepath) {
  ScanContext context(*stop_, gpu_accel_.load());
  return scan_file(filepath, context);
}

std::optional<ThreatInfo> ScanEngine::scan_file(const std::string& filepath, ScanContext& context) {
  const std::shared_ptr<const Detector> detector = current_detector();
  return FileVerdict(*detector, caches_).judge(filepath, true, context);
}

ScanOptions ScanEngine::_options() const {
  // recursive, skip_system and skip_pseudo_fs keep their defaults here, and threads stays 0, which
  // leaves the pool size to the acceleration option.
  ScanOptions options;
  options.accel = gpu_accel_.load();
  options.walk_observer = walk_hook_;
  options.exclusions = exclusions();
  return options;
}

std::shared_ptr<Scan> ScanEngine::make_scan(ScanOptions options, ScanCallbacks callbacks) const {
  // What the caller set wins; only an empty observer or null exclusions are filled in from the
  // engine. The acceleration option is not filled in: `options.accel` counts as passed, whatever
  // set_gpu_accel last stored.
  if (!options.walk_observer) options.walk_observer = walk_hook_;
  if (!options.exclusions) options.exclusions = exclusions();
  std::shared_ptr<const Detector> detector = current_detector();
  auto scan =
      std::make_shared<Scan>(*detector, caches_, std::move(options), std::move(callbacks), stop_);
  // The page's handle keeps the detector the scan took alive as long as the scan: the scan
  // goes first, then the detector.
  Scan* const raw = scan.get();
  // The raw pointer is taken beforehand because `scan` is moved into the deleter within this same
  // call. The explicit resets are needed since the order in which a closure's captures are
  // destroyed is unspecified.
  return std::shared_ptr<Scan>(
      raw, [scan = std::move(scan), detector = std::move(detector)](Scan*) mutable {
        scan.reset();
        detector.reset();
      });
}

std::vector<std::string> ScanEngine::_get_files_to_scan(const std::string& path, bool recursive,
                                                        bool skip_system) {
  return _get_files_to_scan(path, recursive, skip_system, false);
}

std::vector<std::string> ScanEngine::_get_files_to_scan(const std::string& path, bool recursive,
                                                        bool skip_system, bool skip_pseudo_fs) {
  ScanOptions options = _options();
  options.recursive = recursive;
  options.skip_system = skip_system;
  options.skip_pseudo_fs = skip_pseudo_fs;
  const std::shared_ptr<const Detector> detector = current_detector();
  // Runs without callbacks and without a Published, so the last-run counts still describe the
  // previous parallel scan.
  Scan scan(*detector, caches_, std::move(options), {}, stop_);
  return scan.files(path);
}

std::size_t ScanEngine::_pool_size() const {
  return Scan::pool_size_for(gpu_accel_.load(), platform::usable_processors());
}

std::vector<ThreatInfo> ScanEngine::scan_path_multithread(const std::string& path, bool recursive,
                                                          const ThreatCallback& on_threat,
                                                          const ProgressCallback& on_progress,
                                                          bool skip_system) {
  // After a run that passed over 7 files, last_unreadable_count() gives 0 from here until the new
  // run ends. The stop request is not cleared: one left set by an earlier stop() applies to this
  // run too.
  last_unreadable_.store(0);
  last_content_reads_.store(0);
  last_placed_reads_.store(0);
  last_excluded_.store(0);
  last_not_fully_scanned_.store(0);
  const std::shared_ptr<const Detector> detector = current_detector();
  // on_not_fully_scanned stays empty, so such files show up only in
  // last_not_fully_scanned_count().
  Scan scan(*detector, caches_, _options(), {on_threat, on_progress, {}}, stop_);
  const Published published{*this, scan};
  return scan.scan_path(path, recursive, skip_system);
}

std::vector<ThreatInfo> ScanEngine::quick_scan(const ThreatCallback& on_threat,
                                               const ProgressCallback& on_progress,
                                               const PathCallback& on_path) {
  last_unreadable_.store(0);
  last_content_reads_.store(0);
  last_placed_reads_.store(0);
  last_excluded_.store(0);
  last_not_fully_scanned_.store(0);
  const std::shared_ptr<const Detector> detector = current_detector();
  // One Scan covers all the key paths, so the published counts are totals over them and not those
  // of the last path.
  Scan scan(*detector, caches_, _options(), {on_threat, on_progress, on_path}, stop_);
  const Published published{*this, scan};
  return scan.quick();
}

std::vector<ThreatInfo> ScanEngine::full_scan(const ThreatCallback& on_threat,
                                              const ProgressCallback& on_progress) {
  last_unreadable_.store(0);
  last_content_reads_.store(0);
  last_placed_reads_.store(0);
  last_excluded_.store(0);
  last_not_fully_scanned_.store(0);
  // Held for the whole run, so every root is judged by the same detector even if set_detector is
  // called between two roots.
  const std::shared_ptr<const Detector> detector = current_detector();
  Scan scan(*detector, caches_, _options(), {on_threat, on_progress, {}}, stop_);
  const Published published{*this, scan};
  return scan.full();
}

}  // namespace ardyx
