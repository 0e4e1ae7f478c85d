// The files the user trusts: SHA-256 digests (with the size and the path the file had when it
// was trusted, for the settings page) that no detection step ever reports. Stored in the data
// folder as trusted.json, written like every stored file (temporary file, flush, rename; a
// damaged file is set aside with a time stamp, never lost).
//
// Threading: every operation may run on any thread; the list guards itself. contains() is what
// the scan threads call, and takes a reader lock only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"

namespace ardyx {

struct TrustedFile {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
  std::string path;   // where the file was when it was trusted
  std::string added;  // local time "YYYY-MM-DD HH:MM:SS"
  bool operator==(const TrustedFile&) const = default;
};

class TrustedList {
 public:
  // The list stored at `file` (loaded now; a missing file is an empty list).
  explicit TrustedList(std::string file);
  TrustedList(const TrustedList&) = delete;
  TrustedList& operator=(const TrustedList&) = delete;

  // Hashes the file at `path` (SHA-256, one read) and records it. Blocks on file I/O: call it
  // off the UI thread. False with a reason in the user's words when the file cannot be read or
  // the list cannot be stored (the list is then unchanged).
  bool trust_file(const std::string& path, std::string* error);
  // Removes one digest; false with a reason when the list cannot be stored.
  bool remove(std::string_view sha256, std::string* error);

  // Whether any trusted entry has this size (so that a scan computes the SHA-256 only then).
  bool has_size(std::uint64_t size) const;
  bool contains(std::string_view sha256) const;
  std::vector<TrustedFile> entries() const;
  const std::string& file() const { return file_; }
  // Where a damaged file found at construction was set aside (empty when none was), for the
  // activity log.
  const std::string& set_aside() const { return set_aside_; }

 private:
  // Stores `entries` and makes them the list; false with the reason when they cannot be stored.
  bool store(std::vector<TrustedFile> entries, std::string* error) REQUIRES(change_mutex_);

  const std::string file_;
  std::string set_aside_;
  // Set when a damaged file could not be set aside: the list is not written over it.
  std::string blocked_;
  Mutex change_mutex_;  // one change (trust, remove) at a time, held across its store
  mutable SharedMutex mutex_;
  std::vector<TrustedFile> entries_ GUARDED_BY(mutex_);
};

}  // namespace ardyx
