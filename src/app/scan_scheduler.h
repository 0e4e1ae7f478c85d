// Scheduled scans: when a schedule is due in local time, what the scheduler keeps between runs of
// the program (the latest due time it ran or left out, in the data folder), and the thread that
// watches the clock while the program runs, shown or hidden in the tray.
//
// A run is due when the schedule's latest due time is not yet handled and came after the
// schedule took effect. So a run missed while the program was not running or the machine slept
// is run once at the next start or wake, however many were missed, and a schedule set for a time
// earlier today waits for tomorrow. Due times are kept, not the times runs started: a clock set
// back after a run does not run it again, and a stored due time beyond the next one (a clock that
// was set far ahead and then corrected) is taken back to now rather than holding every run off.
//
// Threading: the scheduler's own thread checks the clock every kTick and whenever told to look
// again, asks for the power source and writes the stored state; the hooks run on it. Every
// operation may be called from any thread; none of them blocks on file I/O.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/thread_annotations.h"
#include "engine/user_settings.h"
#include "platform/power.h"

namespace ardyx {

// The latest time at or before `now` at which `schedule` is due, in the process's local time
// zone; no value when the schedule is off. A time of day that a change to summer time skips is
// due at the same time of the clock after the change (02:30 becomes 03:30); one that the change
// back to winter time repeats is due once, at its first pass.
std::optional<std::time_t> latest_due(const ScanSchedule& schedule, std::time_t now);
// The first time after `now` at which `schedule` is due, by the same rules.
std::optional<std::time_t> next_due(const ScanSchedule& schedule, std::time_t now);

// What the scheduler keeps in the data folder between runs of the program.
struct ScheduleState {
  std::string schedule;                 // the schedule the times belong to (its when and what)
  std::time_t since = 0;                // when that schedule took effect: nothing before is due
  std::optional<std::time_t> handled;   // the latest due time that was run or left out
  std::optional<std::time_t> last_run;  // when a scheduled scan last started
  bool operator==(const ScheduleState&) const = default;
};

// <data folder>/ardyx/schedule.json; no value when no data folder is known.
std::optional<std::string> schedule_state_file();
// A missing or damaged file gives no value (a damaged one is set aside first). Never throws.
std::optional<ScheduleState> load_schedule_state(const std::string& file);
bool save_schedule_state(const std::string& file, const ScheduleState& state, std::string* error);

class ScanScheduler {
 public:
  // The wall clock, in seconds since the epoch.
  using Clock = std::function<std::time_t()>;
  using PowerCheck = std::function<platform::PowerSource()>;
  struct Run {
    ScanSchedule::Kind kind = ScanSchedule::Kind::kQuick;
    std::time_t due = 0;
    // Due well before it was noticed: missed while the program was not running or the machine
    // slept, and caught up now.
    bool missed = false;
  };
  struct Hooks {
    // A run is due: the window starts it (claim()) once it may. Called again at every check until
    // it is claimed or superseded.
    std::function<void(const Run&)> due;
    // A run came due on battery power and was left out, as the schedule asks.
    std::function<void(const Run&)> skipped;
    // The stored state could not be written (the reason in the user's words).
    std::function<void(const std::string&)> failure;
  };

  // How often the clock is looked at while nothing else asks.
  static constexpr std::chrono::seconds kTick{30};
  // A run found due later than this after its due time counts as missed.
  static constexpr std::chrono::seconds kLate{2 * kTick};

  // `state_file` is where the state is kept (none: for this run only); `clock` and `power` give
  // the time and the power source.
  ScanScheduler(std::optional<std::string> state_file, Clock clock, PowerCheck power, Hooks hooks);
  ScanScheduler(const ScanScheduler&) = delete;
  ScanScheduler& operator=(const ScanScheduler&) = delete;
  // Ends the thread and writes what is pending.
  ~ScanScheduler();

  // Starts the thread on `schedule`: it reads the stored state, checks at once, then every kTick.
  void start(const ScanSchedule& schedule);
  // The user's schedule changed; a changed when or what takes effect now.
  void set_schedule(const ScanSchedule& schedule);
  // Look again now (a scan has ended, the signatures are loaded, the clock jumped).
  void check_now();
  // The window is starting the run due at `due`: true when that run is still due, and it is then
  // handled. Does not wait for the disk.
  bool claim(std::time_t due);

  // The thread's steps, which tests also call on their own thread: reads the stored state (once,
  // before the first check); one check of the clock, which may call the hooks; writes the state
  // when it changed.
  void load();
  void check();
  void write_pending();

  // For the settings page: when the schedule is next due and when a scheduled scan last started.
  std::optional<std::time_t> next_run() const;
  std::optional<std::time_t> last_run() const;
  ScheduleState state() const;

 private:
  void loop();
  // Takes a new schedule: a changed when or what takes effect at `now`.
  void adopt(const ScanSchedule& schedule, std::time_t now) REQUIRES(mutex_);

  const std::optional<std::string> file_;
  const Clock clock_;
  const PowerCheck power_;
  const Hooks hooks_;
  mutable Mutex mutex_;
  std::condition_variable_any wake_;
  ScanSchedule schedule_ GUARDED_BY(mutex_);
  ScheduleState state_ GUARDED_BY(mutex_);
  bool loaded_ GUARDED_BY(mutex_) = false;
  bool dirty_ GUARDED_BY(mutex_) = false;
  bool poked_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // started by start(); UI thread only
};

// A moment in local time as the settings page shows it: "1月4日 星期一 03:00".
std::string local_moment_text(std::time_t t);

}  // namespace ardyx
