/*
 * Settles each flag inside its own call_once, where concurrent callers wait until the value is
 * stored, so the load that follows reads the final result.
 */
#include "app/capabilities.h"

#include <atomic>
#include <mutex>

#include "platform/process.h"

namespace ardyx {
namespace {

std::once_flag g_psutil_once;
std::atomic<bool> g_has_psutil{false};
std::once_flag g_win32_once;
std::atomic<bool> g_has_win32{false};

}  // namespace

void settle_has_psutil() {
  std::call_once(g_psutil_once,
                 [] { g_has_psutil.store(platform::process_enumeration_available()); });
}

bool settle_has_win32(const std::function<bool()>& probe) {
  settle_has_psutil();
  std::call_once(g_win32_once, [&] {
    bool available = false;
    // An exception leaving call_once would keep the once_flag open, and a later call would probe
    // again.
    try {
      // The empty function HAS_WIN32 passes gives false without being called.
      available = probe && probe();
    } catch (...) {
      available = false;  // a probe that fails finds no tray
    }
    g_has_win32.store(available);
  });
  return g_has_win32.load();
}

bool HAS_PSUTIL() {
  settle_has_psutil();
  return g_has_psutil.load();
}

bool HAS_WIN32() { return settle_has_win32({}); }

}  // namespace ardyx
