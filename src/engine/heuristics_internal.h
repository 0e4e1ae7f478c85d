// Row-level access to the compiled pattern table, for tests and the fuzz target. The analysis
// itself only needs heuristics.h.
//
// Threading: every function may be called from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/heuristics.h"

namespace ardyx::heuristics_internal {

enum class SearchResult { kNoMatch, kMatch, kError };

// Index of the embedded-script row, which is searched by a linear method instead of its own
// pattern (see heuristics.cpp).
inline constexpr std::size_t kScriptTagRow = 8;

// Length of the longest prefix of `bytes` that is valid UTF-8.
std::size_t valid_utf8_prefix_length(std::string_view bytes);
// The same, and whether that prefix holds a character outside ASCII (when `saw_non_ascii` is
// not null).
std::size_t valid_utf8_prefix(std::string_view bytes, bool* saw_non_ascii);

// The longest run of plain characters that every match of `pattern` contains as it stands (up to
// case): escaped punctuation counts as plain, while classes, escapes such as \s, anchors and
// characters a quantifier may repeat or leave out end a run. Empty for a pattern with
// alternatives or groups, where no such run is told.
std::string required_literal(std::string_view pattern);

// Bit i set for every row the one-pass prefilter cannot rule out in valid UTF-8 `text` (every
// row when the prefilter is unavailable). A row whose own search matches always has its bit.
std::uint32_t prefilter_rows(std::string_view text);

// The analysis without the prefilter: every row searched in table order until the threshold.
// Gives the same result as analyze_script_bytes, only slower.
std::optional<Finding> analyze_every_row(std::string_view bytes) noexcept;

// Searches valid UTF-8 `text` for table row `row` exactly as the analysis does.
SearchResult search_row(std::size_t row, std::string_view text);

// Searches valid UTF-8 `text` with the row's own pattern as one plain regex search. For the
// embedded-script row this is quadratic on hostile input; use only on small texts.
SearchResult search_row_plain(std::size_t row, std::string_view text);

}  // namespace ardyx::heuristics_internal
