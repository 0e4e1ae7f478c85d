#include "monitor/realtime_monitor.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/thread_annotations.h"
#include "engine/file_verdict.h"
#include "engine/system_dirs.h"
#include "engine/winpath.h"
#include "platform/diag.h"
#include "platform/dir_list.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/run_tool.h"

namespace ardyx {
namespace {

constexpr std::array<std::string_view, 4> kAntivirusPrefixes = {"av", "kav", "mcafee", "avg"};

std::unordered_set<std::string> make_suspicious_names() {
  return {"atexec.exe",     "beacon.exe",     "cobaltstrike.exe", "fgdump.exe",   "gsecdump.exe",
          "lsass_dump.exe", "metasploit.exe", "mimikatz",         "mimikatz.exe", "nc.exe",
          "ncat.exe",       "netcat.exe",     "procdump.exe",     "psexec.exe",   "pwdump.exe",
          "socat.exe",      "winexe.exe"};
}

std::unordered_set<std::string> make_antivirus_whitelist() {
  return {"360safe.exe",    "360sd.exe",        "360tray.exe",          "adaware.exe",
          "avastsvc.exe",   "avastui.exe",      "avgsvc.exe",           "avgui.exe",
          "avp.exe",        "avpui.exe",        "bdagent.exe",          "ccsvchst.exe",
          "egui.exe",       "ekrn.exe",         "hipstray.exe",         "hr.exe",
          "kav.exe",        "kis.exe",          "malwarebytes.exe",     "mcafee.exe",
          "mfeavscan.exe",  "mfefire.exe",      "msmpeng.exe",          "nissrv.exe",
          "norton.exe",     "norvek_antivirus", "norvek_antivirus.exe", "ns.exe",
          "pccnt.exe",      "qqpcmgr.exe",      "qqpctray.exe",         "securityhealthservice.exe",
          "spysweeper.exe", "sysdiag.exe",      "tmproxy.exe",          "txplatform.exe",
          "vsserv.exe",     "zhudongfangyu.exe"};
}

// WINDIR, SystemRoot, and three directories below WINDIR (an unset variable means C:\Windows);
// on Linux this system's own directories after them.
std::vector<std::string> make_system_dirs() {
  std::vector<std::string> dirs = windows_monitor_dirs(
      [](const char* name) { return platform::env(name); },
      [](const std::string& a, const std::string& b) { return platform::join(a, b); });
#if !defined(_WIN32)
  for (std::string& dir : linux_monitor_dirs()) dirs.push_back(std::move(dir));
#endif
  return dirs;
}

// Whether a lower-cased image name is in `names`, itself or with ".exe" added: executables on
// Linux carry no suffix, and "nc" is the same tool as "nc.exe".
bool contains_name(const std::unordered_set<std::string>& names, const std::string& lowered) {
  return names.contains(lowered) || names.contains(lowered + ".exe");
}

}  // namespace

// What the monitor thread works on. The thread holds a reference of its own to this state, so
// it never touches the RealtimeMonitor object itself.
struct RealtimeMonitor::State {
  State(const Detector& d, Caches& c, bool psutil)
      : detector(d),
        caches(c),
        has_psutil(psutil),
        suspicious_names(make_suspicious_names()),
        antivirus_whitelist(make_antivirus_whitelist()),
        system_dirs(make_system_dirs()) {}

  bool is_system_process(std::optional<std::string_view> exe_path) const {
    if (!exe_path || exe_path->empty()) return true;
    std::string lowered = winpath::lower(*exe_path);
    for (const auto& dir : system_dirs) {
      if (dir.empty()) continue;
      if (lowered.starts_with(winpath::lower(dir))) return true;
    }
    return false;
  }

  bool is_antivirus_process(std::string_view proc_name) const {
    if (proc_name.empty()) return false;
    std::string lowered = winpath::lower(proc_name);
    if (contains_name(antivirus_whitelist, lowered)) return true;
    for (auto prefix : kAntivirusPrefixes) {
      if (lowered.starts_with(prefix)) return true;
    }
    return false;
  }

  void check_with_enumeration() {
    auto processes = platform::list_processes();
    if (!processes) return;
    for (const auto& p : *processes) {
      using Status = platform::ProcessInfo::Status;
      // Ended, a zombie, closed to us or without an executable: passed over. Any other failure
      // ends this check.
      if (p.status == Status::kError) return;
      if (p.status != Status::kOk) continue;
      if (p.name.empty()) continue;
      if (is_antivirus_process(p.name)) continue;
      if (!contains_name(suspicious_names, winpath::lower(p.name))) continue;
      if (is_system_process(p.exe)) continue;
      diag::line("[Monitor] 发现可疑进程: " + p.name + " (路径: " + p.exe + ")");
      // The monitor's own context: a page's stop or acceleration never changes its verdicts.
      ScanContext context(halt, false);
      if (!platform::path_exists(p.exe)) continue;
      const std::shared_ptr<const Detector> replaced = current_detector();
      if (auto threat =
              FileVerdict(replaced ? *replaced : detector, caches).judge(p.exe, true, context)) {
        diag::line("[Monitor] 威胁进程确认: " + p.exe);
        ConfirmedHandler handler;
        {
          MutexLock lock(mutex);
          handler = confirmed;
        }
        if (handler) handler(p.name, p.pid, *threat);
      }
    }
  }

  // Only image names are known here: no system-directory test and no scan.
  void check_with_tool() {
    auto run = platform::run_tool(platform::process_list_tool_command(), kToolTimeout);
    if (run.outcome != platform::ToolRun::Outcome::kFinished) return;
    for (const auto& p : platform::parse_process_list_tool_output(run.output)) {
      std::string name = winpath::lower(p.name);
      if (is_antivirus_process(name)) continue;
      if (contains_name(suspicious_names, name)) diag::line("[Monitor] 发现可疑进程: " + name);
    }
  }

  void check_processes() {
    try {
      if (has_psutil) {
        check_with_enumeration();
      } else {
        check_with_tool();
      }
    } catch (...) {
      // A failed check leaves no trace; the next one comes after the pause.
    }
  }

  void loop() {
    for (;;) {
      {
        MutexLock lock(mutex);
        if (!running.load()) {
          thread_active = false;
          ended.notify_all();
          return;
        }
      }
      check_processes();
      UniqueLock lock(mutex);
      // stop() wakes the pause at once instead of letting it run its full length.
      lock.wait_until(wake, std::chrono::steady_clock::now() + check_interval,
                      [this] { return !running.load(); });
    }
  }

  // The detector in force when the program replaced the one of the construction (the signature
  // sets and rules loaded); each verdict takes it once, so a replacement mid-verdict is harmless.
  std::shared_ptr<const Detector> current_detector() const {
    MutexLock lock(detector_mutex);
    return replaced_detector;
  }
  mutable Mutex detector_mutex;
  std::shared_ptr<const Detector> replaced_detector GUARDED_BY(detector_mutex);
  const Detector& detector;
  Caches& caches;
  const bool has_psutil;
  const std::chrono::seconds check_interval = CHECK_INTERVAL;
  const std::unordered_set<std::string> suspicious_names;
  const std::unordered_set<std::string> antivirus_whitelist;
  const std::vector<std::string> system_dirs;

  // Written under `mutex` (so that a wake-up is never lost), read without it as well.
  std::atomic<bool> running{true};
  // The stop request of the monitor's own verdicts: set by stop(), so that a check in progress
  // gives up its reading, and cleared by start().
  std::atomic<bool> halt{false};
  Mutex mutex;
  std::condition_variable_any wake;   // the pause ends early
  std::condition_variable_any ended;  // the loop has returned
  bool thread_active GUARDED_BY(mutex) = false;
  ConfirmedHandler confirmed GUARDED_BY(mutex);
};

RealtimeMonitor::RealtimeMonitor(const Detector& detector, Caches& caches, bool has_psutil)
    : state_(std::make_shared<State>(detector, caches, has_psutil)) {}

RealtimeMonitor::RealtimeMonitor(ScanEngine& engine, bool has_psutil)
    : RealtimeMonitor(engine.detector(), engine.caches(), has_psutil) {}

RealtimeMonitor::~RealtimeMonitor() {
  bool ended = stop();
  if (!monitor_thread.joinable()) return;
  if (ended) {
    monitor_thread.join();
  } else {
    monitor_thread.detach();
  }
}

void RealtimeMonitor::on_confirmed(ConfirmedHandler handler) {
  MutexLock lock(state_->mutex);
  state_->confirmed = std::move(handler);
}

void RealtimeMonitor::start() {
  {
    MutexLock lock(state_->mutex);
    state_->running.store(true);
    state_->halt.store(false);
    if (state_->thread_active) return;
    state_->thread_active = true;
  }
  // A thread from an earlier start has left its loop already; joining it costs nothing.
  if (monitor_thread.joinable()) monitor_thread.join();
  try {
    monitor_thread = std::thread([state = state_] { state->loop(); });
  } catch (const std::system_error&) {
    // No thread could be made: the monitor stays off, as a failed check would leave it.
    MutexLock lock(state_->mutex);
    state_->thread_active = false;
  }
}

bool RealtimeMonitor::stop() {
  State& state = *state_;
  UniqueLock lock(state.mutex);
  state.running.store(false);
  state.halt.store(true);
  state.wake.notify_all();
  return lock.wait_until(state.ended, std::chrono::steady_clock::now() + STOP_WAIT,
                         [&state]() REQUIRES(state.mutex) { return !state.thread_active; });
}

bool RealtimeMonitor::_is_system_process(std::optional<std::string_view> exe_path) const {
  return state_->is_system_process(exe_path);
}

bool RealtimeMonitor::_is_antivirus_process(std::string_view proc_name) const {
  return state_->is_antivirus_process(proc_name);
}

void RealtimeMonitor::_check_processes() { state_->check_processes(); }

const Detector& RealtimeMonitor::detector() const { return state_->detector; }

void RealtimeMonitor::set_detector(std::shared_ptr<const Detector> detector) {
  MutexLock lock(state_->detector_mutex);
  state_->replaced_detector = std::move(detector);
}
bool RealtimeMonitor::running() const { return state_->running.load(); }
std::chrono::seconds RealtimeMonitor::check_interval() const { return state_->check_interval; }
const std::unordered_set<std::string>& RealtimeMonitor::suspicious_names() const {
  return state_->suspicious_names;
}
const std::unordered_set<std::string>& RealtimeMonitor::antivirus_whitelist() const {
  return state_->antivirus_whitelist;
}
const std::vector<std::string>& RealtimeMonitor::system_dirs() const { return state_->system_dirs; }
bool RealtimeMonitor::has_psutil() const { return state_->has_psutil; }

}  // namespace ardyx
