// The real-time process monitor: a background thread that looks at the running processes every
// 10 seconds for the image names of well-known attack tools and passes each such executable to
// the single-file verdict, on the detector and caches the scans use but with a context (stop
// request, read size) of its own. It reports on standard output only.
//
// Threading: start, stop and the destructor are called by the owning (UI) thread; the check
// runs on the monitor thread. Everything the thread touches, except the detector and the caches,
// is kept in a shared state that the thread holds itself, so the thread may outlive this object;
// the detector and the caches must outlive the thread, which the program ensures by ending the
// process (without running destructors) after stop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/caches.h"
#include "engine/detector.h"
#include "engine/scan_engine.h"
#include "engine/threat_info.h"
#include "platform/process.h"

namespace ardyx {

class RealtimeMonitor {
 public:
  // `has_psutil` is the settled capability flag HAS_PSUTIL: with it the check enumerates the
  // processes, without it the check runs the system's process-listing tool.
  RealtimeMonitor(const Detector& detector, Caches& caches, bool has_psutil);
  // On the engine's detector and caches.
  RealtimeMonitor(ScanEngine& engine, bool has_psutil);
  // Stops the thread as stop() does; a thread still inside a check is left to end by itself.
  ~RealtimeMonitor();

  RealtimeMonitor(const RealtimeMonitor&) = delete;
  RealtimeMonitor& operator=(const RealtimeMonitor&) = delete;

  // Called on the monitor thread for every process whose executable the verdict confirms, after
  // its confirmation line: the image name as the system reports it, the process id and the
  // threat. Every check calls it again for a process that keeps running.
  using ConfirmedHandler = std::function<void(const std::string& name, platform::ProcessId pid,
                                              const ThreatInfo& threat)>;
  void on_confirmed(ConfirmedHandler handler);

  // Sets `running` and starts the background thread, which checks at once and then after every
  // pause. The thread never keeps the process alive. A thread that is still running is reused.
  void start();
  // Clears `running`, wakes the thread from its pause and waits at most 2 seconds for it to
  // end. Returns whether it has ended (true also when none was started).
  bool stop();

  // Whether an executable path lies in one of `system_dirs` (plain case-blind text prefix).
  // No path, or an empty one, counts as a system path.
  bool _is_system_process(std::optional<std::string_view> exe_path) const;
  // Whether an image name belongs to a known security product.
  bool _is_antivirus_process(std::string_view proc_name) const;
  // One check of all running processes, in the form `has_psutil` chose. Never throws.
  void _check_processes();

  const Detector& detector() const;
  // Puts another detector in force for the checks that start from now on (the one of the
  // construction is used while none was given). Any thread.
  void set_detector(std::shared_ptr<const Detector> detector);
  bool running() const;
  std::chrono::seconds check_interval() const;
  const std::unordered_set<std::string>& suspicious_names() const;
  const std::unordered_set<std::string>& antivirus_whitelist() const;
  const std::vector<std::string>& system_dirs() const;
  bool has_psutil() const;

  // The pause after every check: 10 seconds.
  static constexpr std::chrono::seconds CHECK_INTERVAL{10};
  // The longest wait of stop().
  static constexpr std::chrono::seconds STOP_WAIT{2};
  // The longest run of the process-listing tool.
  static constexpr std::chrono::seconds kToolTimeout{5};

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread monitor_thread;
};

}  // namespace ardyx
