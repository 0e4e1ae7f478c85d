// A custom scan run through the real window, as a user runs it, with the event loop running:
//
//   window_bench [--accel] [--tick MS] PATH
//
// Run it under an X server in a working directory that window_bench.sh prepares: for a rescan,
// one whose safe_cache.pkl already holds the digests of PATH's files; for a first scan with
// threats, one without a cache and with the tree's virus_db.txt. Prints one JSON line with:
//   scan_s          start of the scan to the engine's last progress report (the scan's time)
//   finish_ms       that last report to the finish message box (recorded, not shown): the
//                   engine's own end after its last report is inside it
//   max_stall_ms    the latest that a repeating `after` of MS milliseconds (default 5) ran
//                   during the scan, a tick still waiting when the box opened included
//   ticks           how many times it ran
//   files_reported  progress reports the engine made
//   rows            rows in the threat table when the box opened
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
  int tick_ms = 5;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--accel") {
      accel = true;
    } else if (arg == "--tick" && i + 1 < argc) {
      tick_ms = std::max(1, std::atoi(argv[++i]));
    } else if (path.empty()) {
      path = arg;
    } else {
      std::cerr << "usage: window_bench [--accel] [--tick MS] PATH\n";
      return 2;
    }
  }
  if (path.empty()) {
    std::cerr << "usage: window_bench [--accel] [--tick MS] PATH\n";
    return 2;
  }

  // What the program does at its start, before the toolkit's threads.
  ardyx::platform::limit_heap_arenas();
  ardyx::ScanEngine::reserve_scan_files();
  ardyx::tk::Interp tk;
  Clock::time_point box_at{};
  bool box_seen = false;
  std::size_t rows = 0;
  double max_stall_ms = 0;
  Clock::time_point due{};
  const ardyx::MainWindow* window_ptr = nullptr;
  ardyx::tk::Command box = tk.command([&](const ardyx::tk::Args&) {
    box_at = Clock::now();
    box_seen = true;
    if (window_ptr != nullptr) rows = window_ptr->custom->table.size();
    if (box_at > due) max_stall_ms = std::max(max_stall_ms, ms_between(due, box_at));
    tk.quit();
    return std::string("ok");
  });
  tk.call({"interp", "alias", "", "tk_messageBox", "", box.name()});

  ardyx::MainWindow window(tk);
  window_ptr = &window;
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

  // The stall probe: each tick is due MS milliseconds after the previous one ran.
  long ticks = 0;
  std::function<void()> tick;
  // A tick that is still waiting when the box opens counts with its lateness at that moment,
  // since a backlog of posted updates holds timers back until it has drained.
  tick = [&] {
    const Clock::time_point now = Clock::now();
    if (box_seen) return;
    max_stall_ms = std::max(max_stall_ms, ms_between(due, now));
    ++ticks;
    due = now + std::chrono::milliseconds(tick_ms);
    tk.after(tick_ms, tick);
  };

  window.custom->scan.gpu_var.set(accel);
  window.custom->path.set(path);
  due = Clock::now() + std::chrono::milliseconds(tick_ms);
  tk.after(tick_ms, tick);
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
      {"tick_ms", tick_ms},
      {"rows", rows},
      {"label", tk.call({window.custom->scan.progress_label, "cget", "-text"})},
  };
  std::cout << out.dump() << std::endl;
  std::fflush(stdout);
  // The monitor thread and the window end with the process, as the program's exit does.
  std::_Exit(0);
}
