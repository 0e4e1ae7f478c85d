// Heuristic analysis of script text: a fixed table of weighted patterns searched in order until
// the running score reaches the threshold.
//
// Threading: the compiled table is built once (on first use, thread-safe) and shared read-only by
// every thread; each thread keeps its own match scratch space.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ardyx {

// A heuristic finding: the descriptions of the first matched rows and a severity.
struct Finding {
  std::string description;
  int severity = 0;

  bool operator==(const Finding&) const = default;
};

struct PatternRow {
  std::string_view pattern;  // regular expression, searched caseless with '.' matching newlines
  int weight;
  std::string_view description;
};

// The 27 rows, searched in this order.
extern const std::array<PatternRow, 27> SUSPICIOUS_PATTERNS_REF;

// Running score at which the analysis stops with a finding.
inline constexpr int HEURISTIC_THRESHOLD = 6;

// Decodes bytes as UTF-8, dropping every invalid byte sequence without a replacement character.
// The result is valid UTF-8.
std::string decode_utf8_dropping_invalid(std::string_view bytes);

// Scores raw file bytes (already cut to the read limit) against the pattern table. No value when
// the score stays below the threshold or any search fails. Never throws.
std::optional<Finding> analyze_script_bytes(std::string_view bytes) noexcept;

// Builds the compiled pattern tables now rather than in the first analysis: the multi-pattern
// matcher takes tens of milliseconds to build, and every other analysis waits for it meanwhile.
// Later calls return at once. Never throws.
void prepare_heuristics() noexcept;

}  // namespace ardyx
