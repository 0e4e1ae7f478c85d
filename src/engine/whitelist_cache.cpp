#include "engine/whitelist_cache.h"

#include "base/text.h"
#include "platform/files.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <utility>

namespace ardyx {
namespace {

constexpr std::size_t kDigestLength = 32;
// The file is rewritten each time the record count reaches a multiple of this.
constexpr std::size_t kSaveEvery = 100;
constexpr double kMaxAgeSeconds = WHITELIST_MAX_AGE_DAYS * 86400.0;
// Largest cache file read: some six million records. A larger file is not one this program wrote
// and counts as unreadable.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;

double system_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string_view WhiteListCache::KeyStore::add(std::string_view key) {
  if (blocks_.empty() || key.size() > last_size_ - used_) {
    // A key longer than a block (none that this program writes) has a block of its own size.
    const std::size_t size = std::max(kBlockSize, key.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    last_size_ = size;
    used_ = 0;
  }
  char* const copy = blocks_.back().get() + used_;
  std::copy(key.begin(), key.end(), copy);
  used_ += key.size();
  return {copy, key.size()};
}

std::optional<std::size_t> WhiteListCache::KeyIndex::find(std::string_view key,
                                                          const Records& records) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = _hash(key) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots_[i];
    if (slot == 0) return std::nullopt;
    if (records[slot - 1].key == key) return slot - 1;
  }
}

void WhiteListCache::KeyIndex::insert(std::size_t position, const Records& records) {
  if (position >= UINT32_MAX) throw std::bad_alloc();
  if (2 * (count_ + 1) > slots_.size()) reserve(count_ + 1, records);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = _hash(records[position].key) & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = static_cast<std::uint32_t>(position + 1);
  ++count_;
}

void WhiteListCache::KeyIndex::reserve(std::size_t count, const Records& records) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  if (size <= slots_.size()) return;
  std::vector<std::uint32_t> grown(size, 0);
  const std::size_t mask = size - 1;
  for (const std::uint32_t slot : slots_) {
    if (slot == 0) continue;
    std::size_t i = _hash(records[slot - 1].key) & mask;
    while (grown[i] != 0) i = (i + 1) & mask;
    grown[i] = slot;
  }
  slots_.swap(grown);
}

void WhiteListCache::_append(std::string_view key, double time) {
  records_.push_back({keys_.add(key), time});
  try {
    index_.insert(records_.size() - 1, records_);
  } catch (...) {
    records_.pop_back();  // keep the two views of the map in step
    throw;
  }
}

WhiteListCache::WhiteListCache(std::string cache_file, Clock clock, SavePolicy policy)
    : cache_file(std::move(cache_file)),
      clock_(clock ? std::move(clock) : Clock(system_now)),
      policy_(policy) {
  _load();
}

WhiteListCache::~WhiteListCache() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  writer_wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

bool WhiteListCache::is_safe(std::string_view md5) const {
  MutexLock lock(mutex_);
  const std::optional<std::size_t> at = index_.find(md5, records_);
  return at.has_value() && records_[*at].time >= valid_since_;
}

void WhiteListCache::set_valid_since(double time) {
  MutexLock lock(mutex_);
  valid_since_ = time;
}

double WhiteListCache::now() const { return clock_(); }

void WhiteListCache::add_safe(std::string_view md5) {
  if (text::utf8_length(md5) != kDigestLength) return;
  try {
    const double now = clock_();
    {
      MutexLock lock(mutex_);
      dirty_ = true;
      if (const std::optional<std::size_t> at = index_.find(md5, records_)) {
        records_[*at].time = now;
        if (*at < mirror_size_) updated_.push_back(*at);
      } else {
        _append(md5, now);
      }
      if (records_.size() % kSaveEvery != 0) return;
      // The writer takes the map as it is when it gets to it, which holds at least this record;
      // requests that arrive while it waits or writes are served by its next save.
      if (saves_asked_ == saves_done_) asked_since_ = std::chrono::steady_clock::now();
      ++saves_asked_;
      if (!writer_.joinable()) writer_ = std::thread([this] { _writer_loop(); });
    }
    writer_wake_.notify_one();
  } catch (...) {
    // Out of memory or a failing clock: the record is simply not kept.
  }
}

void WhiteListCache::save() { _save(); }

std::size_t WhiteListCache::size() const {
  MutexLock lock(mutex_);
  return records_.size();
}

cache_format::Entries WhiteListCache::entries() const {
  try {
    MutexLock lock(mutex_);
    cache_format::Entries copy;
    copy.reserve(records_.size());
    for (const cache_format::EntryRef& record : records_)
      copy.emplace_back(record.key, record.time);
    return copy;
  } catch (...) {
    return {};
  }
}

void WhiteListCache::_load() {
  if (cache_file.empty()) return;  // a cache in memory only
  // Runs in the constructor, before any other thread can see the object, and so before any save
  // of this cache could have a temporary file of its own.
  platform::remove_stale_temp_files(cache_file);

  std::optional<platform::InputFile> file = platform::InputFile::open(cache_file);
  if (!file || file->size() > kMaxFileBytes) return;
  // The header is judged before the rest is read: a large file of another kind costs nothing.
  std::string data(cache_format::kHeaderProbeSize, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    std::optional<std::size_t> n = file->read(data.data() + got, data.size() - got);
    if (!n) return;
    if (*n == 0) break;
    got += *n;
  }
  data.resize(got);
  if (!cache_format::header_ok(data)) return;
  if (!file->read_rest(data, kMaxFileBytes)) return;
  std::optional<cache_format::Entries> decoded = cache_format::decode(data);
  if (!decoded) return;
  std::string().swap(data);

  const double now = clock_();
  MutexLock lock(mutex_);  // uncontended: the writer thread starts after the load
  index_.reserve(decoded->size(), records_);
  for (const auto& [key, time] : *decoded) {
    if (now - time > kMaxAgeSeconds) continue;  // exactly the maximum age still stays
    _append(key, time);
  }
}

void WhiteListCache::_wait_for_writer() {
  UniqueLock lock(mutex_);
  lock.wait(writer_done_, [this]() REQUIRES(mutex_) { return saves_done_ >= saves_asked_; });
}

std::chrono::steady_clock::time_point WhiteListCache::_save_due() const {
  // The first save runs at once; so does a request that an explicit save has already served
  // (it finds nothing to write).
  if (!saved_once_ || !dirty_) return {};
  const auto earliest = last_save_end_ + policy_.min_interval;
  if (static_cast<double>(records_.size()) >= static_cast<double>(saved_size_) * policy_.growth) {
    return earliest;
  }
  return std::max(earliest, asked_since_ + policy_.max_delay);
}

void WhiteListCache::_writer_loop() {
  UniqueLock lock(mutex_);
  for (;;) {
    lock.wait(writer_wake_,
              [this]() REQUIRES(mutex_) { return stopping_ || saves_done_ < saves_asked_; });
    if (stopping_) return;
    // Woken again by each new request (the map grew) and by the destructor.
    const auto due = _save_due();
    if (std::chrono::steady_clock::now() < due) {
      lock.wait_until(writer_wake_, due);
      continue;
    }
    const std::uint64_t asked = saves_asked_;
    lock.unlock();
    _save();
    lock.lock();
    saves_done_ = asked;
    saved_once_ = true;
    last_save_end_ = std::chrono::steady_clock::now();
    writer_done_.notify_all();
  }
}

void WhiteListCache::_save() {
  if (cache_file.empty()) return;  // a cache in memory only
  // Held over the failure path too: it clears mirror_, which only a save may touch.
  MutexLock save_lock(save_mutex_);
  try {
    {
      // Under the map's lock only what changed since the last save is copied: new records
      // are appended, changed times written over.
      MutexLock lock(mutex_);
      // Nothing changed since the file was last written whole: it already holds this map.
      if (!dirty_) return;
      mirror_.insert(mirror_.end(), records_.begin() + static_cast<std::ptrdiff_t>(mirror_size_),
                     records_.end());
      for (std::size_t i : updated_) mirror_[i].time = records_[i].time;
      updated_.clear();
      mirror_size_ = records_.size();
      saved_size_ = mirror_size_;
      dirty_ = false;
    }
    // Written beside the old file and renamed over it, so that a crash or a full disk leaves
    // either the old content or the new one, never a torn file.
    // Encoded a frame at a time straight into the file: no copy of the whole file is built.
    // The view is taken here, under save_mutex_, which the writing below still holds.
    const std::span<const cache_format::EntryRef> entries = mirror_;
    std::uint64_t written = 0;
    const auto produce = [&](const platform::PieceWriter& write) noexcept {
      try {
        return cache_format::encode_refs_to(entries, [&](std::string_view piece) {
          written += piece.size();
          return write(piece);
        });
      } catch (...) {
        return false;  // out of memory: the old file stays
      }
    };
    if (platform::write_file_atomic_pieces(cache_file, produce)) {
      bytes_saved_ += written;
    } else {
      MutexLock lock(mutex_);
      dirty_ = true;
    }
  } catch (...) {
    // A failed save leaves the map as it is and says nothing; the next save copies it whole.
    MutexLock lock(mutex_);
    mirror_.clear();
    mirror_size_ = 0;
    updated_.clear();
    dirty_ = true;
  }
}

}  // namespace ardyx
