// Where the program keeps the files it rewrites while it runs: the activity log
// (scan_logs.json, its journal beside it) and the clean-hash cache (safe_cache.pkl, its rescan
// index beside it). They live in the working directory, as they always have; a start from a
// folder the user cannot write (the installation folder under Program Files, a read-only share)
// keeps them in the program's own data folder instead, so that nothing is lost.
#pragma once

#include <optional>
#include <string>

namespace ardyx {

struct WorkFiles {
  std::string log_file;
  std::string cache_file;
  // The data folder the files went to because the working directory could not be written; no
  // value when they are in the working directory.
  std::optional<std::string> moved_to;
};

// Decides once per start, by writing and removing a probe file in the working directory. When
// that fails and the data folder (<data_dir>/ardyx, the quarantine's parent) can be made, the
// files go there; when neither works they stay in the working directory, whose failures the
// log and the cache then report themselves.
WorkFiles choose_work_files();

// The log line that says where the files went, for a choice that moved them.
std::string moved_work_files_text(const WorkFiles& files);

}  // namespace ardyx
