// Enumeration of the files under a path, the parallel scan over a pool, and the quick and full
// scan profiles.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/scan.h"

#include "base/thread_annotations.h"
#include "engine/eligibility.h"
#include "engine/file_verdict.h"
#include "engine/heuristics.h"
#include "engine/md5_lanes.h"
#include "engine/posixpath.h"
#include "engine/settings.h"
#include "engine/thread_pool.h"
#include "engine/walker.h"
#include "platform/cpu.h"
#include "platform/dir_list.h"
#include "platform/file_place.h"
#include "platform/file_read.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "platform/thread.h"
#if defined(_WIN32)
#include "platform/windows_only.h"
#endif

namespace ardyx {
namespace {

// The results of one parallel scan's tasks, in the order they finished. A run of results
// without a threat, a file not fully scanned or an error is kept as one count, so a scan that
// finds nothing keeps nothing per file.
//
// Threading: pool workers push, the calling thread takes; one mutex and one condition variable.
class CompletionQueue {
 public:
  struct Result {
    std::size_t clean = 0;  // number of results in a run of clean ones
    std::unique_ptr<ThreatInfo> threat;
    std::unique_ptr<NotFullyScanned> partial;  // a file that could not be judged in full
    std::exception_ptr error;
    bool reported() const { return threat || partial || error; }
  };

  explicit CompletionQueue(std::size_t total) : total_(total) {}

  // One finished task. After close() only the count of finished tasks is kept. The taker is
  // woken for a threat, a file not fully scanned, an error and the last task only: it has
  // nothing to do with a clean result, and waking it for each would cost a switch of threads
  // per file. `tasks` finished tasks at once: a run of clean ones, or one with something to
  // report (and the rest of the run after it).
  void push(std::unique_ptr<ThreatInfo> threat, std::unique_ptr<NotFullyScanned> partial,
            std::exception_ptr error, std::size_t tasks = 1) noexcept {
    const bool report = threat || partial || error;
    bool wake = false;
    {
      MutexLock lock(mutex_);
      finished_ += tasks;
      wake = report || finished_ == total_;
      if (!closed_) {
        try {
          if (!report && !results_.empty() && !results_.back().reported()) {
            results_.back().clean += tasks;
          } else {
            Result& r = results_.emplace_back();
            r.clean = report ? 0 : tasks;
            r.threat = std::move(threat);
            r.partial = std::move(partial);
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
    UniqueLock lock(mutex_);
    lock.wait(ready_,
              [this]() REQUIRES(mutex_) { return !results_.empty() || finished_ == total_; });
    std::deque<Result> batch;
    batch.swap(results_);
    return batch;
  }

  // The calling thread takes no more results.
  void close() {
    MutexLock lock(mutex_);
    closed_ = true;
    results_.clear();
  }

 private:
  const std::size_t total_;
  Mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<Result> results_ GUARDED_BY(mutex_);
  std::size_t finished_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
};

// The order in which a scan's workers take its files: the large ones first, dealt out so that
// no worker holds much more than its share of their bytes at once, then the others in walk
// order. A file is hashed in one lane at one lane's pace, so a large file taken late would keep
// its worker busy long after the others have run out of files; taken early, it is hashed beside
// many small ones. What the lanes have not hashed of the large files when the small ones run out
// is hashed one lane at a time, so a worker that took several of the largest (the first worker
// to start used to take the five largest at once) ends well after the others.
//
// Threading: next() from any number of workers at once.
class WorkOrder {
 public:
  // Files of at least this size are taken first.
  static constexpr std::uint64_t kLargeFile = 1024 * 1024;

  // Files of `alone_from` bytes or more are hashed alone, outside the lanes, and are dealt out
  // without counting towards any worker's share; the others are shared among `workers`.
  WorkOrder(const WalkedFiles& files, std::size_t workers, std::uint64_t alone_from)
      : files_(files), total_(files.size()), alone_from_(alone_from) {
    std::uint64_t in_lanes = 0;
    for (std::size_t i = 0; i < total_; ++i) {
      // A settled file takes no reading: it goes in walk order with the small ones.
      if (files[i].size < kLargeFile || files[i].settled()) continue;
      if (large_.empty()) is_large_.assign(total_, false);
      large_.push_back(i);
      is_large_[i] = true;
      if (files[i].size < alone_from_) in_lanes += files[i].size;
    }
    std::stable_sort(large_.begin(), large_.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
    const std::uint64_t w = std::max<std::size_t>(workers, 1);
    share_ = (in_lanes + w - 1) / w;
  }

  // Files of this size or more are hashed alone.
  std::uint64_t alone_from() const { return alone_from_; }

  struct Pick {
    std::size_t index;
    bool large;
  };
  // The next file for a worker whose lanes hold `large_bytes` bytes of large files; no value
  // once all are taken. A worker takes the largest file left while that keeps it within its
  // share, or while it holds none.
  std::optional<Pick> next(std::uint64_t large_bytes) {
    if (std::optional<Pick> pick = _next_large(large_bytes)) return pick;
    for (;;) {
      const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= total_) break;
      if (is_large_.empty() || !is_large_[i]) return Pick{i, false};
    }
    // The walk order is used up: the large files still left go to whoever asks.
    return _next_large(std::nullopt);
  }

  // What next() gives, but the files of the walk order `count` at a time: the largest file left
  // when there is room for it, otherwise the next files of the walk order (up to `count`, at
  // least one while any is left), otherwise a large file left. Appended to `out`.
  void next_run(std::uint64_t large_bytes, std::size_t count, std::vector<Pick>& out) {
    if (std::optional<Pick> pick = _next_large(large_bytes)) {
      out.push_back(*pick);
      return;
    }
    const std::size_t before = out.size();
    while (out.size() == before) {
      const std::size_t from = next_.fetch_add(count, std::memory_order_relaxed);
      if (from >= total_) break;
      for (std::size_t i = from; i < std::min(total_, from + count); ++i) {
        if (is_large_.empty() || !is_large_[i]) out.push_back(Pick{i, false});
      }
    }
    if (out.size() == before) {
      if (std::optional<Pick> pick = _next_large(std::nullopt)) out.push_back(*pick);
    }
  }

 private:
  // The largest file left, if `held` (none: whatever is held) leaves room for it.
  std::optional<Pick> _next_large(std::optional<std::uint64_t> held) {
    std::size_t i = next_large_.load(std::memory_order_relaxed);
    while (i < large_.size()) {
      const std::uint64_t size = files_[large_[i]].size;
      const bool in_lanes = size < alone_from_;
      if (held && *held > 0 && in_lanes && *held + size > share_) return std::nullopt;
      if (next_large_.compare_exchange_weak(i, i + 1, std::memory_order_relaxed)) {
        return Pick{large_[i], true};
      }
    }
    return std::nullopt;
  }

  const WalkedFiles& files_;
  const std::size_t total_;
  const std::uint64_t alone_from_;
  std::vector<std::size_t> large_;  // indices of the large files, largest first
  std::vector<bool> is_large_;      // per file; empty when there is none
  std::uint64_t share_ = 0;         // bytes of large files in lanes per worker
  std::atomic<std::size_t> next_large_{0};
  std::atomic<std::size_t> next_{0};
};

// The processors that a scan's workers keep busy at once. A worker holds a share while it reads
// and hashes, and gives it up while a read waits for the device. A pool larger than the
// processors thus keeps the device busy on a cold cache, while on a warm one the workers that run
// never outnumber the processors: beyond that they only push each other's buffers out of the
// caches and are switched out in the middle of their work.
//
// Threading: taken and given by any worker at any time.
class ProcessorShares {
 public:
  explicit ProcessorShares(std::size_t count) : free_(std::max<std::size_t>(count, 1)) {}

  void take() noexcept {
    UniqueLock lock(mutex_);
    lock.wait(available_, [this]() REQUIRES(mutex_) { return free_ > 0; });
    --free_;
  }
  void give() noexcept {
    {
      MutexLock lock(mutex_);
      ++free_;
    }
    available_.notify_one();
  }

  // A read of the scan has waited for the device: the cache does not hold the files, and from
  // now on each file begun in a lane has its first bytes asked for at once (see LaneWorker).
  void note_wait() noexcept { device_waited_.store(true, std::memory_order_relaxed); }
  bool device_waited() const noexcept { return device_waited_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> device_waited_{false};
  Mutex mutex_;
  std::condition_variable_any available_;
  std::size_t free_ GUARDED_BY(mutex_);
};

// Scripts a pool worker keeps open while they wait for a head buffer (see LaneWorker).
constexpr std::size_t kParkedScripts = 4;

// Files a pool worker holds open at most: one per lane, the waiting scripts, and one judged at
// once.
std::size_t open_files_per_worker() {
  return md5_lane_count(md5_lanes_level()) + kParkedScripts + 1;
}

// One pool worker of a parallel scan: it takes files from the shared list in order and keeps
// as many of them in flight as it has MD5 lanes, reading each one's next piece into that lane's
// own buffer while the lanes hash in step. A script's first bytes (any file whose head a content
// step wants), which the detector's content steps need too, are read into a buffer of their own
// and hashed from there, so that the steps see the bytes of the same read as the digest; a worker
// has a few of those. A script that finds none free waits, open, until one is; when a few already
// wait, it is judged whole, at once, by the single-file verdict.
//
// A worker's buffers are its own part of one block for the whole pool (see footprint()), so that
// the scan's end gives all of them back with one request rather than one per worker, each of
// which would stop every other thread of the process while the system forgets the mappings.
template <typename Finished>
class LaneWorker final : public platform::ReadWait {
 public:
  // Scripts in flight at once per worker: each holds a buffer of kHeuristicReadLimit bytes.
  static constexpr std::size_t kHeads = 4;
  // Scripts begun (their files open) that wait for a head buffer. A script that finds no head
  // is otherwise hashed whole in one stream, at a sixth of the lanes' rate per byte; a tree of
  // long scripts sent a third of them that way.
  static constexpr std::size_t kParked = kParkedScripts;
  // The most settled files counted at once.
  static constexpr std::size_t kSettledRun = 64;
  // What is asked for of a file begun in a lane once the device has been waited for: small files
  // whole; beyond that the system's own read-ahead follows the lane's reads.
  static constexpr std::uint64_t kPrefetchBytes = 2 * 1024 * 1024;
  // Files taken from the order at once to be read in the order of their places on the device:
  // four times a worker's lanes.
  static constexpr std::size_t kPlacedRun = 64;

  // What a file judged whole at once reads into: a piece of the largest single-file read size,
  // then a head. Kept in the block too: buffers of the thread's own would be given back as each
  // worker ends, each an address-space change that stops the workers still running, at the
  // scan's very end.
  static constexpr std::size_t kWholePiece = std::max(NORMAL_BUFFER_SIZE, GPU_BUFFER_SIZE);
  static constexpr std::size_t kWholeSpace = kWholePiece + kHeuristicReadLimit;

  // Bytes of the pool's block that one worker uses: a piece per lane, the heads, then the space
  // for files judged whole.
  static std::size_t footprint(std::size_t piece) {
    return piece * md5_lane_count(md5_lanes_level()) + kHeads * kHeuristicReadLimit + kWholeSpace;
  }

  // `block` holds footprint(piece) bytes for this worker from `offset` on.
  LaneWorker(const FileVerdict& verdict, const WalkedFiles& files, ScanContext& context,
             std::size_t piece, WorkOrder& order, ProcessorShares& shares,
             platform::ReadBuffer& block, std::size_t offset, const Finished& finished)
      : verdict_(verdict),
        files_(files),
        context_(context),
        piece_(piece),
        order_(order),
        shares_(shares),
        block_(block),
        lanes_offset_(offset),
        heads_offset_(offset + piece * lanes_.lanes()),
        whole_offset_(heads_offset_ + kHeads * kHeuristicReadLimit),
        finished_(finished),
        slots_(lanes_.lanes()) {
    for (std::size_t lane = 0; lane < slots_.size(); ++lane) {
      slots_[lane].buffer = block_.data() + lanes_offset_ + lane * piece;
    }
    // Room for a whole run, so that files taken from the order are never lost to an allocation.
    placed_.reserve(kPlacedRun);
    places_.reserve(kPlacedRun);
    order_of_places_.reserve(kPlacedRun);
    sorted_picks_.reserve(kPlacedRun);
  }

  // A read that waits for the device gives this worker's processor share to another worker.
  void before_wait() noexcept override {
    shares_.note_wait();
    shares_.give();
  }
  void after_wait() noexcept override { shares_.take(); }

  void run() {
    shares_.take();
    struct Give {
      ProcessorShares& shares;
      ~Give() { shares.give(); }
    } give{shares_};
    bool more = true;
    for (;;) {
      _start_parked();
      while (more && lanes_.busy() < lanes_.lanes()) more = _take_next();
      if (lanes_.busy() == 0) {
        if (!more && parked_.empty()) return;
        continue;
      }
      for (std::size_t lane = 0; lane < slots_.size(); ++lane) {
        if (slots_[lane].active && lanes_.hungry(lane)) _feed(lane);
      }
      lanes_.run();
      for (std::size_t lane = 0; lane < slots_.size(); ++lane) {
        if (slots_[lane].active && lanes_.done(lane)) _end(lane, lanes_.take(lane));
      }
    }
  }

 private:
  struct Slot {
    bool active = false;
    bool at_end = false;           // the last read was short: the next hunger closes the stream
    std::uint64_t large_size = 0;  // the walk's size of a file taken as a large one
    std::string path;
    FileVerdict::PendingFile pending;
    unsigned char* buffer = nullptr;  // this lane's piece_ bytes of the block
    std::size_t prepared = 0;         // bytes of `buffer` brought in
    // A script's first bytes: in one of the heads, or in `buffer` for a script that fits one piece.
    unsigned char* head = nullptr;
    std::size_t head_used = 0;
    std::size_t head_capacity = 0;
  };

  // Takes the next file of the list: judged at once when it needs no read, otherwise started in
  // a free lane. A script that needs a head buffer while all are busy waits for one among the
  // parked scripts, or, when those are full too, is judged whole at once. False when the list is
  // used up.
  bool _take_next() {
    const std::optional<WorkOrder::Pick> pick =
        next_pick_ ? std::exchange(next_pick_, std::nullopt) : _next_from_order();
    if (!pick) return false;
    const std::size_t index = pick->index;
    if (context_.stopped()) {
      finished_(std::nullopt, false);
      return true;
    }
    const WalkedFiles::File& file = files_[index];
    if (file.settled()) {
      // Settled files come in runs (an unchanged tree is settled throughout): a run is counted
      // under one hold of the scan's lock rather than each file under one of its own, which
      // the pool's workers, with nothing else to do, would queue for. The first file that
      // needs more is kept for the next turn.
      std::size_t run = 1;
      while (run < kSettledRun && !context_.stopped()) {
        next_pick_ = _next_from_order();
        if (!next_pick_ || !files_[next_pick_->index].settled()) break;
        next_pick_.reset();
        ++run;
      }
      finished_(std::nullopt, true, run);
      return true;
    }
    const std::uint64_t large_size = pick->large ? file.size : 0;
    try {
      std::string path = files_.path(file);
      FileVerdict::PendingFile pending;
      std::optional<ThreatInfo> verdict;
      unsigned char* head = nullptr;
      // A file the walk found as such is opened without following a link swapped in since.
      if (verdict_.begin(path, file.via_link(), context_, pending, verdict)) {
        finished_(std::move(verdict), true);
      } else if (pending.sha.any() || (pick->large && file.size >= order_.alone_from())) {
        // The lanes compute MD5 alone: a file whose SHA digests are wanted too is read in one
        // stream that feeds all of them.
        _judge_whole(path, pending);
      } else if (_needs_head(pending) && !(head = _take_head(pending.file->size()))) {
        if (parked_.size() < kParked) {
          parked_.push_back(Parked{std::move(path), std::move(pending), large_size});
        } else {
          _judge_whole(path, pending);
        }
      } else {
        _start(std::move(path), std::move(pending), head, large_size);
      }
    } catch (...) {
      // Only an allocation failure can get here; the verdict then finds nothing.
      finished_(std::nullopt, true);
    }
    return true;
  }

  // The next file of the order for this worker. Once a read of the scan has waited for the
  // device, the files are taken kPlacedRun at a time and read in the order of their places on
  // the device where the file system tells them, so that a cold cache is read across the device
  // rather than back and forth (the walk's order follows the directories' listings, not where
  // the files lie). On a warm cache nothing waits and the order stays the walk's: looking up the
  // places costs an open per file.
  std::optional<WorkOrder::Pick> _next_from_order() {
    if (placed_next_ < placed_.size()) return placed_[placed_next_++];
    if (!shares_.device_waited()) return order_.next(large_bytes_held_);
    placed_.clear();
    placed_next_ = 0;
    try {
      order_.next_run(large_bytes_held_, kPlacedRun, placed_);
      _order_by_place();
    } catch (const std::bad_alloc&) {
      // The files taken stay in the walk's order; those not taken are left to the order.
    }
    if (placed_next_ < placed_.size()) return placed_[placed_next_++];
    return std::nullopt;
  }

  // Sorts the files of placed_ by their places on the device; those without one (settled files,
  // which are not read, and files whose file system does not tell) go first, in the walk's order.
  void _order_by_place() {
    if (placed_.size() < 2) return;
    places_.assign(placed_.size(), std::nullopt);
    std::size_t known = 0;
    for (std::size_t i = 0; i < placed_.size(); ++i) {
      const WalkedFiles::File& file = files_[placed_[i].index];
      if (file.settled() || context_.stopped()) continue;
      places_[i] = platform::file_place(files_.path(file));
      if (places_[i]) ++known;
    }
    if (known == 0) return;
    order_of_places_.resize(placed_.size());
    for (std::size_t i = 0; i < order_of_places_.size(); ++i) order_of_places_[i] = i;
    std::stable_sort(order_of_places_.begin(), order_of_places_.end(),
                     [&](std::size_t a, std::size_t b) {
                       if (!places_[a] || !places_[b]) return !places_[a] && places_[b];
                       return *places_[a] < *places_[b];
                     });
    sorted_picks_.clear();
    for (std::size_t i : order_of_places_) sorted_picks_.push_back(placed_[i]);
    placed_.swap(sorted_picks_);
    context_.placed_reads.fetch_add(known, std::memory_order_relaxed);
  }

  // A script too long for its lane's own buffer to hold its first bytes.
  bool _needs_head(const FileVerdict::PendingFile& pending) const {
    return pending.head_wanted && pending.file->size() >= piece_;
  }

  // Starts parked scripts in free lanes while a head buffer is free for them; after a stop they
  // are judged at once instead, as any script that found no head.
  void _start_parked() {
    while (!parked_.empty() && lanes_.busy() < lanes_.lanes()) {
      Parked& next = parked_.front();
      try {
        if (context_.stopped()) {
          _judge_whole(next.path, next.pending);
        } else if (unsigned char* head = _take_head(next.pending.file->size())) {
          _start(std::move(next.path), std::move(next.pending), head, next.large_size);
        } else {
          return;
        }
      } catch (...) {
        finished_(std::nullopt, true);
      }
      parked_.erase(parked_.begin());
    }
  }

  // Starts a begun file in a free lane; `head` is its head buffer when it needs one, and
  // `large_size` its size when it was taken as a large file.
  void _start(std::string&& path, FileVerdict::PendingFile&& pending, unsigned char* head,
              std::uint64_t large_size) {
    const std::size_t lane = *lanes_.start();
    Slot& slot = slots_[lane];
    // A lane's buffer is brought in as far as its files reach, with one request per growth: a
    // lane that only ever sees small files takes a page, not a whole piece, and a worker that
    // never gets a file (the others took them all while it waited for a processor) brings in
    // none.
    const std::size_t reach =
        static_cast<std::size_t>(std::min<std::uint64_t>(pending.file->size(), piece_));
    if (reach > slot.prepared) {
      block_.prepare(lanes_offset_ + lane * piece_ + slot.prepared, reach - slot.prepared);
      slot.prepared = reach;
    }
    slot.active = true;
    slot.at_end = false;
    slot.large_size = large_size;
    large_bytes_held_ += large_size;
    slot.pending = std::move(pending);
    // On a cold cache a worker would otherwise have one read at the device at a time, though it
    // holds a file per lane: asked for as each file is begun, the lanes' first reads are all in
    // flight at once, and the device sees as many requests as the pool holds files. On a warm
    // cache the scan never sees a wait and asks for nothing.
    if (shares_.device_waited()) {
      slot.pending.file->prefetch(static_cast<std::size_t>(
          std::min<std::uint64_t>(slot.pending.file->size(), kPrefetchBytes)));
    }
    slot.path = std::move(path);
    slot.head = head;
    slot.head_capacity = kHeuristicReadLimit;
    if (slot.pending.head_wanted && !head) {
      slot.head = slot.buffer;
      slot.head_capacity = piece_;
    }
    slot.head_used = 0;
  }

  // A free head buffer with its first `size` bytes (up to its capacity) brought in, or null.
  unsigned char* _take_head(std::uint64_t size) {
    for (std::size_t i = 0; i < kHeads; ++i) {
      if (head_busy_[i]) continue;
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeuristicReadLimit));
      if (wanted > head_prepared_[i]) {
        block_.prepare(_head_offset(i) + head_prepared_[i], wanted - head_prepared_[i]);
        head_prepared_[i] = wanted;
      }
      head_busy_[i] = true;
      return block_.data() + _head_offset(i);
    }
    return nullptr;
  }

  // Frees the head buffer at `head`; a head in a lane's own buffer is not one of them.
  void _release_head(unsigned char* head) {
    for (std::size_t i = 0; i < kHeads; ++i) {
      if (block_.data() + _head_offset(i) == head) head_busy_[i] = false;
    }
  }

  std::size_t _head_offset(std::size_t i) const { return heads_offset_ + i * kHeuristicReadLimit; }

  // The verdict on a file read whole at once, into this worker's space for such files, handed on.
  void _judge_whole(const std::string& path, FileVerdict::PendingFile& pending) {
    const std::uint64_t size = pending.file->size();
    const auto grow = [&](std::size_t at, std::size_t capacity, std::size_t& prepared) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, capacity));
      if (wanted > prepared) {
        block_.prepare(at + prepared, wanted - prepared);
        prepared = wanted;
      }
    };
    grow(whole_offset_, context_.accel ? GPU_BUFFER_SIZE : NORMAL_BUFFER_SIZE,
         whole_piece_prepared_);
    if (pending.head_wanted)
      grow(whole_offset_ + kWholePiece, kHeuristicReadLimit, whole_head_prepared_);
    const FileVerdict::ReadSpace space{block_.data() + whole_offset_,
                                       block_.data() + whole_offset_ + kWholePiece};
    reason_.clear();  // nothing left by a verdict that an allocation failure cut short
    _finished(verdict_.read(path, pending, context_, &space, &reason_), path);
  }

  // Hands a judged file's verdict on, with the reason it was not fully scanned where the verdict
  // gave one (in reason_, which is left empty again). Only such a file costs an allocation here.
  void _finished(std::optional<ThreatInfo>&& verdict, const std::string& path) {
    if (reason_.empty()) {
      finished_(std::move(verdict), true);
      return;
    }
    std::unique_ptr<NotFullyScanned> partial;
    try {
      partial = std::make_unique<NotFullyScanned>(NotFullyScanned{path, std::move(reason_)});
    } catch (...) {
      // Out of memory: the file goes unreported, as a threat lost to the queue would; it was
      // not recorded clean.
    }
    reason_.clear();
    finished_(std::move(verdict), true, 1, std::move(partial));
  }

  // Reads the lane's next piece: into the head while the head is not full, otherwise into the
  // lane's buffer. Where it went, and the count (or -1).
  std::ptrdiff_t _read_piece(Slot& slot, unsigned char*& where, std::size_t& wanted) {
    if (slot.head && slot.head_used == slot.head_capacity &&
        slot.head_capacity < kHeuristicReadLimit) {
      // A small script grew after it was opened: the next piece would overwrite its first
      // bytes, so they are not analysed (nor recorded clean).
      slot.head = nullptr;
    }
    const bool into_head = slot.head && slot.head_used < slot.head_capacity;
    if (into_head) {
      where = slot.head + slot.head_used;
      wanted = std::min(piece_, slot.head_capacity - slot.head_used);
    } else {
      where = slot.buffer;
      wanted = piece_;
    }
    const std::ptrdiff_t n = slot.pending.file->read_full(where, wanted, this);
    if (n > 0 && into_head) slot.head_used += static_cast<std::size_t>(n);
    return n;
  }

  // Gives a hungry lane its file's next piece, or ends the stream.
  void _feed(std::size_t lane) {
    Slot& slot = slots_[lane];
    if (slot.at_end) {
      lanes_.close(lane);
      return;
    }
    unsigned char* where = nullptr;
    std::size_t wanted = 0;
    const std::ptrdiff_t n = _read_piece(slot, where, wanted);
    if (n < 0) {
      context_.unreadable.fetch_add(1);
      lanes_.abandon(lane);
      slot.head = _drop_head(slot.head);  // the heuristics see only bytes read whole
      _end(lane, std::nullopt);
    } else if (context_.stopped()) {
      // No piece read after the stop enters a digest; a script's first bytes are still read
      // in full for the heuristics.
      lanes_.abandon(lane);
      if (slot.head && static_cast<std::size_t>(n) == wanted) {
        while (slot.head && slot.head_used < kHeuristicReadLimit) {
          const std::ptrdiff_t more = _read_piece(slot, where, wanted);
          if (more < 0) slot.head = _drop_head(slot.head);
          if (more <= 0 || static_cast<std::size_t>(more) < wanted) break;
        }
      }
      _end(lane, std::nullopt);
    } else if (n == 0) {
      lanes_.close(lane);
    } else {
      lanes_.feed(lane, where, static_cast<std::size_t>(n));
      slot.at_end = static_cast<std::size_t>(n) < wanted;
    }
  }

  unsigned char* _drop_head(unsigned char* head) {
    if (head) _release_head(head);
    return nullptr;
  }

  void _end(std::size_t lane, const std::optional<platform::Md5Digest>& digest) {
    Slot& slot = slots_[lane];
    slot.active = false;
    large_bytes_held_ -= slot.large_size;
    std::optional<std::string_view> head;
    if (slot.head)
      head = std::string_view(reinterpret_cast<const char*>(slot.head), slot.head_used);
    std::optional<ThreatInfo> verdict;
    reason_.clear();
    try {
      verdict = verdict_.end(slot.path, slot.pending, digest, head, {}, &reason_);
    } catch (...) {
      // Only an allocation failure can get here; the verdict then finds nothing.
    }
    slot.head = _drop_head(slot.head);
    slot.pending.file.reset();
    // Files still in the lanes at a stop finish their verdict (without a digest) and make their
    // progress call like any task that was running.
    _finished(std::move(verdict), slot.path);
  }

  const FileVerdict& verdict_;
  const WalkedFiles& files_;
  ScanContext& context_;
  const std::size_t piece_;
  WorkOrder& order_;
  ProcessorShares& shares_;
  platform::ReadBuffer& block_;
  Md5Lanes lanes_;
  const std::size_t lanes_offset_;        // in block_: a piece per lane
  const std::size_t heads_offset_;        // in block_: kHeads heads of kHeuristicReadLimit bytes
  const std::size_t whole_offset_;        // in block_: kWholeSpace bytes for files judged whole
  std::size_t whole_piece_prepared_ = 0;  // bytes of its piece brought in
  std::size_t whole_head_prepared_ = 0;   // and of its head
  std::uint64_t large_bytes_held_ = 0;    // sizes of the large files in the lanes
  const Finished& finished_;
  // Where a verdict puts the reason its file was not fully scanned; empty between verdicts.
  std::string reason_;
  std::vector<Slot> slots_;
  // Scripts waiting for a head, in the order they were taken.
  struct Parked {
    std::string path;
    FileVerdict::PendingFile pending;
    std::uint64_t large_size = 0;
  };
  std::vector<Parked> parked_;
  std::optional<WorkOrder::Pick> next_pick_;  // taken from the order, not handled yet
  // Files taken from the order at once, in the order of their places (see _next_from_order), and
  // the next of them to be handled; the rest is room for their ordering.
  std::vector<WorkOrder::Pick> placed_;
  std::size_t placed_next_ = 0;
  std::vector<std::optional<std::uint64_t>> places_;
  std::vector<std::size_t> order_of_places_;
  std::vector<WorkOrder::Pick> sorted_picks_;
  std::array<std::size_t, kHeads> head_prepared_{};  // bytes of each head brought in
  std::array<bool, kHeads> head_busy_{};
};

// Gives a scan's buffers and file list back on a thread of its own: returning tens of megabytes
// of pages to the system takes milliseconds that the end of the scan need not wait for, and
// while it runs it holds the address-space lock that this thread's own frees would wait for.
void release_in_background(platform::ReadBuffer&& buffer, WalkResult&& walked) noexcept {
  try {
    // What the thread holds goes with it when it ends.
    std::thread([buffer = std::move(buffer), walked = std::move(walked)] {}).detach();
  } catch (...) {
    // No thread: they are given back where they are destroyed instead.
  }
}

// Whether a candidate's first bytes make it a file to judge (see eligibility.h).
bool judged_by_content(const std::string& path, bool follow_links) {
  platform::ScanReader file(path, follow_links);
  if (!file.is_open()) return false;
  unsigned char first[kContentHeadBytes];
  const std::ptrdiff_t n = file.read_at(0, first, sizeof first);
  if (n < 0) return false;
  const ContentType type = content_type(
      std::string_view(reinterpret_cast<const char*>(first), static_cast<std::size_t>(n)),
      hostpath::last_component(path));
  return type != ContentType::kNotEligible && file.size() <= max_size_for(type);
}

// Adds a scan's threats to a profile's.
void append_threats(std::vector<ThreatInfo>& all, std::vector<ThreatInfo>&& found) {
  all.insert(all.end(), std::make_move_iterator(found.begin()),
             std::make_move_iterator(found.end()));
}

}  // namespace

Scan::Scan(const Detector& detector, Caches& caches, ScanOptions options, ScanCallbacks callbacks,
           StopFlag stop)
    : detector_(detector),
      caches_(caches),
      options_(std::move(options)),
      callbacks_(std::move(callbacks)),
      stop_(stop ? std::move(stop) : std::make_shared<std::atomic<bool>>(false)),
      context_(*stop_, options_.accel) {}

Scan::RunEnd::~RunEnd() {
  // Written after the run has returned: a scan's end need not wait for the file and its flush.
  caches.file_index().save_in_background();
}

WalkOptions Scan::_walk_options(bool recursive, bool skip_system, bool skip_pseudo_fs) const {
  WalkOptions options;
  options.recursive = recursive;
  options.skip_system = skip_system;
  options.skip_pseudo_fs = skip_pseudo_fs;
  options.by_content = context_.by_content;
  options.threads = walk_threads_for(platform::usable_processors());
  options.stop = stop_.get();
  options.is_system_path = [this](std::string_view p) { return detector_.is_system_path(p); };
  options.exclusions = options_.exclusions.get();
  options.observer = options_.walk_observer;
  return options;
}

std::vector<std::string> Scan::files(const std::string& path) {
  try {
    WalkResult walked = walk_files(
        path, _walk_options(options_.recursive, options_.skip_system, options_.skip_pseudo_fs));
    std::vector<std::string> files;
    files.reserve(walked.files.size());
    for (std::size_t i = 0; i < walked.files.size(); ++i) {
      std::string file = walked.files.path(i);
      // A candidate is one of the files a scan judges only when its first bytes say so.
      if (name_rule(walked.files[i].name, false, context_.by_content) == NameRule::kContent &&
          !judged_by_content(file, walked.files[i].via_link())) {
        continue;
      }
      files.push_back(std::move(file));
    }
    return files;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::size_t Scan::pool_size_for(bool accel, std::optional<unsigned> processors) {
  if (!accel) return SCAN_THREADS;
  const std::size_t count = processors.value_or(static_cast<unsigned>(SCAN_THREADS));
  return std::max(SCAN_THREADS, count) * GPU_SCAN_THREADS_MULTIPLIER;
}

double Scan::one_stream_share(Md5Level level) {
  // One stream's bytes per second against a processor's in the lanes, both hashing from memory
  // (md5_lanes_bench): 0.60 against 2.4 to 2.8 GB/s with AVX2's 8 lanes, 0.50 to 0.69 against
  // 3.2 to 4.7 with AVX-512's 16. Without vectors the lanes are the one stream.
  switch (level) {
    case Md5Level::kAvx2:
      return 0.23;
    case Md5Level::kAvx512:
      return 0.15;
    case Md5Level::kScalar:
      break;
  }
  return 1.0;
}

std::uint64_t Scan::one_stream_from(std::uint64_t bytes, std::size_t processors, Md5Level level) {
  // A file in the lanes beside others goes at one lane's pace, and one taken alone at a single
  // stream's, several times a lane's but a fraction of a processor's whole rate in the lanes. So
  // a file may go alone only when even one stream would not hash it within the time that the
  // lanes of all the processors need for the scan's bytes: such a file ends last however it is
  // hashed, and alone it ends soonest. Every other file is cheaper in the lanes, and the scan no
  // longer. alone_from() picks among these.
  const double bytes_per_processor =
      static_cast<double>(bytes) / static_cast<double>(std::max<std::size_t>(processors, 1));
  const double from = std::ceil(bytes_per_processor * one_stream_share(level));
  if (from >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(from));
}

std::uint64_t Scan::alone_from(std::vector<std::uint64_t> sizes, std::uint64_t bytes,
                               std::size_t processors, Md5Level level) {
  // Only the files that one stream would not hash within the lanes' time for the whole scan may
  // go alone (one_stream_from). Of those, the largest k go, with k chosen for the soonest end
  // that a simple model gives: in units of one processor's lane time per byte, the scan ends no
  // sooner than its processor time spread over the processors (a byte alone costs 1 / share,
  // a byte in the lanes 1), than the largest file left in the lanes at one lane's pace (a
  // worker's lanes move in step, each at 1 / lanes of the processor), and than the largest file
  // alone at one stream's pace. Each file sent alone shortens the second bound and lengthens
  // the first: on a tree whose bytes are mostly in large files, sending all of them alone spent
  // most of the scan in one-stream hashing and ended no sooner than the lanes alone.
  const std::uint64_t candidates_from = one_stream_from(bytes, processors, level);
  std::sort(sizes.begin(), sizes.end(), std::greater<>());
  const double share = one_stream_share(level);
  const double lanes = static_cast<double>(md5_lane_count(level));
  const double p = static_cast<double>(std::max<std::size_t>(processors, 1));
  const double total = static_cast<double>(bytes);
  double alone_bytes = 0;
  double best = std::numeric_limits<double>::infinity();
  std::size_t best_k = 0;
  for (std::size_t k = 0; k <= sizes.size(); ++k) {
    if (k > 0 && sizes[k - 1] < candidates_from) break;
    const double in_lanes = std::max(0.0, total - alone_bytes);
    const double spread = (in_lanes + alone_bytes / share) / p;
    const double lane_tail = k < sizes.size() ? static_cast<double>(sizes[k]) * lanes : 0;
    const double alone_tail = k > 0 ? static_cast<double>(sizes[0]) / share : 0;
    const double end = std::max({spread, lane_tail, alone_tail});
    if (end < best) {
      best = end;
      best_k = k;
    }
    if (k < sizes.size()) alone_bytes += static_cast<double>(sizes[k]);
  }
  return best_k == 0 ? std::numeric_limits<std::uint64_t>::max() : sizes[best_k - 1];
}

std::size_t Scan::walk_threads_for(std::optional<unsigned> processors) {
  // The walk uses one thread per processor, with or without the acceleration option: with a
  // warm cache listing and looking at entries keep a processor busy, and no file is judged
  // before the walk ends, so its threads hold up the whole scan (a pool of 4's walk of 20,000
  // files took 14 to 20 ms on 4 threads, 10 on 15). More threads than processors measured
  // slower (their switches, and their ends, which each stop the others while the system takes
  // back the thread's memory).
  return std::max<std::size_t>(1, processors.value_or(SCAN_THREADS));
}

namespace {

// Files that a scan with a pool of `pool_size` may hold open at once, the program's others
// included.
std::size_t open_files_for_pool(std::size_t pool_size, std::optional<unsigned> processors) {
  // Descriptors for the engine's other files and the program's besides.
  constexpr std::size_t kOtherOpenFiles = 256;
  return pool_size * open_files_per_worker() + Scan::walk_threads_for(processors) + kOtherOpenFiles;
}

}  // namespace

std::size_t Scan::open_files_for(bool accel, std::optional<unsigned> processors) {
  return open_files_for_pool(pool_size_for(accel, processors), processors);
}

void Scan::reserve_scan_files() noexcept {
  const std::optional<unsigned> processors = platform::usable_processors();
  platform::reserve_open_files(
      std::max(open_files_for(false, processors), open_files_for(true, processors)));
}

std::vector<ThreatInfo> Scan::scan_path(const std::string& path) {
  return scan_path(path, options_.recursive, options_.skip_system);
}

std::vector<ThreatInfo> Scan::scan_path(const std::string& path, bool recursive, bool skip_system) {
  const RunEnd end{caches_};
  return _parallel(path, _walk_options(recursive, skip_system, options_.skip_pseudo_fs));
}

namespace {

// The count of a parallel scan's finished files, and the lock that serialises its progress
// calls (the scan's lock).
struct ProgressCount {
  Mutex mutex;
  std::size_t scanned GUARDED_BY(mutex) = 0;
};

}  // namespace

std::vector<ThreatInfo> Scan::_parallel(const std::string& path, const WalkOptions& walk) {
  ScanContext& context = context_;
  const ThreatCallback& on_threat = callbacks_.on_threat;
  const ProgressCallback& on_progress = callbacks_.on_progress;
  const NotFullyScannedCallback& on_not_fully_scanned = callbacks_.on_not_fully_scanned;
  // Room for every file the walk and the pool hold open at once, made before this scan starts
  // threads of its own; the program made it at its start already.
  const std::optional<unsigned> processors = platform::usable_processors();
  const std::size_t pool_size =
      options_.threads > 0 ? options_.threads : pool_size_for(context.accel, processors);
  platform::reserve_open_files(open_files_for_pool(pool_size, processors));
  // The stacks of the walk's and the pool's threads too, while no thread of the scan runs.
  platform::Thread::prepare(std::max(pool_size, walk.threads));
  // The MD5 library's algorithm is looked up and the heuristics' tables are built beside the
  // first scan's walk, rather than by the first large file's and the first script's workers
  // while every other one that needs them waits.
  detector_.warm_up();
  // Files whose status shows them unchanged since their clean digest was recorded are settled
  // by the walk that took it: they are counted, and not opened.
  const FileVerdict verdict(detector_, caches_);
  WalkOptions walk_here = walk;
  walk_here.settled = [&verdict](const platform::FileStatus& status, std::string_view name) {
    return verdict.settled_clean(status, name);
  };
  WalkResult walked = walk_files(path, walk_here);
  context.unreadable.fetch_add(walked.unreadable);
  context.excluded.fetch_add(walked.excluded);
  const WalkedFiles& files = walked.files;
  const std::size_t total = files.size();
  if (total == 0) return {};
  // Before the first insert, so that none of this scan's records pushes out another's.
  files_seen_ += total;
  caches_.file_index().expect_files(files_seen_);

  ProgressCount progress;
  CompletionQueue completed(total);
  // One file done with: its progress call unless it was passed over for a stop, then its result
  // for the calling thread (with `partial` where the file could not be judged in full).
  const auto finished = [&](std::optional<ThreatInfo>&& found, bool judged, std::size_t count = 1,
                            std::unique_ptr<NotFullyScanned> partial = nullptr) noexcept {
    std::unique_ptr<ThreatInfo> threat;
    std::exception_ptr error;
    if (judged) {
      try {
        {
          // A run of files (clean ones, settled by the walk) gets one call each, in one hold.
          MutexLock lock(progress.mutex);
          for (std::size_t i = 0; i < count; ++i) {
            const std::size_t current = ++progress.scanned;
            if (on_progress) on_progress(current, total);
          }
        }
        if (found) threat = std::make_unique<ThreatInfo>(std::move(*found));
      } catch (...) {
        error = std::current_exception();
      }
    }
    if (!judged) partial.reset();
    completed.push(std::move(threat), std::move(partial), std::move(error), count);
  };
  const std::size_t workers = std::min(pool_size, total);
  std::uint64_t bytes_to_read = 0;
  std::vector<std::uint64_t> large_sizes;
  for (std::size_t i = 0; i < total; ++i) {
    if (files[i].settled()) continue;
    bytes_to_read += files[i].size;
    if (files[i].size >= WorkOrder::kLargeFile) large_sizes.push_back(files[i].size);
  }
  // The workers that hash at once: on a warm cache no more of them run than there are
  // processors (see ProcessorShares), so the large files are dealt out among that many, all at
  // the start, rather than among the whole pool, which left most of them for the scan's end.
  const std::size_t busy = std::min<std::size_t>(workers, processors.value_or(SCAN_THREADS));
  WorkOrder order(files, busy,
                  alone_from(std::move(large_sizes), bytes_to_read, busy, md5_lanes_level()));
  // Where a read cannot tell that it would wait, a worker never gives up its share, and the
  // shares then must not hold any worker back.
  ProcessorShares shares(platform::reads_tell_waits() ? processors.value_or(SCAN_THREADS)
                                                      : workers);
  using Worker = LaneWorker<decltype(finished)>;
  const std::size_t footprint = Worker::footprint(kLaneReadSize);
  platform::ReadBuffer block(footprint * workers);
  // The first worker to run out of files merges the rescan index's new records while the others
  // finish the files they hold: the scan's last files are mostly large ones, in few lanes, and
  // processors are free then, while the index's save after the scan would otherwise sort and
  // merge every record of the scan first. No file is begun any more, so no lookup waits for it.
  std::atomic<bool> index_merged{false};
  const auto worker = [&](std::size_t index) {
    Worker lanes(verdict, files, context, kLaneReadSize, order, shares, block, index * footprint,
                 finished);
    lanes.run();
    if (!index_merged.exchange(true)) caches_.file_index().merge();
  };

  std::vector<ThreatInfo> threats;
  std::exception_ptr error;
  {
    // Declared after everything its tasks use, so that it is joined before they go away even
    // when this block is left by an exception.
    IndexThreadPool pool(workers, workers, worker);
    bool taking = true;
    while (taking) {
      std::deque<CompletionQueue::Result> batch = completed.take();
      if (batch.empty()) break;
      for (CompletionQueue::Result& result : batch) {
        const std::size_t count = result.reported() ? 1 : result.clean;
        for (std::size_t i = 0; i < count && taking; ++i) {
          // A stop drops the results not yet taken. Nothing queued is cancelled: those tasks
          // see the stop themselves and return at once, and the pool is still joined below.
          if (context.stopped()) {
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
          } else if (result.partial) {
            // Counted as it is taken, so that the count is what the callback was told.
            context.not_fully_scanned.fetch_add(1, std::memory_order_relaxed);
            if (on_not_fully_scanned) {
              try {
                on_not_fully_scanned(*result.partial);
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
  release_in_background(std::move(block), std::move(walked));
  if (error) std::rethrow_exception(error);
  return threats;
}

std::vector<std::string> Scan::quick_scan_paths() {
  const std::string windir = platform::env("WINDIR").value_or("C:\\Windows");
  const auto joined = [](std::string base, std::initializer_list<const char*> parts) {
    for (const char* part : parts) base = platform::join(base, part);
    return base;
  };
#if defined(_WIN32)
  const std::string startup = joined(platform::env("APPDATA").value_or(""),
                                     {"Microsoft", "Windows", "Start Menu", "Programs", "Startup"});
#else
  // The programs a desktop session starts at log-in are listed in the XDG autostart folder.
  const std::string startup = platform::autostart_dir().value_or("");
#endif
  std::vector<std::string> paths = {
      joined(windir, {"System32", "drivers"}),
      joined(windir, {"System32", "drivers", "etc"}),
      startup,
      joined(windir, {"Temp"}),
      platform::temp_dir(),
      joined(windir, {"System32", "config", "systemprofile", "Desktop"}),
  };
  // Where a user's threats arrive.
  for (const std::optional<std::string>& folder :
       {platform::downloads_dir(), platform::desktop_dir()}) {
    if (folder) paths.push_back(*folder);
  }
#if !defined(_WIN32)
  // Where a program put in a user's account runs from: the user's own programs, the user's
  // services, and the temporary folders that outlive a reboot or live in memory only.
  if (const std::optional<std::string> home = platform::home_dir()) {
    paths.push_back(joined(*home, {".local", "bin"}));
  }
  if (const std::optional<std::string> autostart = platform::autostart_dir()) {
    paths.push_back(joined(platform::parent_dir(*autostart), {"systemd", "user"}));
  }
  // The machine's temporary folders, or the ones ARDYX_MACHINE_TEMP_DIRS names (separated by
  // ':'), so that a test's quick scans walk folders of its own rather than the machine's.
  const std::optional<std::string> given = platform::env("ARDYX_MACHINE_TEMP_DIRS");
  if (given && !given->empty()) {
    std::size_t start = 0;
    while (start <= given->size()) {
      const std::size_t end = std::min(given->find(':', start), given->size());
      if (end > start) paths.push_back(given->substr(start, end - start));
      start = end + 1;
    }
  } else {
    paths.emplace_back("/var/tmp");
    paths.emplace_back("/dev/shm");
  }
#endif
  return paths;
}

std::vector<ThreatInfo> Scan::quick() {
  const RunEnd end{caches_};
  // The key paths that will be walked are known first, so that each one's report can say how
  // many there are.
  std::vector<std::string> walked;
  for (std::string& key_path : quick_scan_paths()) {
    if (!key_path.empty() && platform::path_exists(key_path)) walked.push_back(std::move(key_path));
  }
  // Files whose names say nothing are judged by their first bytes in the key paths, also where
  // other scans leave them to their names.
  struct ByContent {
    ScanContext& context;
    const bool before = context.by_content;
    ~ByContent() { context.by_content = before; }
  } by_content{context_};
  context_.by_content = true;
  std::vector<ThreatInfo> threats;
  for (std::size_t i = 0; i < walked.size(); ++i) {
    if (context_.stopped()) continue;
    if (callbacks_.on_path) callbacks_.on_path(i, walked.size(), walked[i]);
    append_threats(threats, _parallel(walked[i], _walk_options(true, false, false)));
  }
  return threats;
}

std::vector<std::string> Scan::full_scan_roots() {
#if defined(_WIN32)
  // A root per drive letter, in the system's order.
  std::vector<std::string> roots;
  for (std::string& root : platform::drive_roots()) {
    if (platform::path_exists(root)) roots.push_back(std::move(root));
  }
  return roots;
#else
  // One tree on this system, where Windows has a root per drive letter, and the file systems
  // mounted inside the pseudo ones that the walk of that tree stays out of (/dev/shm).
  std::vector<std::string> roots;
  if (platform::path_exists("/")) roots.emplace_back("/");
  for (std::string& mount : platform::mounts_inside_pseudo_fs()) {
    if (platform::path_exists(mount)) roots.push_back(std::move(mount));
  }
  return roots;
#endif
}

std::vector<ThreatInfo> Scan::full() {
  const RunEnd end{caches_};
  std::vector<ThreatInfo> threats;
  const std::vector<std::string> roots = full_scan_roots();
  const Exclusions* exclusions = options_.exclusions.get();
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (context_.stopped()) break;
      // A file system inside the pseudo ones lies inside the first root too: where the exclusions
      // leave that out, they have left this one out already, and it is not counted again unless
      // they name it itself.
#if !defined(_WIN32)
    if (i > 0 && exclusions != nullptr && !exclusions->empty() && exclusions->excludes(roots[0]) &&
        std::find(exclusions->prefixes().begin(), exclusions->prefixes().end(), roots[i]) ==
            exclusions->prefixes().end()) {
      continue;
    }
#else
    (void)exclusions;  // drives are roots of their own
#endif
    append_threats(threats, _parallel(roots[i], _walk_options(true, true, true)));
  }
  return threats;
}

}  // namespace ardyx
