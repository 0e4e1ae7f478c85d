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

// Length in characters of a UTF-8 text (its lead bytes), as a digest's length is counted.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

double system_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

WhiteListCache::WhiteListCache(std::string cache_file, Clock clock)
    : cache_file(std::move(cache_file)), clock_(clock ? std::move(clock) : Clock(system_now)) {
  _load();
}

WhiteListCache::~WhiteListCache() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  writer_wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

bool WhiteListCache::is_safe(std::string_view md5) const {
  std::lock_guard lock(mutex_);
  return index_.find(md5) != index_.end();
}

void WhiteListCache::add_safe(std::string_view md5) {
  if (char_count(md5) != kDigestLength) return;
  try {
    const double now = clock_();
    {
      std::lock_guard lock(mutex_);
      if (auto it = index_.find(md5); it != index_.end()) {
        records_[it->second].second = now;
        if (it->second < mirror_size_) updated_.push_back(it->second);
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
      // The writer takes the map as it is when it gets to it, which holds at least this record;
      // requests that arrive while it writes are served by its next save.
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

void WhiteListCache::_wait_for_writer() {
  std::unique_lock lock(mutex_);
  writer_done_.wait(lock, [this] { return saves_done_ >= saves_asked_; });
}

void WhiteListCache::_writer_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    writer_wake_.wait(lock, [this] { return stopping_ || saves_done_ < saves_asked_; });
    if (stopping_) return;
    const std::uint64_t asked = saves_asked_;
    lock.unlock();
    _save();
    lock.lock();
    saves_done_ = asked;
    writer_done_.notify_all();
  }
}

void WhiteListCache::_save() {
  try {
    std::lock_guard save_lock(save_mutex_);
    {
      // Under the map's lock only what changed since the last save is copied: new records
      // are appended, changed times written over.
      std::lock_guard lock(mutex_);
      mirror_.insert(mirror_.end(), records_.begin() + static_cast<std::ptrdiff_t>(mirror_size_),
                     records_.end());
      for (std::size_t i : updated_) mirror_[i].second = records_[i].second;
      updated_.clear();
      mirror_size_ = records_.size();
    }
    // Written beside the old file and renamed over it, so that a crash or a full disk leaves
    // either the old content or the new one, never a torn file.
    platform::write_file_atomic(cache_file, cache_format::encode(mirror_));
  } catch (...) {
    // A failed save leaves the map as it is and says nothing; the next save copies it whole.
    std::lock_guard lock(mutex_);
    mirror_.clear();
    mirror_size_ = 0;
    updated_.clear();
  }
}

}  // namespace ardyx
