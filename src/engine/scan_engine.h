// The detection engine: the single-file verdict and the tests it is built from.
//
// Threading: scan_file, calc_md5, _should_scan_file, _is_system_path and heuristic_scan may run
// on any number of threads at once. stop_requested and gpu_accel are atomic flags written by the
// UI thread for the pages' scans; every scan works on a ScanContext of its own, made from them
// when the scan starts, and the process monitor uses a context of its own that no page's stop
// or acceleration reaches. The system directory set is built once, by whichever thread needs it
// first.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/file_index.h"
#include "engine/heuristics.h"
#include "engine/threat_info.h"
#include "engine/virus_db.h"
#include "engine/walker.h"
#include "engine/whitelist_cache.h"

namespace ardyx::platform {
class ScanReader;
}

namespace ardyx {

// The state of one scan: the stop request it polls, its read size, the files it passed over
// because it could not read them, and the files whose content it read.
//
// Threading: `stop` is read on every thread of the scan; the counts are added to by all of them.
struct ScanContext {
  ScanContext(const std::atomic<bool>& stop_flag, bool accel_option)
      : stop(stop_flag), accel(accel_option) {}
  ScanContext(const ScanContext&) = delete;
  ScanContext& operator=(const ScanContext&) = delete;

  bool stopped() const { return stop.load(std::memory_order_relaxed); }

  const std::atomic<bool>& stop;
  const bool accel;  // the larger read size and pool
  std::atomic<std::size_t> unreadable{0};
  std::atomic<std::size_t> content_reads{0};  // files opened and read (not known from the index)
};

class ScanEngine {
 public:
  // Loads the clean-hash cache from `cache_file` and the rescan index from the file beside it
  // (file_index_path_for). `index_clock` is the index's clock (tests age files with it; empty:
  // the system clock).
  explicit ScanEngine(const VirusDB& db, std::string cache_file = std::string(WHITELIST_CACHE_FILE),
                      FileIndex::Clock index_clock = {});

  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;
  // Waits for the building of the heuristics' tables that the first scan started, if it is
  // still going (some tens of milliseconds at most).
  ~ScanEngine();

  // The single-file verdict: a threat, or no value. Never throws. The first form works for the
  // pages (stop_requested and gpu_accel as they are now), the second on the caller's context.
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

  void stop() { stop_requested.store(true); }
  void reset() { stop_requested.store(false); }

  // The number of files that the most recent scan run through scan_path_multithread,
  // quick_scan or full_scan passed over because it could not read them (denied, vanished), and
  // of folders it could not list, whose files it could not look at. Read it once that scan has
  // returned.
  std::size_t last_unreadable_count() const { return _last_unreadable.load(); }
  // The number of files whose content that scan read; the others were judged from the rescan
  // index or without a read. Read it once that scan has returned.
  std::size_t last_content_reads() const { return _last_content_reads.load(); }

  const VirusDB& db;
  std::atomic<bool> stop_requested{false};
  WhiteListCache whitelist;
  // The digests of files by their identity, so that an unchanged file is not read again. Saved
  // at the end of every scan through scan_path_multithread, quick_scan or full_scan, and at exit.
  FileIndex file_index;
  std::atomic<bool> gpu_accel{false};

 private:
  std::unordered_set<std::string> _build_system_dirs_cache() const;
  // The verdict on a file whose path names it directly (`follow_links` false: the walk found a
  // regular file there, and a link swapped in since is refused) or through links.
  std::optional<ThreatInfo> _verdict(const std::string& filepath, bool follow_links,
                                     ScanContext& context);

 public:
  // The verdict in two halves, so that a scan worker can read and hash several files at once
  // between them. _verdict is _begin_verdict, the read, then _end_verdict.
  struct PendingFile {
    std::unique_ptr<platform::ScanReader> file;
    bool script = false;   // its first bytes go to the heuristic analysis
    bool indexed = false;  // the rescan index already holds its identity and digest
    PendingFile();
    PendingFile(PendingFile&&) noexcept;
    PendingFile& operator=(PendingFile&&) noexcept;
    ~PendingFile();
  };
  // Everything before the read: the path's rules, the open, and the rescan index. True when the
  // verdict is settled (in `verdict`) without a read; false when `pending` holds the opened file,
  // whose content must be read next.
  bool _begin_verdict(const std::string& filepath, bool follow_links, ScanContext& context,
                      PendingFile& pending, std::optional<ThreatInfo>& verdict);
  // Whether the walk's status of a file (named `name`) settles it as clean without opening it:
  // its identity is in the rescan index with a digest that the signature list does not hold
  // and, for a script, that a clean record covers. A digest that is listed, like a file the
  // index does not know, is left to _begin_verdict, which reports it.
  bool _settled_clean(const platform::FileStatus& status, std::string_view name) const;
  // Where a read of one whole file puts its bytes: a buffer of a read piece's size and, for a
  // script, one of kHeuristicReadLimit bytes for its first bytes, each already brought in as far
  // as the file reaches. Without one the read uses buffers of the calling thread's own.
  struct ReadSpace {
    unsigned char* piece = nullptr;
    unsigned char* head = nullptr;
  };
  // The read (in pieces, a script's first bytes kept) and _end_verdict.
  std::optional<ThreatInfo> _read_verdict(const std::string& filepath, PendingFile& pending,
                                          ScanContext& context, const ReadSpace* space = nullptr);
  // After the read: `digest` no value when the read failed or was stopped; `head` the file's
  // first bytes when it is a script read whole up to the heuristic limit (no value otherwise).
  // Records the digest in the rescan index.
  std::optional<ThreatInfo> _end_verdict(const std::string& filepath, PendingFile& pending,
                                         const std::optional<platform::Md5Digest>& digest,
                                         std::optional<std::string_view> head);

 private:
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
  // Called on the scanning thread before each key path of a quick scan is walked: `index`
  // counts from 0 over the `count` key paths that exist when the scan starts.
  using PathCallback =
      std::function<void(std::size_t index, std::size_t count, const std::string& path)>;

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
                                     const ProgressCallback& on_progress = {},
                                     const PathCallback& on_path = {});
  std::vector<ThreatInfo> full_scan(const ThreatCallback& on_threat = {},
                                    const ProgressCallback& on_progress = {});

  // The quick scan's key paths, in order, from the environment as it is now.
  std::vector<std::string> _quick_scan_paths() const;
  // The roots a full scan walks that exist now.
  std::vector<std::string> _full_scan_roots() const;
  // Pool size of the next parallel scan, from gpu_accel and the processor count.
  std::size_t _pool_size() const;
  static std::size_t _pool_size_for(bool accel, std::optional<unsigned> processors);
  // Threads that the walk of a scan hands directories out to.
  static std::size_t _walk_threads_for(std::optional<unsigned> processors);
  // Files that a scan with this option may hold open at once, the program's others included.
  static std::size_t _open_files_for(bool accel, std::optional<unsigned> processors);

  // Makes the room in the process's table of open files that any scan needs. To be called while
  // the program has one thread: growing the table later, with threads running, makes the
  // system wait until every processor has passed a quiescent point (20 to 30 ms here, at the
  // start of the program's first scan). Each scan makes sure of the room again.
  static void reserve_scan_files() noexcept;

  // A seam for tests: when set, the walk calls it at these points (at kReached and kBeforeEntry
  // just before it polls the stop request), and runs on the enumerating thread alone. Set it
  // only while no scan runs.
  using WalkStage = ardyx::WalkStage;
  WalkObserver _walk_hook;

 private:
  // The parallel scan of one path on the given context: what scan_path_multithread, quick_scan
  // and full_scan are built from. Files passed over unread are added to context.unreadable.
  std::vector<ThreatInfo> _scan_parallel(const std::string& path, const WalkOptions& walk,
                                         const ThreatCallback& on_threat,
                                         const ProgressCallback& on_progress, ScanContext& context);
  WalkOptions _walk_options(bool recursive, bool skip_system, bool skip_pseudo_fs,
                            const ScanContext& context) const;

  // Publishes a scan's counts and saves the rescan index however the scan ends.
  struct ScanEnd {
    ScanEngine& engine;
    ScanContext& context;
    ~ScanEnd();
  };

  std::atomic<std::size_t> _last_unreadable{0};
  std::atomic<std::size_t> _last_content_reads{0};
  // Builds the heuristics' tables beside the first scan's walk; started by that scan (on its
  // calling thread, one scan at a time) and joined by the destructor.
  std::thread _prepare;
};

}  // namespace ardyx
