// Small helpers of the scan pages.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "tk/interp.h"

namespace ardyx {

// The last component of a path: the text after its last backslash or slash.
std::string file_name_of(const std::string& path);

// The whole part of current / total * 100 (division first, in double precision); 0 when
// `total` is 0.
int progress_percent(std::size_t current, std::size_t total);

// A threat table `tree` (columns path, type, level and source, headings only, `height` rows,
// the given column widths) packed on the left of its parent, and its vertical scrollbar
// `tree`_scroll packed on the right.
void create_threat_table(tk::Interp& tk, const std::string& tree, int height,
                         const int (&widths)[4]);

// True when something exists at `path` (a symbolic link is followed).
inline bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// True when `path` names a directory (a symbolic link is followed).
inline bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace ardyx
