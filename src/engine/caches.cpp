#include "engine/caches.h"

#include <cstdio>
#include <utility>

#include "platform/files.h"

namespace ardyx {

Caches::Caches(const std::string& cache_file, FileIndex::Clock index_clock)
    : rules_file_(cache_file.empty() ? std::string() : cache_file + ".rules"),
      whitelist_(cache_file),
      file_index_(cache_file.empty() ? std::string() : file_index_path_for(cache_file),
                  kFileIndexMaxRecords, std::move(index_clock), kFileIndexRecordCeiling) {}

void Caches::set_content_rules(const std::string& fingerprint) {
  // In memory only, every record is made under the rules in force.
  if (rules_file_.empty()) return;
  // The file: the fingerprint on the first line, the time its records start from on the second.
  std::string stored;
  std::string stored_fingerprint;
  double since = 0;
  if (platform::read_file(rules_file_, stored, nullptr, 4096)) {
    const std::size_t end = stored.find('\n');
    stored_fingerprint = stored.substr(0, end);
    if (end != std::string::npos) {
      try {
        since = std::stod(stored.substr(end + 1));
      } catch (...) {
        since = 0;
      }
    }
  }
  if (stored_fingerprint == fingerprint) {
    whitelist_.set_valid_since(since);
    return;
  }
  since = whitelist_.now();
  whitelist_.set_valid_since(since);
  char time_text[64];
  std::snprintf(time_text, sizeof time_text, "%.6f", since);
  // A failed write only costs the records once more at the next start.
  platform::write_file_atomic(rules_file_, fingerprint + "\n" + time_text + "\n");
}

void Caches::save() {
  whitelist_.save();
  file_index_.save();
}

}  // namespace ardyx
