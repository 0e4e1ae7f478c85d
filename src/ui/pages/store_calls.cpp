/*
 * Puts one process-wide lock around the pages' quarantine, restore, remove, list and delete calls,
 * forwarding arguments and returning the callee's result unchanged.
 */
#include "ui/pages/store_calls.h"

#include "base/thread_annotations.h"

namespace ardyx::store {

namespace {

// Held for the whole of each call below; the store's files are what it guards.
Mutex& store_mutex() {
  // A function-local static is built on first use, even when two threads arrive together, so no
  // call depends on initialisation order.
  static Mutex mutex;
  return mutex;
}

}  // namespace

bool quarantine(const QuarantineStore& store, const ThreatInfo& threat, std::string* error) {
  const MutexLock lock(store_mutex());
  return store.quarantine_file(threat, error);
}

bool restore(const QuarantineStore& store, const std::string& filename, std::string* error) {
  const MutexLock lock(store_mutex());
  return store.restore_quarantined(filename, error);
}

bool remove_entry(const QuarantineStore& store, const std::string& filename) {
  const MutexLock lock(store_mutex());
  return store.delete_quarantined(filename);
}

// The list is returned by value, so the caller can read it after the lock is released.
std::vector<nlohmann::ordered_json> list(const QuarantineStore& store) {
  const MutexLock lock(store_mutex());
  return store.get_quarantine_list();
}

bool delete_file(const ThreatInfo& threat, std::string* error) {
  const MutexLock lock(store_mutex());
  return delete_threat_file(threat, error);
}

}  // namespace ardyx::store
