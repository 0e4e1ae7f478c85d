#include "engine/file_index.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/text.h"
#include "platform/files.h"

namespace ardyx {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

std::uint64_t get_u64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// A 64-bit checksum over whole 8-byte words (every part of the file is a multiple of 8 bytes).
// It finds damage, not tampering: whoever can write the index can write the cache beside it.
class Checksum {
 public:
  void add(std::string_view bytes) {
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t w = get_u64(bytes.data() + i) * 0x87C37B91114253D5ULL;
      w = (w << 31) | (w >> 33);
      h_ ^= w * 0x4CF5AD432745937FULL;
      h_ = ((h_ << 27) | (h_ >> 37)) * 5 + 0x52DCE729;
    }
  }
  std::uint64_t value() const {
    std::uint64_t h = h_;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h;
  }

 private:
  std::uint64_t h_ = 0x9E3779B97F4A7C15ULL;
};

bool key_less(std::uint64_t da, std::uint64_t ia, std::uint64_t db, std::uint64_t ib) {
  return da != db ? da < db : ia < ib;
}

std::uint64_t shard_hash(std::uint64_t device, std::uint64_t inode) {
  std::uint64_t h = (inode ^ (device * 0x9E3779B97F4A7C15ULL)) * 0xFF51AFD7ED558CCDULL;
  return h ^ (h >> 29);
}

}  // namespace

std::string file_index_path_for(std::string_view cache_file) {
  constexpr std::string_view ending = ".pkl";
  if (cache_file.size() > ending.size() && cache_file.ends_with(ending)) {
    cache_file.remove_suffix(ending.size());
  }
  return std::string(cache_file) + ".idx";
}

std::string digest_to_hex(const platform::Md5Digest& digest) {
  return text::to_hex(digest.data(), digest.size());
}

std::optional<platform::Md5Digest> digest_from_hex(std::string_view hex) {
  std::string bytes;
  platform::Md5Digest digest{};
  if (hex.size() != digest.size() * 2 || !text::from_hex(hex, bytes)) return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), digest.begin());
  return digest;
}

namespace file_index_format {

std::optional<std::uint64_t> check_header(std::string_view header, std::uint64_t file_size) {
  if (header.size() < kHeaderSize || file_size < kHeaderSize) return std::nullopt;
  if (header.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  if (get_u32(header.data() + 8) != kVersion) return std::nullopt;
  if (get_u32(header.data() + 12) != kRecordSize) return std::nullopt;
  const std::uint64_t count = get_u64(header.data() + 16);
  // Compared by division, so that no count, however large, overflows.
  const std::uint64_t body = file_size - kHeaderSize;
  if (body % kRecordSize != 0 || body / kRecordSize != count) return std::nullopt;
  return count;
}

Record read_record(const char* p) {
  Record r;
  r.identity.device = get_u64(p);
  r.identity.inode = get_u64(p + 8);
  r.identity.size = get_u64(p + 16);
  r.identity.mtime_ns = static_cast<std::int64_t>(get_u64(p + 24));
  r.identity.ctime_ns = static_cast<std::int64_t>(get_u64(p + 32));
  std::memcpy(r.digest.data(), p + 40, r.digest.size());
  return r;
}

std::uint64_t checksum_of(std::string_view file) {
  Checksum sum;
  sum.add(file.substr(0, 24));
  sum.add(file.substr(kHeaderSize));
  return sum.value();
}

std::string encode_header(std::uint64_t count, std::uint64_t checksum) {
  std::string header;
  header.reserve(kHeaderSize);
  header.append(kMagic);
  put_u32(header, kVersion);
  put_u32(header, static_cast<std::uint32_t>(kRecordSize));
  put_u64(header, count);
  put_u64(header, checksum);
  return header;
}

void append_record(std::string& out, const Record& r) {
  // Laid out in place and appended at once: a save writes every record twice (once for the
  // checksum), and a byte at a time that was most of the index's save.
  char record[kRecordSize];
  const std::uint64_t words[] = {r.identity.device, r.identity.inode, r.identity.size,
                                 static_cast<std::uint64_t>(r.identity.mtime_ns),
                                 static_cast<std::uint64_t>(r.identity.ctime_ns)};
  static_assert(sizeof words + std::tuple_size_v<decltype(r.digest)> == kRecordSize);
  char* at = record;
  for (const std::uint64_t w : words) {
    for (int i = 0; i < 8; ++i) *at++ = static_cast<char>((w >> (8 * i)) & 0xFF);
  }
  std::memcpy(at, r.digest.data(), r.digest.size());
  out.append(record, kRecordSize);
}

Encoder::Encoder(std::size_t expected_records) {
  bytes_.reserve(kHeaderSize + expected_records * kRecordSize);
  bytes_.append(kHeaderSize, '\0');
}

void Encoder::add(const Record& r) {
  append_record(bytes_, r);
  ++count_;
}

std::string Encoder::finish() && {
  std::string header = encode_header(count_, 0);
  std::memcpy(bytes_.data(), header.data(), header.size());
  header = encode_header(count_, checksum_of(bytes_));
  std::memcpy(bytes_.data(), header.data(), header.size());
  return std::move(bytes_);
}

std::string encode(std::span<const Record> records) {
  Encoder encoder(records.size());
  for (const Record& r : records) encoder.add(r);
  return std::move(encoder).finish();
}

std::optional<std::vector<Record>> decode(std::string_view bytes) {
  const std::optional<std::uint64_t> count = check_header(bytes, bytes.size());
  if (!count) return std::nullopt;
  if (checksum_of(bytes) != get_u64(bytes.data() + 24)) return std::nullopt;

  std::vector<Record> records(*count);
  const char* p = bytes.data() + kHeaderSize;
  for (Record& r : records) {
    r = read_record(p);
    p += kRecordSize;
  }
  return records;
}

}  // namespace file_index_format

FileIndex::FileIndex(std::string index_file, std::size_t max_records, Clock clock,
                     std::size_t record_ceiling)
    : index_file(std::move(index_file)),
      initial_max_records(std::max<std::size_t>(max_records, 1)),
      record_ceiling(std::max(initial_max_records, record_ceiling)),
      clock_(std::move(clock)),
      merge_threshold_(std::clamp<std::size_t>(initial_max_records / 32, 256, 16384)),
      max_records_(initial_max_records) {
  _load();
}

std::size_t FileIndex::merge_threshold() const {
  // A sixteenth of the merged records once they are many: each merge moves the whole array, so
  // merging every fixed number of inserts would make a first scan's merges grow with the square
  // of the tree, while this keeps their cost within a fixed share of the inserts'.
  return std::max(merge_threshold_, merged_.load(std::memory_order_relaxed) / 16);
}

void FileIndex::expect_files(std::size_t eligible_files) {
  // Room for a quarter more than were seen: files replaced since keep their stale records until
  // they are the oldest, and those must not push out records of the files still there.
  const std::size_t wanted = std::min(record_ceiling, eligible_files + eligible_files / 4);
  std::size_t cap = max_records_.load();
  while (wanted > cap && !max_records_.compare_exchange_weak(cap, wanted)) {
  }
}

std::int64_t FileIndex::_now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FileIndex::Entries::~Entries() { std::free(data_); }

FileIndex::Entries::Entries(Entries&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileIndex::Entries& FileIndex::Entries::operator=(Entries&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void FileIndex::Entries::reserve(std::size_t n) {
  static_assert(std::is_trivially_copyable_v<Entry>);
  if (n <= capacity_) return;
  void* p = std::realloc(data_, n * sizeof(Entry));
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<Entry*>(p);
  capacity_ = n;
}

void FileIndex::Entries::resize(std::size_t n) {
  reserve(n);
  size_ = n;
}

void FileIndex::Entries::shrink_to_fit() {
  if (size_ == capacity_) return;
  if (size_ == 0) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  if (void* p = std::realloc(data_, size_ * sizeof(Entry))) {
    data_ = static_cast<Entry*>(p);
    capacity_ = size_;
  }
}

void FileIndex::_load() {
  using namespace file_index_format;
  if (index_file.empty()) return;  // an index in memory only
  // Runs in the constructor, before any save of this index could have a temporary file of its
  // own: every one of its shape is left by an interrupted save of an earlier run.
  platform::remove_stale_temp_files(index_file);

  // The header is read and checked first, so that a file of another kind or version is turned
  // away without reading (or allocating for) the rest of it. The records are then read in
  // pieces straight into the index, and kept only if the checksum over all of them holds. The
  // open never blocks and takes only a regular file, so a FIFO or a device in its place gives
  // an empty index rather than a start that hangs.
  std::optional<platform::InputFile> in = platform::InputFile::open(index_file);
  // Ten times what the default cap ever saves: anything larger is no index of ours.
  if (!in || in->size() > platform::kDefaultReadLimit) return;
  const auto read_exactly = [&in](char* buffer, std::size_t n) {
    while (n > 0) {
      const std::optional<std::size_t> got = in->read(buffer, n);
      if (!got || *got == 0) return false;
      buffer += *got;
      n -= *got;
    }
    return true;
  };
  std::string header(kHeaderSize, '\0');
  if (!read_exactly(header.data(), header.size())) return;
  // The size at the open bounds everything read after: a file that grows meanwhile is not
  // read beyond it, and its checksum then fails.
  const std::optional<std::uint64_t> count = check_header(header, in->size());
  if (!count) return;

  // File order is age order, oldest first: the position becomes the stamp, and everything seen
  // from now on is newer than anything loaded. Beyond the cap, the oldest are left out.
  // The cap holds what an earlier run saved, up to the ceiling: it followed the files that run
  // saw, and a restart must not lose them.
  if (*count > max_records_.load()) {
    max_records_.store(static_cast<std::size_t>(std::min<std::uint64_t>(*count, record_ceiling)));
  }
  const std::size_t max_records = max_records_.load();
  const std::uint64_t skip = *count > max_records ? *count - max_records : 0;
  Entries entries;
  entries.reserve(static_cast<std::size_t>(*count - skip));
  Checksum sum;
  sum.add(std::string_view(header).substr(0, 24));
  std::string piece(kRecordSize * std::min<std::uint64_t>(*count, 16384), '\0');
  std::uint64_t position = 0;
  while (position < *count) {
    const std::uint64_t n = std::min<std::uint64_t>(*count - position, 16384);
    const std::string_view bytes(piece.data(), n * kRecordSize);
    if (!read_exactly(piece.data(), bytes.size())) return;
    sum.add(bytes);
    for (std::uint64_t i = 0; i < n; ++i, ++position) {
      if (position < skip) continue;
      const Record r = read_record(bytes.data() + i * kRecordSize);
      if (r.identity.device > UINT32_MAX) continue;
      const std::size_t at = entries.size();
      entries.resize(at + 1);
      entries[at] = Entry{r.identity.inode,
                          r.identity.size,
                          r.identity.mtime_ns,
                          r.identity.ctime_ns,
                          r.digest,
                          static_cast<std::uint32_t>(r.identity.device),
                          static_cast<std::uint32_t>(position - skip + 1)};
    }
  }
  if (sum.value() != get_u64(header.data() + 24)) return;

  // One record per file: of two with the same key, the later (newer) one stays. Stamps are
  // unique here, so a plain sort with the stamp as the last key needs no extra buffer.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.device != b.device || a.inode != b.inode) {
      return key_less(a.device, a.inode, b.device, b.inode);
    }
    return a.stamp < b.stamp;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool last_of_key = i + 1 == entries.size() ||
                             entries[i + 1].device != entries[i].device ||
                             entries[i + 1].inode != entries[i].inode;
    if (last_of_key) entries[kept++] = entries[i];
  }
  entries.resize(kept);
  entries.shrink_to_fit();
  WriterLock lock(snapshot_mutex_);  // uncontended: the index is still being constructed
  snapshot_ = std::move(entries);
  merged_.store(snapshot_.size(), std::memory_order_relaxed);
  generation_.store(*count - skip + 1);
}

std::optional<platform::Md5Digest> FileIndex::lookup(const platform::FileIdentity& id,
                                                     std::uint8_t* tag) const {
  if ((id.size & ~kFileIndexSizeMask) != 0) return std::nullopt;
  ReaderLock lock(snapshot_mutex_);
  auto it =
      std::lower_bound(snapshot_.begin(), snapshot_.end(), id, [](const Entry& e, const auto& key) {
        return key_less(e.device, e.inode, key.device, key.inode);
      });
  if (it == snapshot_.end() || it->device != id.device || it->inode != id.inode ||
      (it->size & kFileIndexSizeMask) != id.size || it->mtime_ns != id.mtime_ns ||
      it->ctime_ns != id.ctime_ns) {
    return std::nullopt;
  }
  const auto found_tag = static_cast<std::uint8_t>(it->size >> kFileIndexTagShift);
  if (tag == nullptr && found_tag != 0) return std::nullopt;
  if (tag != nullptr) *tag = found_tag;
  // Found: the record is young again. Written only when it changes, so that the pool threads
  // finding many records in one generation do not keep writing the same cache lines.
  const auto now = static_cast<std::uint32_t>(generation_.load(std::memory_order_relaxed));
  std::atomic_ref<std::uint32_t> stamp(it->stamp);
  if (stamp.load(std::memory_order_relaxed) != now) stamp.store(now, std::memory_order_relaxed);
  return it->digest;
}

bool FileIndex::insert(const platform::FileIdentity& id, const platform::Md5Digest& digest,
                       std::uint8_t tag) {
  if (id.ctime_ns > _now() - kFileIndexSettleNs || id.device > UINT32_MAX ||
      (id.size & ~kFileIndexSizeMask) != 0) {
    return false;
  }
  const std::uint64_t size_and_tag = id.size | (std::uint64_t{tag} << kFileIndexTagShift);
  Shard& shard = shards_[shard_hash(id.device, id.inode) % kShards];
  {
    MutexLock lock(shard.mutex);
    shard.entries.push_back(
        Entry{id.inode, size_and_tag, id.mtime_ns, id.ctime_ns, digest,
              static_cast<std::uint32_t>(id.device),
              static_cast<std::uint32_t>(generation_.load(std::memory_order_relaxed))});
    // Counted under the shard's mutex, as a merge subtracts what it takes under that mutex.
    pending_.fetch_add(1);
  }
  if (pending_.load() >= merge_threshold()) {
    WriterLock lock(snapshot_mutex_);
    // Another thread may have merged while this one waited for the lock.
    if (pending_.load() >= merge_threshold()) _merge_locked();
  }
  return true;
}

void FileIndex::merge() {
  WriterLock lock(snapshot_mutex_);
  _merge_locked();
}

void FileIndex::_merge_locked() {
  // A key always falls in the same shard, so within the concatenation the inserts of one key
  // keep their order, and the stable sort keeps the last of them last.
  std::vector<Entry> added;
  // Sized once: grown by doubling, a merge at a scan's end took and gave back four blocks of
  // address space, each waiting for the lock that the release of the scan's buffers holds.
  added.reserve(pending_.load());
  for (Shard& shard : shards_) {
    MutexLock lock(shard.mutex);
    added.insert(added.end(), shard.entries.begin(), shard.entries.end());
    pending_.fetch_sub(shard.entries.size());
    // The buffer keeps its memory for the next inserts: freed and grown again by whichever pool
    // thread inserts next, it would leave pieces in each thread's malloc arena.
    shard.entries.clear();
  }
  auto less = [](const Entry& a, const Entry& b) {
    return key_less(a.device, a.inode, b.device, b.inode);
  };
  auto same = [](const Entry& a, const Entry& b) {
    return a.device == b.device && a.inode == b.inode;
  };
  std::stable_sort(added.begin(), added.end(), less);
  auto last_of_run = std::unique(added.rbegin(), added.rend(), same);
  added.erase(added.begin(), last_of_run.base());

  // A new record of a key already held replaces it where it stands; the others are merged in
  // from the back, within the one array, so a merge needs no second copy of the index.
  std::size_t fresh = 0;
  for (Entry& e : added) {
    Entry* at = std::lower_bound(snapshot_.begin(), snapshot_.end(), e, less);
    if (at != snapshot_.end() && same(*at, e)) {
      *at = e;
    } else {
      added[fresh++] = e;
    }
  }
  added.resize(fresh);
  const std::size_t old_size = snapshot_.size();
  const std::size_t max_records = max_records_.load();
  // Room for a few merges ahead, so that a growing index is not resized at every merge; never
  // more than the cap and one merge's worth, the most the array holds before the oldest go.
  if (old_size + fresh > 0) {
    const std::size_t ahead =
        std::min(old_size + old_size / 8 + merge_threshold_, max_records + merge_threshold());
    snapshot_.reserve(std::max(old_size + fresh, ahead));
  }
  snapshot_.resize(old_size + fresh);
  std::size_t from_old = old_size;
  std::size_t from_new = fresh;
  std::size_t to = old_size + fresh;
  while (from_new > 0) {
    if (from_old > 0 && less(added[from_new - 1], snapshot_[from_old - 1])) {
      snapshot_[--to] = snapshot_[--from_old];
    } else {
      snapshot_[--to] = added[--from_new];
    }
  }

  if (snapshot_.size() > max_records) {
    // Drop the `excess` oldest: every record older than the cut, and as many of the records at
    // the cut as are still needed. The remaining ones keep their key order.
    const std::size_t excess = snapshot_.size() - max_records;
    std::vector<std::uint64_t> stamps(snapshot_.size());
    std::transform(snapshot_.begin(), snapshot_.end(), stamps.begin(),
                   [](const Entry& e) { return e.stamp; });
    std::nth_element(stamps.begin(), stamps.begin() + static_cast<std::ptrdiff_t>(excess - 1),
                     stamps.end());
    const std::uint64_t cut = stamps[excess - 1];
    stamps = std::vector<std::uint64_t>();
    const auto below = static_cast<std::size_t>(std::count_if(
        snapshot_.begin(), snapshot_.end(), [cut](const Entry& e) { return e.stamp < cut; }));
    std::size_t at_cut = excess - below;
    Entry* kept = std::remove_if(snapshot_.begin(), snapshot_.end(), [&](const Entry& e) {
      if (e.stamp < cut) return true;
      if (e.stamp == cut && at_cut > 0) {
        --at_cut;
        return true;
      }
      return false;
    });
    snapshot_.resize(static_cast<std::size_t>(kept - snapshot_.begin()));
  }
  merged_.store(snapshot_.size(), std::memory_order_relaxed);
  generation_.fetch_add(1);
}

FileIndex::~FileIndex() { wait_for_background_save(); }

void FileIndex::wait_for_background_save() noexcept {
  MutexLock lock(background_mutex_);
  if (background_.joinable()) background_.join();
}

void FileIndex::save_in_background() noexcept {
  MutexLock lock(background_mutex_);
  if (background_.joinable()) background_.join();
  // save() reports a failure by its result, which a save that nobody waits for drops; only
  // running out of memory could throw, and then the file stays as it was.
  const auto save_quietly = [this] {
    try {
      save();
    } catch (...) {
    }
  };
  try {
    background_ = std::thread(save_quietly);
  } catch (...) {
    save_quietly();
  }
}

bool FileIndex::save() {
  if (index_file.empty()) return true;  // an index in memory only
  MutexLock save_lock(save_mutex_);
  merge();
  // The records are written straight from the index, oldest first, so that the position in the
  // file carries the age to the next load: no copy of the file is built in memory. The order is
  // taken and the bytes written under the exclusive lock, since lookups refresh the stamps it
  // is sorted by; the flush to disk comes after the lock is released.
  WriterLock lock(snapshot_mutex_);
  // Runs inside write_file_atomic_pieces, with `lock` held; the analysis does not follow a lock
  // into a lambda.
  const auto produce = [&](const platform::PieceWriter& write) NO_THREAD_SAFETY_ANALYSIS noexcept {
    bool written = false;
    try {
      written = _write_records(write);
    } catch (...) {
      // Out of memory: the old file stays.
    }
    // The flush that follows does not hold up lookups.
    if (written) lock.unlock();
    return written;
  };
  return platform::write_file_atomic_pieces(index_file, produce);
}

bool FileIndex::_write_records(const platform::PieceWriter& write) {
  using namespace file_index_format;
  // Positions fit 32 bits: 2^32 records would take 256 GiB of memory.
  std::vector<std::uint32_t> order(snapshot_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // Called within this function only, where the caller holds the lock.
  const auto older = [this](std::uint32_t a, std::uint32_t b) REQUIRES(snapshot_mutex_) {
    return snapshot_[a].stamp != snapshot_[b].stamp ? snapshot_[a].stamp < snapshot_[b].stamp
                                                    : a < b;
  };
  // After a first scan every record has the same stamp, and the order is already the one wanted.
  if (!std::is_sorted(order.begin(), order.end(), older))
    std::sort(order.begin(), order.end(), older);
  const auto record_at = [&](std::uint32_t i) REQUIRES(snapshot_mutex_) {
    const Entry& e = snapshot_[i];
    return Record{{e.device, e.inode, e.size, e.mtime_ns, e.ctime_ns}, e.digest};
  };
  // The checksum covers every record, and the header that holds it comes first: one pass
  // for the checksum, one for the bytes.
  std::string header = encode_header(order.size(), 0);
  Checksum sum;
  sum.add(std::string_view(header).substr(0, 24));
  std::string piece;
  piece.reserve(kRecordSize * 1024);
  for (std::size_t at = 0; at < order.size(); at += 1024) {
    piece.clear();
    for (std::size_t i = at; i < std::min(order.size(), at + 1024); ++i) {
      append_record(piece, record_at(order[i]));
    }
    sum.add(piece);
  }
  header = encode_header(order.size(), sum.value());
  if (!write(header)) return false;
  for (std::size_t at = 0; at < order.size(); at += 1024) {
    piece.clear();
    for (std::size_t i = at; i < std::min(order.size(), at + 1024); ++i) {
      append_record(piece, record_at(order[i]));
    }
    if (!write(piece)) return false;
  }
  return true;
}

std::size_t FileIndex::size() const {
  ReaderLock lock(snapshot_mutex_);
  return snapshot_.size();
}

std::size_t FileIndex::pending() const { return pending_.load(); }

}  // namespace ardyx
