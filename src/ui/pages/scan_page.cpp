#include "ui/pages/scan_page.h"

#include <chrono>
#include <exception>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.h"
#include "base/thread_annotations.h"
#include "engine/container.h"
#include "tk/text.h"
#include "ui/pages/path_text.h"
#include "ui/symbol_text.h"

namespace ardyx {

using tk::Word;

namespace {

constexpr const char* kGpuTag = " [GPU加速]";
// The shortest time between two progress updates on screen: fast enough to look live, slow
// enough that a scan of many small files does not flood the event loop.
constexpr auto kProgressInterval = std::chrono::milliseconds(40);
// How long the finish shows waiting rows at a time before the event loop goes on: longer than
// a frame batch's run, since the result waits for them, and well within a stall one notices.
constexpr auto kFinishDrain = std::chrono::milliseconds(12);

}  // namespace

std::string file_name_of(const std::string& path) {
  return std::string(text::last_path_component(path));
}

int progress_percent(std::size_t current, std::size_t total) {
  if (total == 0) return 0;
  return static_cast<int>(static_cast<double>(current) / static_cast<double>(total) * 100.0);
}

std::string shown_name(const std::string& bytes) { return tk::display_text(bytes); }

std::string unreadable_text(const ScanOutcome& outcome) {
  if (outcome.unreadable == 0) return {};
  return "，" + std::to_string(outcome.unreadable) + " 个文件无法读取";
}

std::string not_fully_scanned_text(const ScanOutcome& outcome) {
  if (outcome.not_fully_scanned == 0) return {};
  return "，未完全扫描 " + std::to_string(outcome.not_fully_scanned) + " 个";
}

std::string threat_place(const ThreatInfo& threat) {
  std::string place = shown_name(file_name_of(threat.path));
  if (!threat.member.empty()) place += std::string(kMemberSeparator) + shown_name(threat.member);
  return place;
}

std::string excluded_text(const ScanOutcome& outcome) {
  if (outcome.excluded == 0) return {};
  return "，已排除 " + std::to_string(outcome.excluded) + " 项";
}

std::string stopped_text(const ScanOutcome& outcome) {
  return "扫描已停止: 已扫描 " + std::to_string(outcome.scanned) + "/" +
         std::to_string(outcome.known) + " 个文件";
}

// The counts of one scan, written by the pool threads and read by the UI thread.
struct ScanPage::Progress {
  Mutex mutex;
  std::size_t current GUARDED_BY(mutex) = 0;  // the latest report
  std::size_t total GUARDED_BY(mutex) = 0;
  // Files of the parallel scans that came before the latest one.
  std::size_t earlier GUARDED_BY(mutex) = 0;
  bool reported GUARDED_BY(mutex) = false;
  bool on_screen GUARDED_BY(mutex) = true;  // the latest report is what the page shows
  // An update is posted or its follow-up timer is armed.
  bool scheduled GUARDED_BY(mutex) = false;
  std::string tag;  // set before the scan starts, read-only afterwards
  // The key paths of a quick scan, as the engine announces them.
  std::size_t path_count GUARDED_BY(mutex) = 0;
  std::vector<std::string> paths_begun GUARDED_BY(mutex);
  bool listing GUARDED_BY(mutex) = false;    // the current key path has not reported a file yet
  bool path_done GUARDED_BY(mutex) = false;  // every file of the current key path has been judged
};

ScanPage::ScanPage(PageContext& ctx, PageFrame& page, const ScanPageSetup& page_setup,
                   bool& scanning, const ProgressObserver& observer)
    : setup(page_setup), ctx_(ctx), page_(page), scanning_(scanning), observer_(observer) {
  page_.title(setup.title);
  page_.subtitle(setup.subtitle, 5, setup.subtitle_below);
  gpu_var = ctx_.tk.variable(Word(false));
  create_gpu_card();
}

void ScanPage::create_gpu_card() {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  const std::string card = page_.body + ".gpu_card";
  tk.call({"frame", card, "-bg", colors.card, "-padx", px(15), "-pady", px(10),
           "-highlightthickness", px(1), "-highlightbackground", colors.border, "-highlightcolor",
           colors.border});
  tk.call({"pack", card, "-fill", "x", "-pady", px2(0, setup.gpu_space_below)});
  std::string row = card;
  if (setup.gpu_inner_row) {
    row = card + ".row";
    tk.call({"frame", row, "-bg", colors.card});
    tk.call({"pack", row, "-fill", "x"});
  }
  tk::Words check = {"checkbutton",
                     row + ".check",
                     "-variable",
                     gpu_var.name(),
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
                     "-bd",
                     0,
                     "-cursor",
                     "hand2"};
  for (tk::Word& w : symbol_text(tk, "\u26A1 启用GPU加速", ui_font(11, true))) {
    check.push_back(std::move(w));
  }
  for (Word& w : focus_ring(colors, colors.card, 2)) check.push_back(std::move(w));
  tk.call(check);
  tk.call({"pack", row + ".check", "-side", "left", "-padx", px2(5, 15)});
  tk.call({"label", row + ".desc", "-text", setup.gpu_description, "-font", ui_font(9), "-fg",
           colors.text_dim, "-bg", colors.card});
  tk.call({"pack", row + ".desc", "-side", "left"});
}

void ScanPage::create_progress_panel() {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  progress_frame = page_.body + ".progress";
  tk.call({"frame", progress_frame, "-bg", colors.bg});
  progress_value = tk.variable(Word(0));
  progress_bar = progress_frame + ".bar";
  tk.call({"ttk::progressbar", progress_bar, "-mode", "determinate", "-length", px(500), "-style",
           "Custom.Horizontal.TProgressbar", "-maximum", 100, "-variable", progress_value.name()});
  tk.call({"pack", progress_bar});
  progress_text = tk.variable(Word(""));
  progress_label = progress_frame + ".label";
  tk.call({"label", progress_label, "-textvariable", progress_text.name(), "-font", ui_font(11),
           "-fg", colors.text_dim, "-bg", colors.bg});
  tk.call({"pack", progress_label, "-pady", px(10)});
  path_label = progress_frame + ".path";
  tk.call({"label", path_label, "-text", "", "-font", ui_font(10), "-fg", colors.text_dim, "-bg",
           colors.bg});
  stop_btn = progress_frame + ".stop";
  create_flat_button(tk, colors, stop_btn,
                     {.text = "停止扫描",
                      .font = ui_font(10),
                      .bg = colors.danger,
                      .fg = "white",
                      .padx = 20,
                      .pady = 5},
                     page_.callback([this] { stop(); }));
  // The stop button is placed by each scan start, and the panel stays unplaced until then.
}

std::string ScanPage::begin(const std::string& before) {
  scanning_ = true;
  ctx_.engine.reset();
  ctx_.engine.set_gpu_accel(gpu_var.get_bool());
  const std::string tag = ctx_.engine.gpu_accel() ? kGpuTag : "";
  progress_value.set(Word(0));
  progress_text.set(Word(std::string(setup.scanning_text) + tag + "..."));
  // A panel that was forgotten goes to the end of the packing order, or just before `before`:
  // the packer gives space in packing order, so a panel after an expanding table would get none
  // at the window's default size, hiding the progress and the stop button.
  if (before.empty()) {
    ctx_.tk.call({"pack", progress_frame, "-pady", px(20)});
  } else {
    ctx_.tk.call({"pack", progress_frame, "-pady", px(20), "-before", before});
  }
  ctx_.tk.call({"pack", stop_btn, "-pady", px(5)});
  page_.relayout();
  return tag;
}

void ScanPage::end() {
  scanning_ = false;
  current_.reset();
  if (current_rows_) current_rows_->close();
  current_rows_.reset();
  // The stop button goes with the panel: the keyboard's place moves to the page's start, so that
  // it is not left on a hidden button.
  if (!start_control.empty() && ctx_.tk.call({"focus"}) == stop_btn) {
    ctx_.tk.call({"focus", start_control});
  }
  ctx_.tk.call({"pack", "forget", path_label});
  ctx_.tk.call({"pack", "forget", progress_frame});
  page_.relayout();
  if (on_end) on_end();
}

void ScanPage::stop() {
  if (!scanning_ || !scan_) return;
  scan_->request_stop();
  ctx_.log("用户停止了扫描", "info");
}

ScanPage::~ScanPage() { cancel(); }

void ScanPage::cancel() {
  if (!worker_.joinable()) return;
  worker_.request_stop();
  worker_.join();
}

void ScanPage::show_progress(const std::shared_ptr<Progress>& progress) {
  if (progress != current_) return;  // a later scan has begun, or this one has ended
  std::size_t current = 0;
  std::size_t total = 0;
  std::size_t path_count = 0;
  std::size_t begun = 0;
  std::string path;
  bool listing = false;
  {
    MutexLock lock(progress->mutex);
    if (progress->on_screen) {
      progress->scheduled = false;  // quiet since the last update: the next report posts again
      return;
    }
    progress->on_screen = true;
    current = progress->current;
    total = progress->total;
    path_count = progress->path_count;
    begun = progress->paths_begun.size();
    if (begun > 0) path = progress->paths_begun.back();
    listing = progress->listing;
  }
  if (path_count > 0) {
    // "路径 2/6": the counts beside it are that key path's own.
    const std::string shown = shorten_path_middle(shown_name(path), 64, [](std::string_view t) {
      return static_cast<long long>(text_cells(t));
    });
    ctx_.tk.call(
        {path_label, "configure", "-text",
         "路径 " + std::to_string(begun) + "/" + std::to_string(path_count) + ": " + shown});
    if (ctx_.tk.call({"winfo", "manager", path_label}).empty()) {
      ctx_.tk.call({"pack", path_label, "-before", progress_label, "-pady", px2(8, 0)});
      page_.relayout();
    }
  }
  if (listing) {
    // A key path that is still being listed: its files are not counted yet, and the last key
    // path's "100%" would read as the end of the scan.
    progress_value.set(Word(0));
    progress_text.set(Word(std::string(setup.scanning_text) + progress->tag + "..."));
  } else {
    const int percent = progress_percent(current, total);
    progress_value.set(Word(percent));
    progress_text.set(Word("已扫描 " + std::to_string(current) + " / " + std::to_string(total) +
                           " 文件 (" + std::to_string(percent) + "%)" + progress->tag));
  }
  // Reports that arrive meanwhile are shown by this follow-up, not by posts of their own.
  const int interval = static_cast<int>(kProgressInterval.count());
  ctx_.tk.after(interval, [this, alive = page_.alive(), progress] {
    if (alive.lock()) show_progress(progress);
  });
}

ProgressCallback ScanPage::progress_callback(std::shared_ptr<Progress> progress, std::string tag) {
  progress->tag = std::move(tag);
  return [this, progress, poster = ctx_.poster, alive = page_.alive()](std::size_t current,
                                                                       std::size_t total) {
    bool post = false;
    {
      MutexLock lock(progress->mutex);
      // Counts start from 1 again for each parallel scan of the run.
      if (current == 1 && progress->reported) progress->earlier += progress->total;
      progress->reported = true;
      progress->current = current;
      progress->total = total;
      progress->listing = false;
      progress->path_done = current == total;
      progress->on_screen = false;
      if (!progress->scheduled) progress->scheduled = post = true;
    }
    if (post) {
      poster.post([this, alive, progress] {
        if (alive.lock()) show_progress(progress);
      });
    }
    if (observer_) observer_(current, total);
  };
}

PathCallback ScanPage::path_callback(std::shared_ptr<Progress> progress) {
  return [this, progress, poster = ctx_.poster, alive = page_.alive()](
             std::size_t, std::size_t count, const std::string& path) {
    bool post = false;
    {
      MutexLock lock(progress->mutex);
      progress->path_count = count;
      progress->paths_begun.push_back(path);
      progress->listing = true;
      progress->path_done = false;
      progress->on_screen = false;
      if (!progress->scheduled) progress->scheduled = post = true;
    }
    if (post) {
      poster.post([this, alive, progress] {
        if (alive.lock()) show_progress(progress);
      });
    }
  };
}

void ScanPage::finish_run(const std::shared_ptr<Progress>& progress,
                          const std::shared_ptr<FrameBatch<ThreatInfo>>& rows,
                          const std::function<void(const ScanOutcome&)>& finish,
                          ScanOutcome outcome) {
  // Every threat was handed over before the engine returned: the rows that wait are shown
  // before the result, without holding the event loop for all of them at once.
  if (rows && rows->drain(kFinishDrain)) {
    ctx_.tk.after(1, [this, alive = page_.alive(), progress, rows, finish, outcome] {
      if (alive.lock()) finish_run(progress, rows, finish, outcome);
    });
    return;
  }
  {
    MutexLock lock(progress->mutex);
    outcome.scanned = progress->earlier + progress->current;
    outcome.known = progress->earlier + progress->total;
    outcome.path_count = progress->path_count;
    outcome.paths_begun = progress->paths_begun;
    outcome.last_path_done = progress->path_done;
    // The last counts, not a key path still being listed: the scan is over.
    progress->listing = false;
    progress->on_screen = !progress->reported;
  }
  // The last counts are on screen before the result, whatever updates were pending.
  show_progress(progress);
  current_.reset();
  if (current_rows_) current_rows_->close();
  current_rows_.reset();
  if (around_finish) {
    around_finish(outcome, [&finish, &outcome] { finish(outcome); });
  } else {
    finish(outcome);
  }
}

void ScanPage::run(Job job, ThreatCallback on_threat,
                   std::function<void(const ScanOutcome&)> finish, std::function<void()> reset) {
  auto progress = std::make_shared<Progress>();
  current_ = progress;
  // Threats reach the table a frame's worth at a time; a page without a list takes none.
  std::shared_ptr<FrameBatch<ThreatInfo>> rows;
  if (show_threats) {
    rows = FrameBatch<ThreatInfo>::make(
        ctx_.tk, [this](std::vector<ThreatInfo>& threats) { show_threats(threats); });
  }
  if (current_rows_) current_rows_->close();
  current_rows_ = rows;
  const tk::Poster poster = ctx_.poster;
  const std::weak_ptr<int> alive = page_.alive();
  const std::string failure_prefix = std::string(setup.name) + "失败: ";
  // Reports a failure the way the page shows it: the threats reported until then, the error
  // line, then the page back to idle.
  auto report_failure = [this, poster, alive, rows, failure_prefix,
                         reset](const std::string& what) {
    poster.post([this, alive, rows, line = failure_prefix + what] {
      if (!alive.lock()) return;
      if (rows) rows->flush();
      ctx_.log(line, "error");
    });
    poster.post([alive, reset] {
      if (alive.lock()) reset();
    });
  };
  const bool accel = ctx_.engine.gpu_accel();
  const std::string tag = accel ? kGpuTag : "";
  ThreatCallback threat_line = [this, on_threat, rows](const ThreatInfo& threat) {
    if (on_threat) on_threat(threat);
    if (rows) rows->push(threat);
    const std::string line = "发现威胁: " + threat_place(threat) + " - " + threat.threat_type;
    if (ctx_.log_path) {
      ctx_.log_path(line, "warning", shown_name(threat.path));
    } else {
      ctx_.log(line, "warning");
    }
  };
  // A file neither clean nor a threat: its own line, whole path and reason, for the user to
  // look at or scan again.
  NotFullyScannedCallback partial_line = [this](const NotFullyScanned& file) {
    const std::string line = "未完全扫描: " + shown_name(file.path) + "（" + file.reason + "）";
    if (ctx_.log_path) {
      ctx_.log_path(line, "warning", shown_name(file.path));
    } else {
      ctx_.log(line, "warning");
    }
  };

  // The last worker has posted its finish or failure (the page was idle again before this
  // start) and at most is still unwinding: it is waited for, not stopped.
  if (worker_.joinable()) worker_.join();
  ScanOptions options;
  options.accel = accel;
  scan_ = ctx_.engine.make_scan(
      std::move(options), ScanCallbacks{std::move(threat_line), progress_callback(progress, tag),
                                        path_callback(progress), std::move(partial_line)});

  auto body = [this, poster, alive, progress, rows, report_failure, job = std::move(job),
               scan = scan_, finish = std::move(finish)](std::stop_token token) {
    try {
      ScanOutcome outcome;
      {
        // The page's own stop (its destruction) stops the scan. Only while the job runs: once
        // the finish is posted, a new scan may already have begun.
        const std::stop_callback stop_scan(token, [&scan] { scan->request_stop(); });
        outcome.count = job(*scan).size();
        outcome.stopped = scan->stop_requested();
        outcome.unreadable = scan->unreadable_count();
        outcome.excluded = scan->excluded_count();
        outcome.not_fully_scanned = scan->not_fully_scanned_count();
      }
      // Nothing of the page is touched after this post: the finish may run while this thread is
      // still unwinding.
      poster.post([this, alive, progress, rows, finish, outcome] {
        if (alive.lock()) finish_run(progress, rows, finish, outcome);
      });
    } catch (const std::exception& e) {
      report_failure(e.what());
    } catch (...) {
      report_failure("未知错误");
    }
  };

  try {
    worker_ = std::jthread(std::move(body));
  } catch (const std::system_error& e) {
    // No thread could be started: the scan fails as a worker failure would, so that the page
    // does not stay in its scanning state for good.
    report_failure(e.what());
  }
}

}  // namespace ardyx
