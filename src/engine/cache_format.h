// The byte format of the clean-hash cache file: a tagged stream (version 4) holding one map
// from digest text to a time in seconds. Writer and reader live side by side in cache_format.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardyx::cache_format {

// The map's entries in their order (insertion order of the keys).
using Entries = std::vector<std::pair<std::string, double>>;

// One entry seen through a view of its key, for a map that keeps its keys elsewhere.
struct EntryRef {
  std::string_view key;
  double time = 0;
};

// Encodes the entries, framing included, exactly as the file holds them.
std::string encode(const Entries& entries);
std::string encode_refs(std::span<const EntryRef> entries);
// The same bytes, handed to `write` a frame (about 64 KiB) at a time rather than built whole.
// False when `write` refused a piece; nothing is handed to it after that.
using Sink = std::function<bool(std::string_view)>;
bool encode_refs_to(std::span<const EntryRef> entries, const Sink& write);

// How many bytes from the start of a file header_ok needs to see.
inline constexpr std::size_t kHeaderProbeSize = 12;

// Whether a file that begins with `head` (its first kHeaderProbeSize bytes, or the whole file
// when it is shorter) can be a cache file: the stream header, perhaps a frame header, then the
// map. Lets a reader turn away a file of another kind before reading the rest of it.
bool header_ok(std::string_view head);

// Decodes a whole file. No value for anything but the accepted form. A key met again replaces
// the earlier value and keeps its place.
std::optional<Entries> decode(std::string_view bytes);

}  // namespace ardyx::cache_format
