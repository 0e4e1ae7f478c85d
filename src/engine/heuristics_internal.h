// Row-level access to the compiled pattern table, for tests and the fuzz target. The analysis
// itself only needs heuristics.h.
//
// Threading: every function may be called from any number of threads at once.
#pragma once

#include <cstddef>
#include <string_view>

namespace ardyx::heuristics_internal {

enum class SearchResult { kNoMatch, kMatch, kError };

// Index of the embedded-script row, which is searched by a linear method instead of its own
// pattern (see heuristics.cpp).
inline constexpr std::size_t kScriptTagRow = 8;

// Length of the longest prefix of `bytes` that is valid UTF-8.
std::size_t valid_utf8_prefix_length(std::string_view bytes);

// Searches valid UTF-8 `text` for table row `row` exactly as the analysis does.
SearchResult search_row(std::size_t row, std::string_view text);

// Searches valid UTF-8 `text` with the row's own pattern as one plain regex search. For the
// embedded-script row this is quadratic on hostile input; use only on small texts.
SearchResult search_row_plain(std::size_t row, std::string_view text);

}  // namespace ardyx::heuristics_internal
