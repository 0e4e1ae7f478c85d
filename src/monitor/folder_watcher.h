// The folder watcher: a background thread beside the process monitor that watches the user's
// folders (Downloads, Desktop, the autostart folder, the temporary folder, ~/.local/bin on Linux
// and the folders the user added) and judges every file that is finished there (closed after
// writing, or moved in) with the same detector, caches and exclusions as a scan, in a scan
// context of its own. It blocks no program: it reports what it finds and, where the user asked
// for it, moves it into the quarantine at once.
//
// Threading: configure, start, stop and the destructor are called by the owning (UI) thread. The
// handlers run on the watcher thread. Everything the thread touches, except the detector, the
// caches and the quarantine store, is kept in a shared state that the thread holds itself, so the
// thread may outlive this object; the detector, caches and store must outlive the thread, which
// the program ensures by ending the process (without running destructors) after stop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/caches.h"
#include "engine/detector.h"
#include "engine/exclusions.h"
#include "engine/scan.h"
#include "engine/threat_info.h"
#include "quarantine/quarantine_store.h"

namespace ardyx {

// What the watcher protects now, for the labels that say so.
struct WatcherStatus {
  bool running = false;              // the thread runs and watches at least one folder
  std::vector<std::string> watched;  // the folders watched now
  std::vector<std::string> missing;  // folders asked for that do not exist or were lost
  std::vector<std::string> failed;   // folders that could not be watched (with their reason)
  std::size_t unwatched_below = 0;   // folders below watched ones left unwatched (watch limit)
  bool operator==(const WatcherStatus&) const = default;
};

// One threat the watcher found, and what became of it.
struct WatcherFinding {
  ThreatInfo threat;
  bool quarantined = false;      // moved into the quarantine at once
  std::string quarantine_error;  // why the quarantine at once failed (empty: not tried or done)
};

// The folders every watcher watches, those that are known on this machine: Downloads, Desktop,
// the autostart (Windows: Startup) folder, the temporary folder and, on Linux, ~/.local/bin.
std::vector<std::string> standard_watched_folders();

class FolderWatcher {
 public:
  struct Options {
    // Folders that are watched where they exist and looked for again while they do not; one
    // that is missing is left out of the status (a user without a Desktop folder has nothing
    // there to protect), one that goes while watched is reported.
    std::vector<std::string> standard;
    // The user's folders: one that is missing is reported in the status.
    std::vector<std::string> folders;
    Exclusions exclusions;
    bool quarantine = false;  // quarantine what is found at once
  };
  using FindingHandler = std::function<void(const WatcherFinding&)>;
  using StatusHandler = std::function<void(const WatcherStatus&)>;
  // After each file judged: its path and whether it is a threat (tests and benchmarks).
  using JudgedHandler = std::function<void(const std::string& path, bool threat)>;
  // A file that could not be judged in full (a container over a budget, damaged or encrypted),
  // with the reason: neither a threat nor clean.
  using NotFullyScannedHandler = NotFullyScannedCallback;

  // `store` may be null: the quarantine at once then fails with a reason.
  FolderWatcher(const Detector& detector, Caches& caches, const QuarantineStore* store);
  // Stops the thread as stop() does; a thread still judging a file is left to end by itself.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Set before start(); they stay for every later start.
  void on_finding(FindingHandler handler);
  void on_status(StatusHandler handler);
  void on_judged(JudgedHandler handler);
  void on_not_fully_scanned(NotFullyScannedHandler handler);

  // The options by default: the standard folders, no exclusions, no quarantine at once.
  static Options default_options();

  // Takes new folders, exclusions and the quarantine choice; a running watcher starts again on
  // them.
  void configure(Options options);
  // Starts the thread; it watches the folders and reports its status once they are watched. A
  // watcher that runs already is left alone.
  void start();
  // Ends the thread: it wakes at once; waits at most 2 seconds. Returns whether it has ended.
  // The status then says the watcher is not running.
  bool stop();
  // Puts another detector in force for the files judged from now on (the one of the
  // construction is used while none was given). Any thread.
  void set_detector(std::shared_ptr<const Detector> detector);
  // Whether the thread runs (it may not yet have watched its folders).
  bool running() const;
  // The status last reported.
  WatcherStatus status() const;

  // The longest wait of stop().
  static constexpr std::chrono::seconds STOP_WAIT{2};
  // How often folders that are missing are looked for again.
  static constexpr std::chrono::seconds RETRY_INTERVAL{10};

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace ardyx
