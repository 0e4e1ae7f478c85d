// The clean-hash cache: digests found clean, with the time each was recorded, kept in a file.
//
// Threading: every public operation may be called from any thread. One mutex guards the map;
// saves are serialised among themselves and never hold the map's mutex while writing the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/cache_format.h"

namespace ardyx {

inline constexpr std::string_view WHITELIST_CACHE_FILE = "safe_cache.pkl";
inline constexpr int WHITELIST_MAX_AGE_DAYS = 7;

class WhiteListCache {
 public:
  // Seconds since 1970-01-01 00:00 UTC, with the fraction. Injectable so that tests can set the
  // time; an empty function means the system clock.
  using Clock = std::function<double()>;

  explicit WhiteListCache(std::string cache_file = std::string(WHITELIST_CACHE_FILE),
                          Clock clock = {});

  bool is_safe(std::string_view md5) const;
  void add_safe(std::string_view md5);
  void save();

  // Number of records in memory.
  std::size_t size() const;
  // A copy of the records, in the map's order.
  cache_format::Entries entries() const;

  const std::string cache_file;

 private:
  void _load();
  void _save();
  // Writes one encoded snapshot unless a newer one has already been written.
  void _write_snapshot(const std::string& bytes, std::uint64_t seq);

  // Lets the index be searched with a string_view without building a string.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };

  const Clock clock_;

  mutable std::mutex mutex_;  // guards records_, index_ and snapshot_seq_
  // The records in insertion order of their keys, and the position of each key in it.
  cache_format::Entries records_;
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
  // Number of the latest snapshot taken; snapshots are numbered in the order they are taken.
  std::uint64_t snapshot_seq_ = 0;

  std::mutex save_mutex_;  // serialises file writes; guards written_seq_
  // Number of the newest snapshot in the file, so an older one never replaces it.
  std::uint64_t written_seq_ = 0;
};

}  // namespace ardyx
