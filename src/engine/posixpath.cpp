/*
 * Works on path text alone, without touching the file system: normalize builds a new string, while
 * extension and last_component return views into the caller's text, which must outlive them.
 */
#include "engine/posixpath.h"

#include <vector>

namespace ardyx::posixpath {

// Surviving components sit on a stack: "a/./b/../c" pushes a and b, pops b, pushes c and gives
// "a/c".
std::string normalize(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> comps;
  std::size_t start = 0;
  // A start equal to the size is still valid: it yields an empty last piece, which is dropped, and
  // then ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view comp = path.substr(start, end - start);
    if (comp.empty() || comp == ".") {
      // dropped
    } else if (comp == "..") {
      // A kept ".." is not popped by the next one, so "../.." stays two levels up.
      if (!comps.empty() && comps.back() != "..") {
        comps.pop_back();
      } else if (!rooted) {
        comps.push_back(comp);  // a leading ".." of a relative path stays
      }
    } else {
      comps.push_back(comp);
    }
    start = end + 1;
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (std::size_t i = 0; i < comps.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(comps[i]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::optional<std::string_view> extension(std::string_view path) {
  const std::size_t sep = path.rfind('/');
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // Leading dots belong to the name: ".exe" and "..exe" have no extension.
  const std::size_t first_non_dot = name.find_first_not_of('.');
  // In ".a.b" the first non-dot is at 1 and the last dot at 2, giving ".b".
  if (first_non_dot == std::string_view::npos || first_non_dot > dot) return std::nullopt;
  return name.substr(dot);
}

std::string_view last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t sep = path.rfind('/');
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

}  // namespace ardyx::posixpath
