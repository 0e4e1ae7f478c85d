// The records the quarantine store keeps as files: the sidecar beside each stored file, and the
// intent record a move writes before it starts so that the next start can finish or undo it.
// Writer and reader side by side; nothing here touches the file system.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/threat_info.h"

namespace ardyx::sidecar {

using Json = nlohmann::ordered_json;

// Sidecar key that holds the original path's bytes as lower-case hex, written only when the path
// is not valid UTF-8 (Linux file names are bytes). `original_path` then holds a readable form
// with U+FFFD in place of the invalid bytes; restore uses the bytes.
inline constexpr char kOriginalPathBytesKey[] = "original_path_bytes";
// Sidecar key, after all others, with the file's permission bits before quarantine as octal
// digits ("0755"): a stored file carries no execute bits, restore gives the mode back.
inline constexpr char kOriginalModeKey[] = "original_mode";

// The sidecar's text: the threat's path, digest, type (with the member, for a threat inside a
// container) and severity, the time stamp, then the path's bytes where needed and the mode.
// Pretty-printed with two spaces, UTF-8 unescaped.
std::string write(const std::string& original_path, const ThreatInfo& threat,
                  const std::string& time_stamp, unsigned mode);

// The sidecar's object, or no value when the text is not JSON or not an object.
std::optional<Json> parse(const std::string& text);

// What restore does with a sidecar's path.
struct RestorePath {
  std::string path;   // the bytes restore uses; empty when the sidecar names none
  std::string error;  // why the sidecar's path cannot be used, empty when it can
};

// The path restore uses: the bytes key when present, else `original_path`. A path that is not
// absolute, or holds a NUL, is an error: it would land somewhere other than where it came from.
RestorePath restore_path(const Json& info);

// The mode recorded at quarantine, or no value when the sidecar has none or it is not valid.
std::optional<unsigned> original_mode(const Json& info);

// The listing's record for a sidecar: its keys as read, `original_path` showing the path restore
// will use, and `quarantine_filename` set last.
Json listing_record(Json info, const std::string& filename);

// The intent record of a move in progress.
struct Intent {
  enum class Op { quarantine, restore } op = Op::quarantine;
  std::string stored;          // the stored file's name in the quarantine directory
  std::string path;            // the other end: the source of a quarantine, a restore's target
  unsigned mode = 0;           // the mode the restored file gets
  std::string legacy_sidecar;  // a sidecar to remove once a move from an old folder is done
};

std::string write_intent(const Intent& intent);
std::optional<Intent> parse_intent(const std::string& text);

// The text with U+FFFD in place of every byte sequence that is not UTF-8.
std::string readable_utf8(const std::string& text);
// A text as a one-line JSON string literal, for diagnostics.
std::string shown(const std::string& text);

}  // namespace ardyx::sidecar
