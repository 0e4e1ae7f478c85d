// A custom scan run through the real window, as a user runs it, with the event loop running:
//
//   window_bench [--accel] PATH
//
// Run it in a working directory whose safe_cache.pkl already holds the digests of PATH's files
// (window_bench.sh arranges that), under an X server. Prints one JSON line with:
//   scan_s          start of the scan to the engine's last progress report (the scan's time)
//   finish_ms       that last report to the finish message box (recorded, not shown)
//   max_stall_ms    the latest that a repeating 50 ms `after` ran during the scan, a tick
//                   still waiting when the box opened included
//   ticks           how many times it ran
//   files_reported  progress reports the engine made
//   label           the progress label's text when the box opened
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "engine/scan_engine.h"
#include "platform/heap.h"
#include "tk/interp.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool accel = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--accel") {
      accel = true;
    } else if (path.empty()) {
      path = arg;
    } else {
      std::cerr << "usage: window_bench [--accel] PATH\n";
      return 2;
    }
  }
  if (path.empty()) {
    std::cerr << "usage: window_bench [--accel] PATH\n";
    return 2;
  }

  // What the program does at its start, before the toolkit's threads.
  ardyx::platform::limit_heap_arenas();
  ardyx::ScanEngine::reserve_scan_files();
  ardyx::tk::Interp tk;
  Clock::time_point box_at{};
  bool box_seen = false;
  double max_stall_ms = 0;
  Clock::time_point due{};
  ardyx::tk::Command box = tk.command([&](const ardyx::tk::Args&) {
    box_at = Clock::now();
    box_seen = true;
    if (box_at > due) max_stall_ms = std::max(max_stall_ms, ms_between(due, box_at));
    tk.quit();
    return std::string("ok");
  });
  tk.call({"interp", "alias", "", "tk_messageBox", "", box.name()});

  ardyx::MainWindow window(tk);
  window._select_nav(&ardyx::MainWindow::_show_custom);
  tk.update();

  // The last progress report's time, written on a pool thread, read after the loop ends. The
  // clock is read only for the report that completes the count, so that the probe adds next to
  // nothing to the scan's own calls (which the engine makes one at a time).
  std::atomic<long long> last_report_ns{0};
  std::atomic<long long> reports{0};
  window._progress_observer = [&](std::size_t current, std::size_t total) {
    reports.fetch_add(1, std::memory_order_relaxed);
    if (current == total) last_report_ns.store(Clock::now().time_since_epoch().count());
  };

  // The stall probe: each tick is due 50 ms after the previous one ran.
  long ticks = 0;
  std::function<void()> tick;
  // A tick that is still waiting when the box opens counts with its lateness at that moment,
  // since a backlog of posted updates holds timers back until it has drained.
  tick = [&] {
    const Clock::time_point now = Clock::now();
    if (box_seen) return;
    max_stall_ms = std::max(max_stall_ms, ms_between(due, now));
    ++ticks;
    due = now + std::chrono::milliseconds(50);
    tk.after(50, tick);
  };

  window.custom->scan.gpu_var.set(accel);
  window.custom->path.set(path);
  due = Clock::now() + std::chrono::milliseconds(50);
  tk.after(50, tick);
  const Clock::time_point start = Clock::now();
  window._start_custom_scan();
  tk.run();

  const Clock::time_point last(Clock::duration(last_report_ns.load()));
  nlohmann::ordered_json out = {
      {"files_reported", reports.load()},
      {"scan_s", ms_between(start, last) / 1000.0},
      {"finish_ms", box_seen ? ms_between(last, box_at) : -1.0},
      {"max_stall_ms", max_stall_ms},
      {"ticks", ticks},
      {"label", tk.call({window.custom->scan.progress_label, "cget", "-text"})},
  };
  std::cout << out.dump() << std::endl;
  std::fflush(stdout);
  // The monitor thread and the window end with the process, as the program's exit does.
  std::_Exit(0);
}
