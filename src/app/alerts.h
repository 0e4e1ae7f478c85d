// Alerts a person sees, for what is found in the background: a threat the folder watcher found
// and a process the monitor confirmed. Each becomes a warning entry in the activity log (with
// the file's path), a desktop notification and a row in the quick page's list of background
// findings. A running process that the monitor confirms again at every check is alerted once;
// a file that is finished again with the same content within a minute too. A file the watcher
// could not judge in full (neither a threat nor clean) is a warning entry in the log alone.
//
// Threading: the two report operations may be called from any thread (the watcher's and the
// monitor's); the log entry is written on the calling thread, the notification and the row are
// posted to the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "app/notifier.h"
#include "base/thread_annotations.h"
#include "engine/threat_info.h"
#include "monitor/folder_watcher.h"
#include "platform/process.h"

namespace ardyx {

// A notifier that shows nothing, where no desktop notifier is connected.
class SilentNotifier : public Notifier {
 public:
  void notify(std::string_view, std::string_view) override {}
};

// What the sidebar's protection label (and the line below it) and the tray icon's tip say about
// the watcher: "实时保护中" and "保护中" only while it runs, and what is not protected whenever
// something is not.
struct ProtectionText {
  enum class State { kProtecting, kPartial, kOff, kNotRunning };
  State state = State::kProtecting;
  std::string label;   // the sidebar's label
  std::string detail;  // the line below it: what is not protected (empty: nothing to say)
  std::string tip;     // the tray icon's tip
  bool operator==(const ProtectionText&) const = default;
};
// `enabled` is the user's choice; `reported` whether the watcher has said what it watches since
// it was started (until then its thread runs and the folders are being watched).
ProtectionText protection_text(bool enabled, bool reported, const WatcherStatus& status);

class Alerts {
 public:
  struct Sinks {
    // Writes one activity log entry about a file (message, level, path); any thread.
    std::function<void(const std::string&, const std::string&, const std::string&)> log;
    // Runs a closure on the UI thread.
    std::function<void(std::function<void()>)> post;
    // Shows the desktop notification (summary, body); UI thread. May be empty.
    std::function<void(const std::string&, const std::string&)> notify;
    // Adds the threat to the list of background findings; UI thread. May be empty.
    std::function<void(const ThreatInfo&)> show;
  };
  explicit Alerts(Sinks sinks);

  void watcher_finding(const WatcherFinding& finding);
  void watcher_not_fully_scanned(const NotFullyScanned& file);
  void monitor_confirmed(const std::string& name, platform::ProcessId pid,
                         const ThreatInfo& threat);

  // A file finished again with the same content within this time is not alerted again.
  static constexpr std::chrono::seconds kRepeatWindow{60};

 private:
  void raise(const std::string& summary, const std::string& body, const ThreatInfo& threat);

  Sinks sinks_;
  Mutex mutex_;
  std::set<std::pair<platform::ProcessId, std::string>> processes_ GUARDED_BY(mutex_);
  std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> files_
      GUARDED_BY(mutex_);
};

}  // namespace ardyx
