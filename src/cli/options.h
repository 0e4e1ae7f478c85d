// The command line of ardyx-scan: what the user asked for, read from the arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ardyx::cli {

struct Options {
  std::vector<std::string> paths;
  bool json = false;        // one JSON object per line instead of text
  bool quarantine = false;  // every file found goes into the quarantine
  bool no_cache = false;    // neither read nor write the clean-hash cache and rescan index
  bool quiet = false;       // no summary and no notes: findings and failures only
  std::size_t threads = 0;  // the pool's size; 0: the scanner's default
  // Folders whose hash lists and rule files replace those of the standard signatures folders.
  std::vector<std::string> signature_dirs;
  bool help = false;
  bool version = false;
};

// The largest --threads accepted.
inline constexpr std::size_t kMaxThreads = 256;

// Reads the arguments after the program's name. No value, with the reason in the user's words
// in `error`, for an option that is unknown, lacks its value or has a bad one. Options and paths
// may be mixed; everything after "--" is a path.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

// The text --help prints.
std::string usage_text();

}  // namespace ardyx::cli
