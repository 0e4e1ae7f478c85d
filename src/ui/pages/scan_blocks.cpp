// What the three scan pages share: the acceleration card and tag, the progress panel, the
// progress callback, the threat log line, the scan worker and the stop operation.
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "ui/pages/scan_pages.h"

namespace ardyx {

using tk::Word;

namespace {

constexpr const char* kGpuTag = " [GPU加速]";

// The page-specific parts of a scan worker.
struct WorkerPage {
  void (MainWindow::*finish)(std::size_t);
  void (MainWindow::*reset)();
  const char* failure_prefix;
};

WorkerPage worker_page(MainWindow::ScanKind kind) {
  switch (kind) {
    case MainWindow::ScanKind::kQuick:
      return {&MainWindow::_finish_quick_scan, &MainWindow::_reset_quick_ui, "快速扫描失败: "};
    case MainWindow::ScanKind::kCustom:
      return {&MainWindow::_finish_custom_scan, &MainWindow::_reset_custom_ui, "自定义扫描失败: "};
    case MainWindow::ScanKind::kFull:
      break;
  }
  return {&MainWindow::_finish_full_scan, &MainWindow::_reset_full_ui, "全盘扫描失败: "};
}

}  // namespace

std::string file_name_of(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

int progress_percent(std::size_t current, std::size_t total) {
  if (total == 0) return 0;
  return static_cast<int>(static_cast<double>(current) / static_cast<double>(total) * 100.0);
}

std::string MainWindow::_gpu_tag() const { return engine->gpu_accel.load() ? kGpuTag : ""; }

void MainWindow::_create_gpu_card(const std::string& page, const tk::Var& var,
                                  const std::string& description, int space_below, bool inner_row) {
  const std::string card = page + ".gpu_card";
  root.call({"frame", card, "-bg", colors.card, "-padx", 15, "-pady", 10, "-highlightthickness", 1,
             "-highlightbackground", colors.border, "-highlightcolor", colors.border});
  root.call({"pack", card, "-fill", "x", "-pady", Word::list({0, space_below})});
  std::string row = card;
  if (inner_row) {
    row = card + ".row";
    root.call({"frame", row, "-bg", colors.card});
    root.call({"pack", row, "-fill", "x"});
  }
  root.call({"checkbutton",
             row + ".check",
             "-text",
             "\u26A1 启用GPU加速",
             "-variable",
             var.name(),
             "-font",
             ui_font(11, true),
             "-fg",
             colors.accent,
             "-bg",
             colors.card,
             "-selectcolor",
             colors.sidebar,
             "-activebackground",
             colors.card,
             "-activeforeground",
             colors.accent,
             "-highlightthickness",
             0,
             "-bd",
             0,
             "-cursor",
             "hand2"});
  root.call({"pack", row + ".check", "-side", "left", "-padx", Word::list({5, 15})});
  root.call({"label", row + ".desc", "-text", description, "-font", ui_font(9), "-fg",
             colors.text_dim, "-bg", colors.card});
  root.call({"pack", row + ".desc", "-side", "left"});
}

void MainWindow::_create_progress_panel(const std::string& frame, std::string& bar,
                                        std::string& label, std::string& stop_btn, tk::Var& value,
                                        tk::Var& text) {
  root.call({"frame", frame, "-bg", colors.bg});
  value = root.variable(Word(0));
  bar = frame + ".bar";
  root.call({"ttk::progressbar", bar, "-mode", "determinate", "-length", 500, "-style",
             "Custom.Horizontal.TProgressbar", "-maximum", 100, "-variable", value.name()});
  root.call({"pack", bar});
  text = root.variable(Word(""));
  label = frame + ".label";
  root.call({"label", label, "-textvariable", text.name(), "-font", ui_font(11), "-fg",
             colors.text_dim, "-bg", colors.bg});
  root.call({"pack", label, "-pady", 10});
  stop_btn = frame + ".stop";
  // -highlightthickness 0: no X11 focus ring (Tk on Windows draws none).
  root.call({"button",
             stop_btn,
             "-text",
             "停止扫描",
             "-font",
             ui_font(10),
             "-bg",
             colors.danger,
             "-fg",
             "white",
             "-bd",
             0,
             "-highlightthickness",
             0,
             "-padx",
             20,
             "-pady",
             5,
             "-cursor",
             "hand2",
             "-command",
             _callback([this] { _stop_scan(); })});
  // The stop button is placed by each scan start, and the panel stays unplaced until then.
}

void MainWindow::_show_progress_panel(const std::string& frame, const std::string& stop_btn,
                                      const std::string& before) {
  // A panel that was forgotten goes to the end of the packing order, or just before `before`:
  // the packer gives space in packing order, so a panel after an expanding table would get
  // none at the window's default size, hiding the progress and the stop button.
  if (before.empty()) {
    root.call({"pack", frame, "-pady", 20});
  } else {
    root.call({"pack", frame, "-pady", 20, "-before", before});
  }
  root.call({"pack", stop_btn, "-pady", 5});
}

ScanEngine::ProgressCallback MainWindow::_make_progress_callback(tk::Var& value, tk::Var& text,
                                                                 std::string tag) {
  // The variables are fields of this window, so the closures refer to them and touch them only
  // after checking that the window still lives. Each closure carries its own values.
  return [this, poster = root.poster(), alive = std::weak_ptr<int>(alive_), value = &value,
          text = &text, tag = std::move(tag)](std::size_t current, std::size_t total) {
    const int percent = progress_percent(current, total);
    poster.post([alive, value, percent] {
      if (alive.lock()) value->set(Word(percent));
    });
    std::string line = "已扫描 " + std::to_string(current) + " / " + std::to_string(total) +
                       " 文件 (" + std::to_string(percent) + "%)" + tag;
    poster.post([alive, text, line = std::move(line)] {
      if (alive.lock()) text->set(Word(line));
    });
    if (_progress_observer) _progress_observer(current, total);
  };
}

void MainWindow::_log_threat(const ThreatInfo& threat) {
  _log("发现威胁: " + file_name_of(threat.path) + " - " + threat.threat_type, "warning");
}

void MainWindow::_start_scan_worker(ScanKind kind, std::string path) {
  const WorkerPage page = worker_page(kind);
  tk::Poster poster = root.poster();
  std::weak_ptr<int> alive = alive_;
  // Reports a failure the way the page shows it: the error line, then the page back to idle.
  auto report_failure = [this, page, poster, alive](const std::string& what) {
    const std::string line = page.failure_prefix + what;
    poster.post([this, alive, line] {
      if (alive.lock()) _log(line, "error");
    });
    poster.post([this, alive, reset = page.reset] {
      if (alive.lock()) (this->*reset)();
    });
  };

  auto body = [this, kind, page, poster, alive, report_failure, path = std::move(path)] {
    try {
      // Steps 1-2: the flag read once, for the tag of every progress text of this scan; then
      // the callbacks.
      const std::string tag = engine->gpu_accel.load() ? kGpuTag : "";
      ScanEngine::ProgressCallback on_progress;
      ScanEngine::ThreatCallback on_threat;
      switch (kind) {
        case ScanKind::kQuick:
          on_progress = _make_progress_callback(quick_progress_value, quick_progress_text, tag);
          on_threat = [this](const ThreatInfo& threat) {
            {
              std::lock_guard lock(threats_mutex);
              threats_buffer.push_back(threat);
            }
            _log_threat(threat);
          };
          break;
        case ScanKind::kCustom:
        case ScanKind::kFull: {
          const std::string* tree = kind == ScanKind::kCustom ? &custom_tree : &full_tree;
          on_progress =
              kind == ScanKind::kCustom
                  ? _make_progress_callback(custom_progress_value, custom_progress_text, tag)
                  : _make_progress_callback(full_progress_value, full_progress_text, tag);
          on_threat = [this, poster, alive, tree](const ThreatInfo& threat) {
            poster.post([this, alive, tree, threat] {
              if (alive.lock()) _add_to_tree(*tree, threat);
            });
            _log_threat(threat);
          };
          break;
        }
      }

      // Step 3.
      std::size_t count = 0;
      if (kind == ScanKind::kQuick) {
        count = engine->quick_scan(on_threat, on_progress).size();
      } else if (kind == ScanKind::kFull) {
        count = engine->full_scan(on_threat, on_progress).size();
      } else {
        // Recursive exactly when the path is a directory now, as the worker calls.
        count =
            engine->scan_path_multithread(path, is_directory(path), on_threat, on_progress).size();
      }

      // Step 4. Nothing of this window is touched after this post: the finish may run, and a
      // test may destroy the window, while this thread is still unwinding.
      poster.post([this, alive, finish = page.finish, count] {
        if (alive.lock()) (this->*finish)(count);
      });
    } catch (const std::exception& e) {
      report_failure(e.what());
    } catch (...) {
      report_failure("未知错误");
    }
  };

  try {
    // Detached: the worker never keeps the process alive, and exit does not wait for it.
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    // No thread could be started: the scan fails as a worker failure would, so that the page
    // does not stay in its scanning state for good.
    report_failure(e.what());
  }
}

void MainWindow::_stop_scan() {
  if (!scanning) return;
  engine->stop();
  _log("用户停止了扫描", "info");
}

}  // namespace ardyx
