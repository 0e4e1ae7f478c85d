/*
 * Runs one background thread that watches a set of folders, judges the files reported as changed,
 * and can quarantine those found to be threats. FolderWatcher is the caller's side: it stores
 * options, handlers and flags in a shared State and wakes the thread, which loops there over one
 * watch per set of options. Events flow from the directory watch through a de-duplicated file list
 * to a verdict, then to the handlers. Handlers are called with the state's mutex released, so they
 * may call back into the watcher. Set them before start(), or the first status may go by unheard.
 */
#include "monitor/folder_watcher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/thread_annotations.h"
#include "engine/file_verdict.h"
#include "platform/dir_watch.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ardyx {

// Keeps the order of the calls below and drops a folder that is unknown, empty or already listed.
// Whether a folder exists is not checked here; the watcher finds that out when it adds it.
std::vector<std::string> standard_watched_folders() {
  std::vector<std::string> folders;
  const auto add = [&folders](std::optional<std::string> folder) {
    if (!folder || folder->empty()) return;
    if (std::find(folders.begin(), folders.end(), *folder) == folders.end())
      folders.push_back(std::move(*folder));
  };
  add(platform::downloads_dir());
  add(platform::desktop_dir());
  add(platform::autostart_dir());
  add(platform::temp_dir());
#if !defined(_WIN32)
  if (auto home = platform::home_dir()) add(platform::join(*home, ".local/bin"));
#endif
  return folders;
}

// Held by a shared_ptr in both the FolderWatcher and its thread, so it outlives whichever goes
// first. The detector, caches and store are only referred to and must outlive the thread.
struct FolderWatcher::State {
  State(const Detector& d, Caches& c, const QuarantineStore* s)
      : detector(d), caches(c), store(s) {}

  // A status equal to the last one is dropped, so the handler hears changes only. It is copied
  // under the lock and called after it, because a handler that asks for status() would otherwise
  // lock the same mutex again.
  void publish(const WatcherStatus& now) {
    StatusHandler handler;
    {
      MutexLock lock(mutex);
      if (now == status) return;
      status = now;
      handler = status_handler;
    }
    if (handler) handler(now);
  }

  // The order is fixed: the judged handler, the not-fully-scanned one, the quarantine, then the
  // finding, which can therefore carry the quarantine's result.
  void judge(const std::string& path, bool quarantine) {
    ScanContext context(halt, false);
    std::optional<ThreatInfo> threat;
    std::string partial;
    try {
      // This local pointer keeps a replaced detector alive until the verdict is done, even if
      // set_detector() swaps in another meanwhile.
      const std::shared_ptr<const Detector> replaced = current_detector();
      threat = FileVerdict(replaced ? *replaced : detector, caches)
                   .judge(path, false, context, &partial);
    } catch (...) {
      // A file that cannot be judged is passed over, as a scan passes it over.
      return;
    }
    JudgedHandler judged;
    FindingHandler found;
    NotFullyScannedHandler not_fully_scanned;
    {
      MutexLock lock(mutex);
      judged = judged_handler;
      found = finding_handler;
      not_fully_scanned = not_fully_scanned_handler;
    }
    if (judged) judged(path, threat.has_value());
    // A stopped watcher's last verdict is cut short by the stop, not by the file.
    if (!partial.empty() && not_fully_scanned && !halt.load()) {
      not_fully_scanned(NotFullyScanned{path, std::move(partial)});
    }
    if (!threat) return;
    // Not quarantined with an empty error means that quarantine was not asked for: each failure
    // below sets a text, if need be a general one.
    WatcherFinding finding{*threat, false, {}};
    if (quarantine) {
      if (!store) {
        finding.quarantine_error = "隔离区不可用";
      } else {
        std::string error;
        finding.quarantined = store->quarantine_file(*threat, &error);
        if (!finding.quarantined) finding.quarantine_error = error.empty() ? "未知错误" : error;
      }
    }
    if (found) found(finding);
  }

  // One run on one set of options, until a stop or new options.
  void watch_once(const Options& options) {
    const Exclusions& exclusions = options.exclusions;
    std::string quarantine_dir = store ? store->dir() : std::string();
    // The separator check keeps the prefix match to whole path parts: with the quarantine at /q,
    // /q/a is skipped but /q2/a is not. The filter refers to locals declared before the watch, so
    // they are destroyed after it.
    platform::DirWatch watch([&exclusions, &quarantine_dir](const std::string& path) {
      // What the quarantine itself writes is never judged again.
      if (!quarantine_dir.empty() &&
          (path == quarantine_dir ||
           (path.starts_with(quarantine_dir) && path.size() > quarantine_dir.size() &&
            (path[quarantine_dir.size()] == '/' || path[quarantine_dir.size()] == '\\'))))
        return true;
      return exclusions.excludes(path);
    });
    {
      MutexLock lock(mutex);
      current = &watch;
    }
    WatcherStatus now;
    std::vector<std::string> missing;  // reported
    std::vector<std::string> absent;   // standard folders not there: looked for quietly
    // An excluded folder, or one already watched, is passed over without a report. Standard
    // folders are added first, so an existing folder in both lists is watched once.
    const auto add_folder = [&](const std::string& folder, bool standard) {
      if (exclusions.excludes(folder)) return;
      for (const std::string& root : watch.roots()) {
        if (root == folder) return;
      }
      if (!platform::path_exists(folder)) {
        (standard ? absent : missing).push_back(folder);
        return;
      }
      // The folder can vanish between the check above and this call, so not-found counts as
      // missing and is retried. Other errors go to the failed list, which this run does not retry.
      if (platform::Error e = watch.add(folder); !e.ok()) {
        if (e.code() == platform::ErrorCode::kNotFound) {
          (standard ? absent : missing).push_back(folder);
        } else {
          now.failed.push_back(folder);
        }
      }
    };
    if (watch.ok()) {
      for (const std::string& folder : options.standard) add_folder(folder, true);
      for (const std::string& folder : options.folders) add_folder(folder, false);
    } else {
      now.failed = options.standard;
      now.failed.insert(now.failed.end(), options.folders.begin(), options.folders.end());
    }
    // Absent standard folders are left out of the status on purpose. It says running only while at
    // least one folder is watched.
    const auto refresh = [&] {
      now.watched = watch.roots();
      now.missing = missing;
      now.running = !now.watched.empty();
      publish(now);
    };
    refresh();

    auto next_retry = std::chrono::steady_clock::now() + RETRY_INTERVAL;
    std::vector<platform::WatchEvent> events;
    std::unordered_set<std::string> seen;
    std::vector<std::string> files;
    while (watch.ok() && running.load() && !reconfigure.load()) {
      events.clear();
      // Only folders still awaited need a timed wake-up. Judging a round may run past next_retry
      // and make the difference negative, hence the clamp to zero below.
      const auto wait = missing.empty() && absent.empty()
                            ? std::chrono::milliseconds(std::chrono::hours(1))
                            : std::chrono::duration_cast<std::chrono::milliseconds>(
                                  next_retry - std::chrono::steady_clock::now());
      if (!watch.wait(events, std::max(wait, std::chrono::milliseconds(0)))) continue;
      bool changed = false;
      seen.clear();
      files.clear();
      for (platform::WatchEvent& event : events) {
        using Kind = platform::WatchEvent::Kind;
        switch (event.kind) {
          case Kind::kFile:
            // A file reported twice in one round (closed twice, or listed in a new folder and
            // then closed) is judged once.
            if (seen.insert(event.path).second) files.push_back(std::move(event.path));
            break;
          case Kind::kLost:
            // A lost folder is reported as missing even if it is a standard one, since it was
            // there before. If next_retry has already passed, it is tried again in this same
            // round.
            missing.push_back(event.path);
            changed = true;
            break;
          case Kind::kFailed:
            ++now.unwatched_below;
            changed = true;
            break;
          case Kind::kRescanned:
            break;
        }
      }
      // Published before the files are judged, so that slow verdicts do not hold back the news of
      // a lost folder.
      if (changed) refresh();
      for (const std::string& path : files) {
        // A stop drops the rest of the round. New options do not: files already reported are still
        // judged, under the old quarantine setting.
        if (!running.load()) break;
        judge(path, options.quarantine);
      }
      if ((!missing.empty() || !absent.empty()) && std::chrono::steady_clock::now() >= next_retry) {
        next_retry = std::chrono::steady_clock::now() + RETRY_INTERVAL;
        // Keeps the folders that still cannot be added and tells whether the list shrank. With A
        // and B missing and B back, only A remains, the lists differ, and the result is true.
        const auto retry = [&watch](std::vector<std::string>& folders) {
          std::vector<std::string> still;
          for (const std::string& folder : folders) {
            if (!platform::path_exists(folder) || !watch.add(folder).ok()) still.push_back(folder);
          }
          const bool found = still != folders;
          folders = std::move(still);
          return found;
        };
        // Both lists must be tried, so this result is taken first; inside one condition, a success
        // could skip the other retry.
        const bool found_missing = retry(missing);
        if (retry(absent) || found_missing) refresh();
      }
    }
    MutexLock lock(mutex);
    current = nullptr;
  }

  void loop() {
    while (running.load()) {
      Options options;
      {
        MutexLock lock(mutex);
        // The options are copied and the flag cleared under the lock that configure() holds to set
        // both. A later change therefore raises the flag again and ends the run about to begin.
        options = this->options;
        reconfigure.store(false);
      }
      try {
        watch_once(options);
      } catch (...) {
        // Out of memory while listing folders and the like: the watcher stops rather than
        // taking the program with it, and its status says so.
        break;
      }
    }
    WatcherStatus stopped;
    {
      MutexLock lock(mutex);
      stopped.missing = status.missing;
      stopped.failed = status.failed;
    }
    // Published before thread_active is cleared, so a stop() that returns true comes after the
    // last status call.
    publish(stopped);
    MutexLock lock(mutex);
    thread_active = false;
    ended.notify_all();
  }

  // The detector in force when the program replaced the one of the construction (the signature
  // sets and rules loaded); each verdict takes it once, so a replacement mid-verdict is harmless.
  std::shared_ptr<const Detector> current_detector() const {
    MutexLock lock(detector_mutex);
    // Null until set_detector() gives one; judge() then uses the detector of the construction.
    return replaced_detector;
  }
  mutable Mutex detector_mutex;
  std::shared_ptr<const Detector> replaced_detector GUARDED_BY(detector_mutex);
  const Detector& detector;
  Caches& caches;
  const QuarantineStore* const store;

  std::atomic<bool> running{false};
  std::atomic<bool> reconfigure{false};
  std::atomic<bool> halt{false};  // the stop request of the watcher's own verdicts
  Mutex mutex;
  std::condition_variable_any ended;
  // Differs from running, which is the request: this stays true until the thread has finished its
  // last work.
  bool thread_active GUARDED_BY(mutex) = false;
  platform::DirWatch* current GUARDED_BY(mutex) = nullptr;
  Options options GUARDED_BY(mutex);
  WatcherStatus status GUARDED_BY(mutex);
  FindingHandler finding_handler GUARDED_BY(mutex);
  StatusHandler status_handler GUARDED_BY(mutex);
  JudgedHandler judged_handler GUARDED_BY(mutex);
  NotFullyScannedHandler not_fully_scanned_handler GUARDED_BY(mutex);
};

FolderWatcher::FolderWatcher(const Detector& detector, Caches& caches, const QuarantineStore* store)
    : state_(std::make_shared<State>(detector, caches, store)) {
  MutexLock lock(state_->mutex);
  state_->options = default_options();
}

FolderWatcher::Options FolderWatcher::default_options() {
  Options options;
  options.standard = standard_watched_folders();
  return options;
}

// The wait is bounded, so a verdict that does not end in time cannot block destruction. The
// detached thread still has its own hold on the State.
FolderWatcher::~FolderWatcher() {
  const bool ended = stop();
  if (!thread_.joinable()) return;
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void FolderWatcher::on_finding(FindingHandler handler) {
  MutexLock lock(state_->mutex);
  state_->finding_handler = std::move(handler);
}

void FolderWatcher::on_status(StatusHandler handler) {
  MutexLock lock(state_->mutex);
  state_->status_handler = std::move(handler);
}

void FolderWatcher::on_judged(JudgedHandler handler) {
  MutexLock lock(state_->mutex);
  state_->judged_handler = std::move(handler);
}

void FolderWatcher::on_not_fully_scanned(NotFullyScannedHandler handler) {
  MutexLock lock(state_->mutex);
  state_->not_fully_scanned_handler = std::move(handler);
}

void FolderWatcher::configure(Options options) {
  MutexLock lock(state_->mutex);
  state_->options = std::move(options);
  // Set before the wake, so that the woken loop sees it. Without a thread, the options simply wait
  // for the next start().
  state_->reconfigure.store(true);
  if (state_->current) state_->current->wake();
}

void FolderWatcher::start() {
  {
    MutexLock lock(state_->mutex);
    state_->running.store(true);
    state_->halt.store(false);
    if (state_->thread_active) return;
    state_->thread_active = true;
  }
  // A thread that ended earlier is still joinable, and assigning over a joinable std::thread would
  // terminate the program.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([state = state_] { state->loop(); });
  } catch (const std::system_error&) {
    {
      MutexLock lock(state_->mutex);
      state_->thread_active = false;
      state_->running.store(false);
    }
    // No thread, no protection: the status says so, as a watcher that stopped would.
    WatcherStatus none;
    {
      MutexLock lock(state_->mutex);
      none.failed = state_->options.standard;
      none.failed.insert(none.failed.end(), state_->options.folders.begin(),
                         state_->options.folders.end());
      state_->status.running = true;  // so that the status below counts as a change
    }
    state_->publish(none);
  }
}

void FolderWatcher::set_detector(std::shared_ptr<const Detector> detector) {
  MutexLock lock(state_->detector_mutex);
  state_->replaced_detector = std::move(detector);
}

// Cuts short the current verdict through halt and wakes the watch, then waits at most STOP_WAIT.
// True means no thread is active, also when none was started. Called from a handler on the
// watcher's own thread, it waits the full time and returns false, as that thread cannot end
// meanwhile.
bool FolderWatcher::stop() {
  State& state = *state_;
  UniqueLock lock(state.mutex);
  state.running.store(false);
  state.halt.store(true);
  if (state.current) state.current->wake();
  return lock.wait_until(state.ended, std::chrono::steady_clock::now() + STOP_WAIT,
                         [&state]() REQUIRES(state.mutex) { return !state.thread_active; });
}

// Tells what was asked for; whether any folder is really watched is in status().
bool FolderWatcher::running() const { return state_->running.load(); }

WatcherStatus FolderWatcher::status() const {
  MutexLock lock(state_->mutex);
  return state_->status;
}

}  // namespace ardyx
