// The quarantine store: moves a threat into the engine's quarantine directory beside a JSON
// sidecar record, lists what it holds, restores a file to where it came from and deletes it.
//
// Threading: every operation runs on the UI thread only; nothing else touches the quarantine
// directory, so the operations take no lock. None of them throws.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/scan_engine.h"
#include "engine/threat_info.h"

namespace ardyx {

// Suffix of a stored file's name, and what its sidecar's name adds to it.
inline constexpr char QUARANTINE_SUFFIX[] = ".quarantined";
inline constexpr char SIDECAR_SUFFIX[] = ".info";

// Sidecar key that holds the original path's bytes as lower-case hex, written only when the path
// is not valid UTF-8 (Linux file names are bytes). `original_path` then holds a readable form
// with U+FFFD in place of the invalid bytes; restore uses the bytes.
inline constexpr char ORIGINAL_PATH_BYTES_KEY[] = "original_path_bytes";

// Moves the file at `threat.path` into quarantine and writes its sidecar. False, silently, when
// nothing exists there; false with a "隔离失败: {e}" line on any other failure. Never replaces an
// existing stored file or sidecar: a name already taken gets a counter before the suffix.
bool quarantine_file(const ScanEngine& engine, const ThreatInfo& threat);

// Puts the stored file `filename` back at its sidecar's `original_path` and removes the sidecar.
// False, silently, when the stored file or its sidecar is missing or the path is empty; false
// with a "恢复失败: {e}" line on any other failure, including an existing file at the original
// path (never replaced) and a `filename` that is not a plain name.
bool restore_quarantined(const ScanEngine& engine, const std::string& filename);

// Deletes the stored file `filename` and its sidecar; true also when neither existed. False,
// silently, on failure or when `filename` is not a plain name.
bool delete_quarantined(const ScanEngine& engine, const std::string& filename);

// One record per stored file, in directory order: the sidecar's keys as read plus
// `quarantine_filename` last, or the placeholder record for a stored file without a sidecar.
// A listing or sidecar failure ends the list there.
std::vector<nlohmann::ordered_json> get_quarantine_list(const ScanEngine& engine);

// quarantine_file with a given time stamp ("%Y%m%d_%H%M%S") instead of the local clock's.
bool _quarantine_file_at(const ScanEngine& engine, const ThreatInfo& threat,
                         const std::string& time_stamp);

}  // namespace ardyx
