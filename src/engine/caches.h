// What scans learn and keep across runs: the clean-hash cache (digests whose content was found
// clean) and the rescan index (file identities and the digests of their content). The
// application owns one and hands it to every scan and to the monitor.
//
// Threading: both guard themselves; any number of scans and the monitor use them at once.
#pragma once

#include <string>
#include <string_view>

#include "engine/file_index.h"
#include "engine/whitelist_cache.h"

namespace ardyx {

class Caches {
 public:
  // Loads the clean-hash cache from `cache_file` and the rescan index from the file beside it
  // (file_index_path_for). `index_clock` is the index's clock (tests age files with it; empty:
  // the system clock). An empty `cache_file` keeps both in memory only: no file is read or
  // written.
  explicit Caches(const std::string& cache_file = std::string(WHITELIST_CACHE_FILE),
                  FileIndex::Clock index_clock = {});
  Caches(const Caches&) = delete;
  Caches& operator=(const Caches&) = delete;

  WhiteListCache& whitelist() { return whitelist_; }
  const WhiteListCache& whitelist() const { return whitelist_; }
  FileIndex& file_index() { return file_index_; }
  const FileIndex& file_index() const { return file_index_; }

  // Writes both files, as the program's exit does.
  void save();
  // The content analysis that the clean records stand for, as a fingerprint of the rule files
  // in force (empty: none). When it differs from the one stored beside the cache file
  // (<cache>.rules), the records made before now no longer count and the new fingerprint is
  // stored with this time; when it is the same, the stored time holds again. Blocks on file I/O.
  void set_content_rules(const std::string& fingerprint);

 private:
  const std::string rules_file_;
  WhiteListCache whitelist_;
  FileIndex file_index_;
};

}  // namespace ardyx
