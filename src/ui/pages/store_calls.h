// The pages' calls into the quarantine store and the removal of a threat's file, in one place.
// The store expects one caller at a time; the pages call it on the UI thread for one file and
// on a worker thread for many (FileBatch), so each call here holds one lock for its duration.
// A UI thread that waits for it waits for at most one file's move.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/threat_info.h"
#include "quarantine/quarantine_store.h"

namespace ardyx::store {

bool quarantine(const QuarantineStore& store, const ThreatInfo& threat, std::string* error);
bool restore(const QuarantineStore& store, const std::string& filename, std::string* error);
bool remove_entry(const QuarantineStore& store, const std::string& filename);
std::vector<nlohmann::ordered_json> list(const QuarantineStore& store);
// Deletes the judged file of `threat` (see delete_threat_file).
bool delete_file(const ThreatInfo& threat, std::string* error);

}  // namespace ardyx::store
