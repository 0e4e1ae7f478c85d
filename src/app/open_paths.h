// Paths to scan that reach the program from outside the window: the command line (a file
// manager's "open with", a context-menu entry), a later start that hands its paths to this
// running instance, and files dropped on the window.
//
// A start with paths that finds an instance of its user running hands the paths over and ends;
// the running window shows the custom page and scans them. A start without paths keeps the
// single-instance rule and ends the earlier instances. Should the hand-over fail (the running
// instance does not answer, or the listener is not this user's), the start carries on as a
// start without a running instance would: it ends the earlier ones and scans the paths itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/single_instance.h"
#include "platform/instance_lock.h"
#include "platform/path_handover.h"
#include "tk/interp.h"

namespace ardyx {

class MainWindow;

// The paths named on the command line (every argument after the program's name), made absolute
// against the working directory, so that they mean the same in another instance.
std::vector<std::string> command_line_paths(int argc, const char* const* argv);

// How long a start with paths keeps trying an instance that holds the name but does not listen
// yet (one that is starting: a file manager starts one process per selected file at once), and
// how long it waits for the running instance to take the paths.
inline constexpr std::chrono::milliseconds kHandoverStartingWait{3000};
inline constexpr std::chrono::milliseconds kHandoverAnswerWait{10000};

// The start's instance claim. With `paths`, where another instance of this user holds the name,
// they are handed to it and no value is returned: the caller ends. Otherwise the single-instance
// rule (check_single_instance) gives the lock the caller holds until it ends.
std::optional<platform::InstanceLock> claim_instance_or_hand_over(
    const std::vector<std::string>& paths, std::string_view name = kSingleInstanceName);

// Takes handed-over paths on a background thread of its own (which ends with the process) and
// gives each batch to the sink on the UI thread, in the order they came. Batches that arrive
// before set_sink wait for it. Construction and set_sink on the UI thread.
class PathReceiver {
 public:
  PathReceiver(platform::PathListener listener, tk::Poster poster);
  PathReceiver(const PathReceiver&) = delete;
  PathReceiver& operator=(const PathReceiver&) = delete;
  // The sink is called on the UI thread; an empty sink holds the batches back again.
  void set_sink(std::function<void(std::vector<std::string>)> sink);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Opens paths in the window: brings the window up (from the tray too), shows the custom page and
// scans them. Paths that arrive while any scan runs wait, named in the log, and are scanned
// together once the running scan has ended; batches that arrive close together are scanned in
// one run. UI thread only; lives as long as the window.
class PathOpener {
 public:
  explicit PathOpener(MainWindow& window);
  ~PathOpener();
  PathOpener(const PathOpener&) = delete;
  PathOpener& operator=(const PathOpener&) = delete;

  void open(const std::vector<std::string>& paths);

  // How long open() waits for more paths before it starts, and how often it looks again while
  // a scan runs.
  static constexpr int kGatherMs = 200;
  static constexpr int kBusyPollMs = 500;

 private:
  void attempt();

  MainWindow& window_;
  std::vector<std::string> pending_;
  tk::TimerId timer_ = 0;
  bool announced_ = false;  // the log says the pending paths wait for the running scan
};

}  // namespace ardyx
