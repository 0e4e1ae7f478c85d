// Text rules for Linux paths, beside the Windows ones of winpath.h. Only '/' separates the
// components of a Linux path: '\' is an ordinary character of a file name there, and so is a
// drive-like "C:". Like the Windows rules they work on the text alone and give the same answers
// on every platform. hostpath picks the rules of the system the program runs on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/winpath.h"

namespace ardyx::posixpath {

// Normalises a Linux path as text: runs of '/' collapse into one, "." components go, ".."
// removes the component before it (a ".." right after the root is dropped, a leading ".." of a
// relative path stays), a trailing '/' goes unless the path is "/" alone, and an empty result
// becomes ".". Case and every byte other than '/' are kept as they are.
std::string normalize(std::string_view path);

// The extension of the last component, with its dot, not lower-cased: the last dot and what
// follows it, provided the component holds a character other than a dot before that dot. Only
// '/' separates components. No value when there is no extension.
std::optional<std::string_view> extension(std::string_view path);

// The last component of the path, trailing separators left out ("" for "/" or "").
std::string_view last_component(std::string_view path);

}  // namespace ardyx::posixpath

namespace ardyx::hostpath {

// The extension and the last component by the rules of this system's paths.
inline std::optional<std::string_view> extension(std::string_view path) {
#if defined(_WIN32)
  return winpath::extension(path);
#else
  return posixpath::extension(path);
#endif
}

inline std::string_view last_component(std::string_view path) {
#if defined(_WIN32)
  return winpath::last_component(path);
#else
  return posixpath::last_component(path);
#endif
}

}  // namespace ardyx::hostpath
