#pragma once

#include <string>

namespace ardyx {

// One detected threat, passed from the engine to the pages and to the quarantine store.
struct ThreatInfo {
  std::string path;         // the file's path as enumerated
  std::string md5;          // 32 lower-case hex digits, or "unknown"
  std::string threat_type;  // shown to the user
  int severity = 0;         // 1..10
  std::string source;       // "md5", "heuristic" or "manual"

  bool operator==(const ThreatInfo&) const = default;
};

}  // namespace ardyx
