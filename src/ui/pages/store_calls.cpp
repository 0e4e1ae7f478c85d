#include "ui/pages/store_calls.h"

#include <mutex>

#include "quarantine/quarantine_store.h"

namespace ardyx::store {

namespace {

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool quarantine(const ScanEngine& engine, const ThreatInfo& threat, std::string* error) {
  const std::lock_guard lock(store_mutex());
  return quarantine_file(engine, threat, error);
}

bool restore(const ScanEngine& engine, const std::string& filename, std::string* error) {
  const std::lock_guard lock(store_mutex());
  return restore_quarantined(engine, filename, error);
}

bool remove_entry(const ScanEngine& engine, const std::string& filename) {
  const std::lock_guard lock(store_mutex());
  return delete_quarantined(engine, filename);
}

std::vector<nlohmann::ordered_json> list(const ScanEngine& engine) {
  const std::lock_guard lock(store_mutex());
  return get_quarantine_list(engine);
}

bool delete_file(const ThreatInfo& threat, std::string* error) {
  const std::lock_guard lock(store_mutex());
  return delete_threat_file(threat, error);
}

}  // namespace ardyx::store
