// The detection engine: the single-file verdict and the tests it is built from.
//
// Threading: scan_file, calc_md5, _should_scan_file, _is_system_path and heuristic_scan may run
// on any number of threads at once. stop_requested and gpu_accel are atomic flags written by the
// UI thread; the system directory set is built once, by whichever thread needs it first.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/heuristics.h"
#include "engine/threat_info.h"
#include "engine/virus_db.h"
#include "engine/whitelist_cache.h"

namespace ardyx {

class ScanEngine {
 public:
  // Loads the clean-hash cache from `cache_file` and creates the quarantine directory in the
  // user's temporary directory. Throws std::runtime_error, naming the path, when the quarantine
  // directory cannot be created or is not safe to use.
  explicit ScanEngine(const VirusDB& db,
                      std::string cache_file = std::string(WHITELIST_CACHE_FILE));

  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;

  // The single-file verdict: a threat, or no value. Never throws.
  std::optional<ThreatInfo> scan_file(const std::string& filepath);
  // MD5 of the file's content as 32 lower-case hex digits; no value for a file that is not
  // scan-eligible, cannot be read, or when a stop is requested while it is read.
  std::optional<std::string> calc_md5(const std::string& filepath) const;
  bool _should_scan_file(const std::string& filepath) const;
  bool _is_system_path(std::string_view filepath) const;
  const std::unordered_set<std::string>& _get_system_dirs() const;
  std::optional<Finding> heuristic_scan(const std::string& filepath) const;
  bool _is_script_file(std::string_view filepath) const;
  // Joins the temporary directory with the quarantine directory's name and creates it.
  static std::string _init_quarantine();

  void stop() { stop_requested.store(true); }
  void reset() { stop_requested.store(false); }

  const VirusDB& db;
  std::atomic<bool> stop_requested{false};
  WhiteListCache whitelist;
  const std::string quarantine_dir;
  std::atomic<bool> gpu_accel{false};

 private:
  std::unordered_set<std::string> _build_system_dirs_cache() const;

  mutable std::once_flag _system_dirs_once;
  mutable std::unordered_set<std::string> _system_dirs_cache;
};

}  // namespace ardyx
