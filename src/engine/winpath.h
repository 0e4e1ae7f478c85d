// Text rules for Windows paths. They work on the text of a path alone, never on the file
// system, and give the same answers on every platform: both separators, drive and network
// prefixes, and full Unicode lower-casing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ardyx::winpath {

// Normalises a Windows path: '/' becomes '\', a drive or network prefix stays as it is, runs of
// separators collapse, "." components go and ".." removes the component before it (a ".." right
// after a root is dropped, a leading ".." of a relative path stays), a trailing separator goes
// unless the path is a root alone, and an empty result becomes ".". A relative result whose
// first component has ':' as its second character keeps a leading ".\", so that it never
// reads as a drive path.
std::string normalize(std::string_view path);

// Lower-cases UTF-8 text letter by letter with the full Unicode mappings. Bytes that are not
// valid UTF-8 pass through unchanged.
std::string lower(std::string_view text);

// The extension of the last component, with its dot, not lower-cased: the last dot and what
// follows it, provided the component holds a character other than a dot before that dot.
// Both '\' and '/' separate components. No value when there is no extension.
std::optional<std::string_view> extension(std::string_view path);

// The last component of the path, trailing separators left out; both '\' and '/' separate.
std::string_view last_component(std::string_view path);

}  // namespace ardyx::winpath
