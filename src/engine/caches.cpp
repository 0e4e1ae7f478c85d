#include "engine/caches.h"

#include <utility>

namespace ardyx {

Caches::Caches(const std::string& cache_file, FileIndex::Clock index_clock)
    : whitelist_(cache_file),
      file_index_(file_index_path_for(cache_file), kFileIndexMaxRecords, std::move(index_clock),
                  kFileIndexRecordCeiling) {}

void Caches::save() {
  whitelist_.save();
  file_index_.save();
}

}  // namespace ardyx
