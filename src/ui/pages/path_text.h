// Paths shortened in the middle for a table cell: the start of the path and the folders nearest
// the file stay, the folders between them become "…", and the file name is always kept whole, so
// that long paths that share a prefix still show which file each row is.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ardyx {

// The width of a text as it is drawn, in whatever unit the caller measures (pixels of a font).
using TextMeasure = std::function<long long(std::string_view text)>;

// `path` (UTF-8) unchanged when measure(path) <= max_width; otherwise the path with whole
// folders between its first and its last components replaced by "…", keeping as many folders at
// each end as fit, taken alternately from the start and from the end: "/home/u/…/deep/name.exe".
// The last component is kept whole even when it alone is wider: "…/very_long_name.exe". A path
// without a folder is returned unchanged. Components are split at the characters of
// `separators`: by default '/' and '\' on Windows, and '/' alone elsewhere, where '\' is an
// ordinary character of a file name (and of the \xNN form of a byte that is not UTF-8).
#if defined(_WIN32)
inline constexpr std::string_view kPathSeparators = "/\\";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif
std::string shorten_path_middle(std::string_view path, long long max_width,
                                const TextMeasure& measure,
                                std::string_view separators = kPathSeparators);

// The number of terminal cells `text` (UTF-8) takes: 2 for each East Asian wide or full-width
// character (CJK ideographs, kana, Hangul, full-width forms), 1 for any other.
std::size_t text_cells(std::string_view text);

}  // namespace ardyx
