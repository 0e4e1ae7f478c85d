#pragma once

#include <optional>
#include <string>

#include "platform/file_identity.h"

namespace ardyx {

// One detected threat, passed from the engine to the pages and to the quarantine store.
struct ThreatInfo {
  std::string path;         // the file's path as enumerated
  std::string md5;          // 32 lower-case hex digits, or "unknown"
  std::string threat_type;  // shown to the user
  int severity = 0;         // 1..10
  std::string source;       // "md5", "heuristic" or "manual"
  // The file that was opened and judged, where the engine judged one (none for a file the user
  // picked by hand): the quarantine and a delete act on this file only, whatever the path names
  // by then.
  std::optional<platform::FileId> identity = std::nullopt;
  // Where inside the file the threat is, when the file is a container: the member, after the
  // containers between (see Detection::member). `path` is still the file on disk, which the
  // quarantine and a delete act on; the tables show "path » member".
  std::string member = {};

  bool operator==(const ThreatInfo&) const = default;
};

}  // namespace ardyx
