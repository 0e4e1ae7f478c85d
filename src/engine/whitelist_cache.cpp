#include "engine/whitelist_cache.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace ardyx {
namespace {

constexpr std::size_t kDigestLength = 32;
// The file is rewritten each time the record count reaches a multiple of this.
constexpr std::size_t kSaveEvery = 100;
constexpr double kMaxAgeSeconds = WHITELIST_MAX_AGE_DAYS * 86400.0;

double system_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

WhiteListCache::WhiteListCache(std::string cache_file, Clock clock)
    : cache_file(std::move(cache_file)), clock_(clock ? std::move(clock) : Clock(system_now)) {
  _load();
}

bool WhiteListCache::is_safe(std::string_view md5) const {
  std::lock_guard lock(mutex_);
  return index_.find(md5) != index_.end();
}

void WhiteListCache::add_safe(std::string_view md5) {
  if (md5.size() != kDigestLength) return;
  try {
    const double now = clock_();
    {
      std::lock_guard lock(mutex_);
      if (auto it = index_.find(md5); it != index_.end()) {
        records_[it->second].second = now;
      } else {
        records_.emplace_back(std::string(md5), now);
        try {
          index_.emplace(records_.back().first, records_.size() - 1);
        } catch (...) {
          records_.pop_back();  // keep the two views of the map in step
          throw;
        }
      }
      if (records_.size() % kSaveEvery != 0) return;
    }
    // The snapshot is taken afresh by _save; it holds at least this record.
    _save();
  } catch (...) {
    // Out of memory or a failing clock: the record is simply not kept.
  }
}

void WhiteListCache::save() { _save(); }

std::size_t WhiteListCache::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

cache_format::Entries WhiteListCache::entries() const {
  try {
    std::lock_guard lock(mutex_);
    return records_;
  } catch (...) {
    return {};
  }
}

void WhiteListCache::_load() {
  // Runs in the constructor, before any other thread can see the object.
  std::string data;
  if (!platform::read_file(cache_file, data)) return;
  std::optional<cache_format::Entries> decoded = cache_format::decode(data);
  if (!decoded) return;

  const double now = clock_();
  records_.reserve(decoded->size());
  index_.reserve(decoded->size());
  for (auto& [key, time] : *decoded) {
    if (now - time > kMaxAgeSeconds) continue;  // exactly the maximum age still stays
    index_.emplace(key, records_.size());
    records_.emplace_back(std::move(key), time);
  }
}

void WhiteListCache::_save() {
  try {
    // Only the encoding happens under the map's lock; the file is written after it is released.
    std::string bytes;
    std::uint64_t seq;
    {
      std::lock_guard lock(mutex_);
      bytes = cache_format::encode(records_);
      seq = ++snapshot_seq_;
    }
    _write_snapshot(bytes, seq);
  } catch (...) {
    // A failed save leaves the map as it is and says nothing.
  }
}

void WhiteListCache::_write_snapshot(const std::string& bytes, std::uint64_t seq) {
  std::lock_guard lock(save_mutex_);
  // Saves can reach this point out of order; a snapshot older than the file's is stale.
  if (seq <= written_seq_) return;

  // Written beside the old file and renamed over it, so that a crash or a full disk leaves
  // either the old content or the new one, never a torn file.
  if (platform::write_file_atomic(cache_file, bytes)) written_seq_ = seq;
}

}  // namespace ardyx
