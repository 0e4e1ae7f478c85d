/*
 * Brings paths given to a start of the program to a scan on the window's custom page. A start
 * first turns its arguments into paths, then either hands them to the running instance or takes
 * the instance lock itself. In the running instance a listener thread queues each batch under a
 * mutex and posts a drain to the UI thread, which passes the batches to the sink. The opener
 * merges what it is given into one pending list and uses a single timer both to gather paths and
 * to wait out a running scan.
 */
#include "app/open_paths.h"

#include <algorithm>
#include <deque>
#include <thread>
#include <utility>

#include "app/main_window.h"
#include "base/thread_annotations.h"
#include "platform/arguments.h"
#include "platform/diag.h"
#include "ui/pages/scan_page.h"

namespace ardyx {

std::vector<std::string> command_line_paths(int argc, const char* const* argv) {
  std::vector<std::string> paths;
  for (std::string& given : platform::program_arguments(argc, argv)) {
    if (given.empty()) continue;
    // A path that cannot be made absolute is kept as given: the scan names it as missing.
    paths.push_back(platform::absolute_path(given).value_or(given));
  }
  return paths;
}

std::optional<platform::InstanceLock> claim_instance_or_hand_over(
    const std::vector<std::string>& paths, std::string_view name) {
  if (!paths.empty()) {
    platform::InstanceLock lock = platform::InstanceLock::claim(name);
    if (lock.state() != platform::InstanceLock::State::kHeld) return lock;
    const auto deadline = std::chrono::steady_clock::now() + kHandoverStartingWait;
    for (;;) {
      std::string error;
      const auto result = platform::send_paths(name, paths, kHandoverAnswerWait, &error);
      if (result == platform::HandoverResult::kDelivered) {
        diag::line("[Start] " + std::to_string(paths.size()) + " 个路径已交给运行中的实例");
        return std::nullopt;
      }
      // Only a missing listener is worth another try, every 100 ms until the deadline; any other
      // failure ends the loop at once. The deadline is checked after an attempt, so at least one
      // is made.
      if (result != platform::HandoverResult::kNoListener ||
          std::chrono::steady_clock::now() >= deadline) {
        diag::line("[Start] 路径无法交给运行中的实例: " + error);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return check_single_instance(name);
}

// The poster needs no lock: it is set before the listener thread exists and not changed
// afterwards.
struct PathReceiver::Shared {
  tk::Poster poster;
  Mutex mutex;
  std::deque<std::vector<std::string>> batches GUARDED_BY(mutex);
  // UI thread only.
  std::function<void(std::vector<std::string>)> sink;

  void drain() {
    for (;;) {
      if (!sink) return;
      std::vector<std::string> batch;
      {
        // The lock covers only the queue, so the listener thread can add batches while the sink
        // runs.
        MutexLock lock(mutex);
        if (batches.empty()) return;
        batch = std::move(batches.front());
        batches.pop_front();
      }
      sink(std::move(batch));
    }
  }
};

PathReceiver::PathReceiver(platform::PathListener listener, tk::Poster poster)
    : shared_(std::make_shared<Shared>()) {
  shared_->poster = std::move(poster);
  if (!listener.listening()) return;
  try {
    // The detached thread shares ownership of the state, which therefore outlives the receiver.
    std::thread([listener = std::move(listener), shared = shared_]() mutable {
      for (;;) {
        auto got = listener.accept();
        using Kind = platform::PathListener::Received::Kind;
        if (got.kind == Kind::kClosed) {
          diag::line("[Start] 不再接收其他启动交来的路径: " + got.detail);
          return;
        }
        if (got.kind != Kind::kPaths) {
          diag::line("[Start] 拒绝了交来的路径: " + got.detail);
          continue;
        }
        {
          MutexLock lock(shared->mutex);
          shared->batches.push_back(std::move(got.paths));
        }
        shared->poster.post([shared] { shared->drain(); });
      }
    }).detach();
  } catch (const std::system_error& e) {
    diag::line(std::string("[Start] 无法接收其他启动交来的路径: ") + e.what());
  }
}

void PathReceiver::set_sink(std::function<void(std::vector<std::string>)> sink) {
  shared_->sink = std::move(sink);
  // Drains posted while there was no sink left their batches queued, so they are fetched here.
  shared_->drain();
}

PathOpener::PathOpener(MainWindow& window) : window_(window) {}

PathOpener::~PathOpener() {
  if (timer_ != 0) window_.root.cancel_after(timer_);
}

void PathOpener::open(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  for (const std::string& p : paths) {
    if (std::find(pending_.begin(), pending_.end(), p) == pending_.end()) pending_.push_back(p);
  }
  // The window comes up at once, wherever it was: withdrawn to the tray, iconified or behind.
  window_.root.try_call({"wm", "deiconify", window_.root_path});
  window_.root.try_call({"raise", window_.root_path});
  window_.root.try_call({"focus", "-force", window_.root_path});
  // Later calls don't extend the wait: paths opened at 0 ms and 150 ms both start at 200 ms.
  if (timer_ == 0) timer_ = window_.root.after(kGatherMs, [this] { attempt(); });
}

void PathOpener::attempt() {
  // The timer has fired; a stale id here would keep open() from ever arming another.
  timer_ = 0;
  if (pending_.empty()) return;
  if (window_.scanning) {
    if (!announced_) {
      window_._log("正在扫描，" + std::to_string(pending_.size()) + " 个路径将在当前扫描结束后扫描",
                   "info");
      announced_ = true;
    }
    timer_ = window_.root.after(kBusyPollMs, [this] { attempt(); });
    return;
  }
  announced_ = false;
  std::vector<std::string> paths = std::move(pending_);
  pending_.clear();
  window_._select_nav(&MainWindow::_show_custom);
  window_.custom->scan_paths(paths);
}

}  // namespace ardyx
