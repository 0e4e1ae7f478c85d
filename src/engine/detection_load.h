// What a detector judges by beyond the built-in lists, read from the files where the user keeps
// them: the hash lists and rule files of the signatures folders, and the trusted list. The
// window and the command-line scanner load them the same way, so that both give the same
// verdicts on the same files.
//
// Threading: load_detection blocks on file I/O (it may take seconds for large lists) and may run
// on any thread; the other functions are cheap.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/caches.h"
#include "engine/detector.h"
#include "engine/signature_sets.h"
#include "engine/trusted_list.h"
#include "engine/yara_rules.h"

namespace ardyx {

// trusted.json in the program's data folder (in the working directory where none is known).
std::string trusted_list_file();

// The signature sets and compiled rules of `folders`, with the report of every file read.
struct LoadedDetection {
  SignatureSets::Loaded sets;
  YaraRules::Loaded rules;

  // Whether the sets hold any entry, and whether any rule compiled.
  bool any_sets() const { return sets.sets && !sets.sets->empty(); }
  bool any_rules() const { return rules.rules != nullptr; }
  // The detector's sources: what was loaded (nothing for an empty set) and `trusted`.
  Detector::Sources sources(std::shared_ptr<const TrustedList> trusted) const;
};

// Reads the sets and rules of `folders` (signature_folders() for the program's own). With
// `caches`, the clean records made under other rules are set aside (Caches::set_content_rules),
// as a scan under these rules must not take them.
LoadedDetection load_detection(const std::vector<std::string>& folders, Caches* caches);

}  // namespace ardyx
