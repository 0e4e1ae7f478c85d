/*
 * Words what the background watchers report, for the log, the desktop and the protection label. A
 * watcher finding or a confirmed process first passes a repeat check under the mutex; the lock is
 * released before any sink runs, so a slow sink does not hold up another reporting thread. The log
 * entry is written next, and the notification and row are then posted together. The protection
 * text is a pure function of its arguments and shares no state with the alerts.
 */
#include "app/alerts.h"

#include <vector>

#include "ui/pages/scan_page.h"

namespace ardyx {

namespace {

// The folders' last components, at most `most` of them, then how many more.
std::string folder_names(const std::vector<std::string>& folders, std::size_t most) {
  std::string out;
  for (std::size_t i = 0; i < folders.size() && i < most; ++i) {
    if (!out.empty()) out += "、";
    out += shown_name(file_name_of(folders[i]));
  }
  // The number is the total, not the remainder: five folders with `most` 3 give three names and
  // then "等 5 个".
  if (folders.size() > most) out += " 等 " + std::to_string(folders.size()) + " 个";
  return out;
}

}  // namespace

ProtectionText protection_text(bool enabled, bool reported, const WatcherStatus& status) {
  using State = ProtectionText::State;
  const std::string app = "Ardyx安全卫士 - ";
  if (!enabled) return {State::kOff, "实时保护已关闭", "", app + "实时保护已关闭"};
  if (!reported) return {State::kProtecting, "实时保护中", "", app + "保护中"};
  // Missing folders come before failed ones, so they are named first when only three fit.
  std::vector<std::string> unprotected = status.missing;
  for (const std::string& f : status.failed) unprotected.push_back(f);
  std::string what;
  if (!unprotected.empty()) what = folder_names(unprotected, 3);
  if (status.unwatched_below > 0) {
    if (!what.empty()) what += "，";
    what += std::to_string(status.unwatched_below) + " 个子文件夹";
  }
  // Tested before the empty case below, so a stopped watcher with nothing listed as unprotected is
  // not shown as protecting.
  if (!status.running) {
    return {State::kNotRunning, "实时保护未运行", what.empty() ? "" : "未保护: " + what,
            app + (what.empty() ? "实时保护未运行" : "未保护: " + what)};
  }
  if (what.empty()) return {State::kProtecting, "实时保护中", "", app + "保护中"};
  return {State::kPartial, "实时保护中", "未保护: " + what, app + "保护中 (未保护: " + what + ")"};
}

Alerts::Alerts(Sinks sinks) : sinks_(std::move(sinks)) {}

void Alerts::watcher_finding(const WatcherFinding& finding) {
  const ThreatInfo& threat = finding.threat;
  {
    MutexLock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Old entries go, so that the map stays as small as the last minute's findings.
    for (auto it = files_.begin(); it != files_.end();) {
      it = now - it->second >= kRepeatWindow ? files_.erase(it) : std::next(it);
    }
    // The key includes the MD5, so changed content at the same path alerts at once. An existing
    // entry keeps its time: the same file at 0, 30 and 61 seconds alerts at 0 and 61.
    auto [it, fresh] = files_.try_emplace({threat.path, threat.md5}, now);
    // A repeat that was quarantined still goes through, since the file has now been moved.
    if (!fresh && !finding.quarantined) return;
    it->second = now;
  }
  const std::string name = shown_name(file_name_of(threat.path));
  if (sinks_.log) {
    sinks_.log("实时防护发现威胁: " + threat_place(threat) + " - " + threat.threat_type, "warning",
               threat.path);
    if (finding.quarantined) {
      sinks_.log("实时防护已隔离: " + name, "success", threat.path);
    } else if (!finding.quarantine_error.empty()) {
      sinks_.log("实时防护隔离失败: " + name + ": " + finding.quarantine_error, "error",
                 threat.path);
    }
  }
  std::string body = threat_place(threat) + " - " + threat.threat_type + "\n" + threat.path;
  if (finding.quarantined) {
    body += "\n已移入隔离区";
    // Nothing is left at the path to act on: no row.
    raise("实时防护发现威胁", body, ThreatInfo{});
    return;
  }
  raise("实时防护发现威胁", body, threat);
}

void Alerts::watcher_not_fully_scanned(const NotFullyScanned& file) {
  if (!sinks_.log) return;
  sinks_.log("实时防护未完全扫描: " + shown_name(file.path) + "（" + file.reason + "）", "warning",
             file.path);
}

void Alerts::monitor_confirmed(const std::string& name, platform::ProcessId pid,
                               const ThreatInfo& threat) {
  {
    MutexLock lock(mutex_);
    // Keyed by pid and path, so a pid reused by a program at another path is alerted again.
    if (!processes_.emplace(pid, threat.path).second) return;
  }
  const std::string shown = shown_name(name);
  if (sinks_.log) {
    sinks_.log("发现威胁进程: " + shown + " (路径: " + threat.path + ") - " + threat.threat_type,
               "warning", threat.path);
  }
  raise("发现威胁进程", shown + " - " + threat.threat_type + "\n" + threat.path, threat);
}

void Alerts::raise(const std::string& summary, const std::string& body, const ThreatInfo& threat) {
  if (!sinks_.post) return;
  // The sinks are copied so that the closure, which runs later, does not depend on this object
  // still existing.
  auto notify = sinks_.notify;
  auto show = sinks_.show;
  sinks_.post([notify, show, summary, body, threat] {
    if (notify) notify(summary, body);
    if (show && !threat.path.empty()) show(threat);
  });
}

}  // namespace ardyx
