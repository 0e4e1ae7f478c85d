// What ardyx-scan writes: one line per event, as text for a person or as a JSON object for a
// program (docs/ardyx-scan.schema.json describes every object). Each line is built whole here
// and written by the caller.
//
// A file name may hold any character its system allows, a line break or a quote included, and
// on Linux bytes that are not UTF-8. Neither form lets a name break its line: JSON escapes
// them, and the text form writes control characters, bytes that are not UTF-8 and (on Linux,
// where it may be part of a name) the backslash as escapes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/threat_info.h"

namespace ardyx::cli {

// The version of the objects' layout, in every object as "schema_version". It grows when a
// field changes its meaning or goes away; new fields may appear without it.
inline constexpr int kSchemaVersion = 1;

struct Summary {
  std::vector<std::string> paths;
  std::size_t files = 0;  // files judged
  std::size_t threats = 0;
  std::size_t unreadable = 0;
  std::size_t not_fully_scanned = 0;
  std::size_t excluded = 0;
  std::size_t quarantined = 0;
  std::size_t quarantine_failed = 0;
  std::size_t errors = 0;
  int exit_status = 0;
  double seconds = 0;
  std::size_t threads = 0;
  bool cache = true;
  std::size_t signatures = 0;  // entries of the built-in lists, virus_db.txt and the sets
  std::size_t rules = 0;       // YARA rules
};

// The outcome of a quarantine asked for a finding: no value when none was asked.
struct QuarantineOutcome {
  bool done = false;
  std::string error;  // why not, when not done
};

// The text of one value for a text line: control characters, bytes that are not UTF-8 and, on
// Linux, the backslash written as \xNN / \\ escapes.
std::string text_value(std::string_view value);

// The lines, each ending in '\n'. `time` is the moment in UTC, "YYYY-MM-DDTHH:MM:SSZ".
std::string finding_line(bool json, const std::string& time, const ThreatInfo& threat,
                         const std::optional<QuarantineOutcome>& quarantine);
std::string not_fully_scanned_line(bool json, const std::string& time, const std::string& path,
                                   const std::string& reason);
std::string error_line(bool json, const std::string& time, const std::string& path,
                       const std::string& message);
std::string summary_line(bool json, const std::string& time, const Summary& summary);

// The current time in UTC as finding_line takes it.
std::string utc_now();

}  // namespace ardyx::cli
