// The rescan index: for each file seen by a scan, its identity (device, inode, size, modification
// and status-change times in nanoseconds) and the MD5 of its content. A later scan that finds
// the same five values takes the digest from here instead of reading the file again; it still
// looks the digest up in the signature list, so a signature added since still catches the file.
// Any change of the five values is a miss, and every write moves the status-change time.
//
// It lives in a file of its own beside the clean-hash cache (safe_cache.idx beside
// safe_cache.pkl), whose format it leaves alone.
//
// One index per engine, `FileIndex(file_index_path_for(cache_file))`. How a scan worker uses
// it, per scan-eligible file:
//   1. open the file; take `platform::file_identity(fd)` from the open descriptor, before
//      reading, so that a write during the read leaves the record with the old times (a miss
//      next time) rather than a new time beside a digest of the old content;
//   2. `lookup(identity)`: a digest means the content is known and the read is skipped; the
//      digest (as text, `digest_to_hex`) then goes through the verdict as a computed one would:
//      the signature list, the clean-hash cache;
//   3. otherwise read and hash the file, then `insert(identity, digest)` right after the read
//      (a file changed in the last kFileIndexSettleNs is not recorded);
//   4. at the end of the scan `save_in_background()`, and at exit `save()`.
//
// Threading: lookup() and insert() may be called from any number of threads at once, with each
// other and with merge() and save(). A lookup searches the merged records under a shared lock;
// an insert appends to one of several pending buffers under that buffer's own mutex, so pool
// threads do not wait on each other. Inserts become visible to lookups at the next merge(),
// which save() does first and which an insert starts by itself once the pending buffers hold
// `merge_threshold()` records. Until then a lookup of that file is a miss (the file is read
// again), never a wrong digest. save() calls are serialised among themselves; lookups wait
// while a save orders and writes the records (not while the file is flushed to disk).
//
// Bounds: at most `max_records()` merged records (kFileIndexMaxRecords = 500,000 to begin with;
// the engine's index grows its cap with the files its scans see, up to kFileIndexRecordCeiling
// = 2,500,000), 56 bytes each in memory and in the file, plus about `merge_threshold()` pending
// ones (15,625 at the default cap, a sixteenth of the merged records beyond 250,000: few enough
// that the pending buffers and a merge's copy of them stay small beside the index). The merged
// records sit in one flat array with room for one merge's worth more, so at the default cap the
// index takes about 29 MB of memory, the pending buffers up to 2 MB more, and 28 MB on disk; at
// the ceiling about 140 MB of memory and as much on disk. A merge works within that array; a save
// writes the records straight from it, with 4 bytes per record for their order. When a merge goes
// over the cap, the records least recently inserted or found are dropped first.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/file_identity.h"
#include "platform/md5.h"

namespace ardyx {

inline constexpr std::string_view kFileIndexFile = "safe_cache.idx";
inline constexpr std::size_t kFileIndexMaxRecords = 500'000;
// The most records the engine's index grows to as scans see more files: 2,500,000 records take
// 140 MB of memory and as much on disk, and hold a tree of 2,000,000 eligible files with room.
inline constexpr std::size_t kFileIndexRecordCeiling = 2'500'000;
// A record's tag: a small number that the caller stores beside the digest (how the file was
// found to be judged: by its name, tag 0, or by what its first bytes showed). It is kept in the
// top byte of the record's size, which no file reaches, so that records and the file keep their
// size and layout; a file written before tags existed holds tag 0 throughout.
inline constexpr unsigned kFileIndexTagShift = 56;
inline constexpr std::uint64_t kFileIndexSizeMask = (std::uint64_t{1} << kFileIndexTagShift) - 1;
// A file whose status-change time is less than this old is not recorded: file systems keep
// times in ticks (a few milliseconds on ext4, two seconds on FAT), so a write in the same tick
// as the identity was taken would leave all five values as they were.
inline constexpr std::int64_t kFileIndexSettleNs = 2'000'000'000;

// The index file's name beside a cache file: "dir/safe_cache.pkl" gives "dir/safe_cache.idx";
// a name without the .pkl ending gets ".idx" appended.
std::string file_index_path_for(std::string_view cache_file);

// A digest as 32 lower-case hexadecimal digits, and back (either case; no value for anything
// that is not 32 hexadecimal digits).
std::string digest_to_hex(const platform::Md5Digest& digest);
std::optional<platform::Md5Digest> digest_from_hex(std::string_view text);

// The index file's bytes. All integers little-endian:
//   header, 32 bytes: magic "ARDYXIDX", version (u32), record size (u32, 56), record count
//   (u64), checksum (u64) over the first 24 header bytes and every record byte;
//   then `count` records of 56 bytes: device, inode, size (u64, its top byte the record's tag),
//   mtime_ns, ctime_ns (i64), digest (16 bytes), oldest first.
namespace file_index_format {

inline constexpr std::string_view kMagic = "ARDYXIDX";
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kRecordSize = 56;

struct Record {
  platform::FileIdentity identity;
  platform::Md5Digest digest{};
};

// Checks a header against the size of the whole file before anything else is read: the magic,
// the version, the record size, and a count that the file's size holds exactly. The count, or
// no value.
std::optional<std::uint64_t> check_header(std::string_view header, std::uint64_t file_size);

// One record from its kRecordSize bytes.
Record read_record(const char* bytes);

// The checksum that a file's header should hold, over its first 24 bytes and everything after
// the header (the file must be at least kHeaderSize bytes long).
std::uint64_t checksum_of(std::string_view file);

// The header of a file of `count` records with that checksum, and one record's bytes appended
// to `out`.
std::string encode_header(std::uint64_t count, std::uint64_t checksum);
void append_record(std::string& out, const Record& record);

// Builds a file: records are appended one by one, finish() puts the header in front.
class Encoder {
 public:
  explicit Encoder(std::size_t expected_records = 0);
  void add(const Record& record);
  std::string finish() &&;

 private:
  std::string bytes_;
  std::uint64_t count_ = 0;
};

std::string encode(std::span<const Record> records);

// The records of a whole file in file order, or no value for anything but a whole, undamaged
// file of this version.
std::optional<std::vector<Record>> decode(std::string_view bytes);

}  // namespace file_index_format

class FileIndex {
 public:
  // Nanoseconds since 1970-01-01 00:00 UTC, the epoch of file times. Injectable so that tests
  // can age fresh files; an empty function means the system clock.
  using Clock = std::function<std::int64_t()>;

  // Removes the temporary files that interrupted saves left beside `index_file`, then loads it;
  // a missing, damaged, truncated or other-version file gives an empty index, and so does
  // anything but a regular file (opened without blocking: a FIFO cannot stall the start) or a
  // file over platform::kDefaultReadLimit. An empty `index_file` keeps the index in memory only.
  // `max_records` is the cap to begin with; it grows up to `record_ceiling` (no growth when that
  // is smaller) to hold what a saved file holds and what expect_files() announces.
  explicit FileIndex(std::string index_file, std::size_t max_records = kFileIndexMaxRecords,
                     Clock clock = {}, std::size_t record_ceiling = 0);

  FileIndex(const FileIndex&) = delete;
  FileIndex& operator=(const FileIndex&) = delete;
  // Waits for a save started by save_in_background().
  ~FileIndex();

  // The digest recorded for a file with exactly these five values; no value otherwise. A
  // record carries a tag beside its digest (see kFileIndexTagShift): without `tag`, only records
  // of tag 0 are found; with it, any record is, and its tag goes there.
  std::optional<platform::Md5Digest> lookup(const platform::FileIdentity& identity,
                                            std::uint8_t* tag = nullptr) const;
  // Records the digest of the content read under `identity`, with `tag`, replacing any record of
  // the same device and inode. False, and nothing recorded, when the file changed less than
  // kFileIndexSettleNs ago or its size leaves no room for the tag.
  bool insert(const platform::FileIdentity& identity, const platform::Md5Digest& digest,
              std::uint8_t tag = 0);
  // Moves the pending inserts into the merged records and applies the cap.
  void merge();
  // Merges, then writes the index file whole through a temporary file and a rename. False when
  // writing failed; the old file and the records in memory then stay as they were.
  bool save();
  // The same save on a thread of its own, so that the end of a scan need not wait for the write
  // and the flush; returns at once. It waits for the previous one first; a save() meanwhile
  // waits for it too (saves are serialised). Where no thread can be started, saves here.
  void save_in_background() noexcept;
  // Returns once the last save_in_background() has ended.
  void wait_for_background_save() noexcept;

  // A scan run has seen this many eligible files: the cap grows, up to the ceiling, to hold
  // records for all of them, so that the next run finds every one that has not changed. The cap
  // never shrinks while the index lives.
  void expect_files(std::size_t eligible_files);

  std::size_t size() const;     // merged records
  std::size_t pending() const;  // inserts not merged yet
  // The pending inserts at which an insert merges: a fixed number, or a sixteenth of the merged
  // records once that is more.
  std::size_t merge_threshold() const;
  std::size_t max_records() const { return max_records_.load(); }  // the cap now

  const std::string index_file;
  const std::size_t initial_max_records;
  const std::size_t record_ceiling;

 private:
  // One record in memory: 64 bytes, kept in a flat array sorted by (device, inode).
  struct Entry {
    std::uint64_t inode;
    std::uint64_t size;
    std::int64_t mtime_ns;
    std::int64_t ctime_ns;
    platform::Md5Digest digest;
    // Device numbers fit 32 bits on the systems this runs on (Linux keeps them in 32 bits, and
    // a Windows volume serial number has 32); a file on a device whose number does not is
    // neither recorded nor loaded, so it is always read.
    std::uint32_t device;
    // When the record was last inserted or found, as a merge generation (cut to 32 bits); read
    // and written through std::atomic_ref, since lookups under the shared lock refresh it.
    std::uint32_t stamp;
  };
  static_assert(sizeof(Entry) == 56);

  // A growable array of entries in one block from realloc, which large blocks resize in place
  // (by remapping pages) rather than by copying into a second block: growing the index never
  // needs twice its memory.
  class Entries {
   public:
    Entries() = default;
    ~Entries();
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
    Entries(Entries&& other) noexcept;
    Entries& operator=(Entries&& other) noexcept;

    void reserve(std::size_t n);  // throws std::bad_alloc
    void resize(std::size_t n);   // new entries are left unset
    void shrink_to_fit();
    std::size_t size() const { return size_; }
    Entry* begin() const { return data_; }
    Entry* end() const { return data_ + size_; }
    Entry& operator[](std::size_t i) const { return data_[i]; }

   private:
    Entry* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  struct Shard {
    Mutex mutex;
    std::vector<Entry> entries GUARDED_BY(mutex);  // in insertion order
  };
  static constexpr std::size_t kShards = 16;

  void _load();
  void _merge_locked() REQUIRES(snapshot_mutex_);
  // Writes the header and the records, oldest first, through `write`. False when a write
  // failed.
  bool _write_records(const std::function<bool(std::string_view)>& write) REQUIRES(snapshot_mutex_);
  std::int64_t _now() const;

  const Clock clock_;
  const std::size_t merge_threshold_;  // the fixed part of merge_threshold()
  std::atomic<std::size_t> max_records_;
  std::atomic<std::size_t> merged_{0};  // snapshot_.size() as of the last merge or load

  mutable SharedMutex snapshot_mutex_;            // taken before a shard's mutex
  Entries snapshot_ GUARDED_BY(snapshot_mutex_);  // sorted by (device, inode), one per key
  std::atomic<std::uint64_t> generation_{1};      // advanced by every merge
  std::atomic<std::size_t> pending_{0};           // entries in the shards, all together
  std::array<Shard, kShards> shards_;
  Mutex save_mutex_;  // serialises saves
  Mutex background_mutex_;
  std::thread background_ GUARDED_BY(background_mutex_);  // the last save_in_background()
};

}  // namespace ardyx
