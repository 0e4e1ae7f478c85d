// The clean-hash cache: digests found clean, with the time each was recorded, kept in a file.
//
// Threading: every public operation may be called from any thread. One mutex guards the map.
// The automatic save asked for at every hundredth record is handed to a writer thread of the
// cache's own, so no scan thread waits on the file; save() writes on the calling thread. Saves
// are serialised among themselves, and under the map's mutex they only copy what changed since
// the previous save, so a save holds that mutex for a time that does not grow with the map.
//
// Automatic saves are paced (SavePolicy) so that the bytes they write over a scan stay within a
// small multiple of the final file: each rewrites the whole file, so they wait until the map has
// grown by a share of itself, or until records have waited long enough, and never come closer
// together than a few seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "engine/cache_format.h"

namespace ardyx {

inline constexpr std::string_view WHITELIST_CACHE_FILE = "safe_cache.pkl";
inline constexpr int WHITELIST_MAX_AGE_DAYS = 7;

// When the cache's writer thread carries out an automatic save that was asked for.
struct WhiteListSavePolicy {
  // Least time from the end of one automatic save to the start of the next.
  std::chrono::milliseconds min_interval{3000};
  // A save waits until the map holds this many times the records the last save wrote...
  double growth = 1.5;
  // ... or until the oldest request has waited this long.
  std::chrono::milliseconds max_delay{120000};
};

class WhiteListCache {
 public:
  // Seconds since 1970-01-01 00:00 UTC, with the fraction. Injectable so that tests can set the
  // time; an empty function means the system clock.
  using Clock = std::function<double()>;

  using SavePolicy = WhiteListSavePolicy;

  // Loads the file, first removing the temporary files that an interrupted save left beside it.
  // An empty name keeps the cache in memory only: nothing is read or saved.
  explicit WhiteListCache(std::string cache_file = std::string(WHITELIST_CACHE_FILE),
                          Clock clock = {}, SavePolicy policy = {});
  // Waits for a save in progress on the writer thread, then ends that thread.
  ~WhiteListCache();

  WhiteListCache(const WhiteListCache&) = delete;
  WhiteListCache& operator=(const WhiteListCache&) = delete;

  // Whether a record covers the digest (one made before set_valid_since's time does not).
  bool is_safe(std::string_view md5) const;
  // Records made before `time` (seconds as Clock gives them) no longer count: the analysis
  // they stand for has changed. They are made anew as files are found clean again, and age
  // out as every record does.
  void set_valid_since(double time);
  double now() const;
  void add_safe(std::string_view md5);
  void save();

  // Number of records in memory.
  std::size_t size() const;
  // A copy of the records, in the map's order.
  cache_format::Entries entries() const;
  // Waits until the writer thread has carried out every automatic save asked of it so far
  // (which the save policy may hold back for a while).
  void _wait_for_writer();
  // Bytes written to the cache file by successful saves so far, automatic ones included.
  std::uint64_t _bytes_saved() const { return bytes_saved_.load(); }

  const std::string cache_file;

 private:
  void _load();
  // Adds a record for a key not in the map yet. Throws std::bad_alloc, and then adds nothing.
  void _append(std::string_view key, double time) REQUIRES(mutex_);
  // Brings the writer's copy of the map up to date and writes it to the file.
  void _save();
  void _writer_loop();
  // When the save the writer has been asked for may run; called under mutex_.
  std::chrono::steady_clock::time_point _save_due() const REQUIRES(mutex_);

  // The keys' bytes, each key held once, in blocks that never move: the records, the index and
  // the writer's copy all view them. Bytes once added are never changed, so a view taken under
  // the map's mutex may be read without it.
  class KeyStore {
   public:
    // A lasting view of a copy of `key`. Throws std::bad_alloc.
    std::string_view add(std::string_view key);

   private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t last_size_ = 0;  // size of the last block
    std::size_t used_ = 0;       // bytes taken of the last block
  };

  // The position of each key in the records: open addressing, where a slot holds a position
  // plus one (zero is a free slot) and is probed linearly by comparing the records' own keys,
  // so that a key costs a few bytes here rather than a node of its own.
  class KeyIndex {
   public:
    using Records = std::deque<cache_format::EntryRef>;
    std::optional<std::size_t> find(std::string_view key, const Records& records) const;
    // Adds the record at `position`, whose key is not in the index yet. Throws std::bad_alloc.
    void insert(std::size_t position, const Records& records);
    // Room for `count` keys. Throws std::bad_alloc.
    void reserve(std::size_t count, const Records& records);

   private:
    static std::size_t _hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
    // Zero or a power of two, never more than half full.
    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
  };

  const Clock clock_;
  const SavePolicy policy_;

  mutable Mutex mutex_;  // guards everything down to writer_; taken after save_mutex_
  KeyStore keys_ GUARDED_BY(mutex_);
  // The records in insertion order of their keys (a deque: a record never moves, so growing
  // copies nothing), and the position of each key in it.
  std::deque<cache_format::EntryRef> records_ GUARDED_BY(mutex_);
  KeyIndex index_ GUARDED_BY(mutex_);
  // Positions below mirror_size_ whose time changed since the last copy into mirror_.
  std::vector<std::size_t> updated_ GUARDED_BY(mutex_);
  std::size_t mirror_size_ GUARDED_BY(mutex_) = 0;    // how many records mirror_ holds
  std::uint64_t saves_asked_ GUARDED_BY(mutex_) = 0;  // automatic saves handed to the writer
  std::uint64_t saves_done_ GUARDED_BY(mutex_) = 0;   // ... and carried out by it
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool dirty_ GUARDED_BY(mutex_) = true;           // the file may differ from the map
  double valid_since_ GUARDED_BY(mutex_) = 0;      // records older than this do not count
  std::size_t saved_size_ GUARDED_BY(mutex_) = 0;  // records written by the last save
  bool saved_once_ GUARDED_BY(mutex_) = false;     // an automatic save has run
  std::chrono::steady_clock::time_point last_save_end_
      GUARDED_BY(mutex_);  // end of the last automatic save
  std::chrono::steady_clock::time_point asked_since_
      GUARDED_BY(mutex_);  // when the oldest open request came
  std::condition_variable_any writer_wake_;
  std::condition_variable_any writer_done_;
  std::thread writer_;

  Mutex save_mutex_;  // serialises saves; guards mirror_
  // The map as of the last save, kept so that a save copies only what changed. Its keys view
  // keys_.
  std::vector<cache_format::EntryRef> mirror_ GUARDED_BY(save_mutex_);

  std::atomic<std::uint64_t> bytes_saved_{0};
};

}  // namespace ardyx
