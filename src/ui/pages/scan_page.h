// The part that the quick, custom and full scan pages share, with their differences as data:
// title and subtitle, the acceleration card and tag, the progress panel with its stop button,
// the coalesced progress updates, the threat rows handed over in batches, the threat log line
// and the scan worker.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/scan.h"
#include "engine/scan_engine.h"
#include "engine/threat_info.h"
#include "tk/interp.h"
#include "ui/pages/frame_batch.h"
#include "ui/pages/page.h"

namespace ardyx {

// The last component of a path: the text after its last backslash or slash.
std::string file_name_of(const std::string& path);

// The whole part of current / total * 100 (division first, in double precision); 0 when
// `total` is 0.
int progress_percent(std::size_t current, std::size_t total);

// A path or name as the pages show and log it: unchanged when it is UTF-8, else with each
// stray byte as \xNN (the table's form), so that one name reads the same everywhere.
std::string shown_name(const std::string& bytes);

// Where a threat is, as the pages log and list it: the file's name, and for a threat inside a
// container the member after it ("a.zip » dir/inner.exe").
std::string threat_place(const ThreatInfo& threat);

// What sets one scan page apart from the others.
struct ScanPageSetup {
  const char* key;  // the page registry's key
  const char* title;
  const char* subtitle;
  int subtitle_below;           // space under the subtitle (at 100 %, scaled by px())
  const char* gpu_description;  // the acceleration card's description
  int gpu_space_below;          // space under the acceleration card (at 100 %)
  bool gpu_inner_row;           // the card's button and description sit in a row frame
  const char* scanning_text;    // the progress text before the first report, without the tag
  const char* name;             // the scan's name in its log lines: "快速扫描"
};

// How a scan ended, as its finish handler is told.
struct ScanOutcome {
  std::size_t count = 0;  // threats the engine returned
  bool stopped = false;   // a stop was requested before the engine returned
  // Files scanned and files enumerated, summed over every parallel scan of the run (a quick or
  // full scan runs one per key path or drive, each counting from 1 again).
  std::size_t scanned = 0;
  std::size_t known = 0;
  // Files and folders the scan passed over because they could not be read or listed (denied,
  // gone, a status that failed).
  std::size_t unreadable = 0;
  // Files and folders the user's exclusions left out (a folder once, whatever it holds).
  std::size_t excluded = 0;
  // Files that could not be judged in full (a container over a budget, damaged or encrypted):
  // neither clean nor threats.
  std::size_t not_fully_scanned = 0;
  // A quick scan's key paths as the engine reported them: how many there were, the ones it
  // began, in order, and whether the last one begun was scanned to its end (every file it
  // enumerated judged). All empty where the scan reports no key paths.
  std::size_t path_count = 0;
  std::vector<std::string> paths_begun = {};
  bool last_path_done = false;
};

// "，{n} 个文件无法读取" where files could not be read, else nothing: a scan that could not look at
// every file never reports a plain "clean".
std::string unreadable_text(const ScanOutcome& outcome);

// "，未完全扫描 {n} 个" where files could not be judged in full, else nothing: like a file that
// could not be read, such a file keeps a scan from reporting a plain "clean".
std::string not_fully_scanned_text(const ScanOutcome& outcome);

// "，已排除 {n} 项" where the exclusions left files or folders out, else nothing.
std::string excluded_text(const ScanOutcome& outcome);

// "扫描已停止: 已扫描 {scanned}/{known} 个文件".
std::string stopped_text(const ScanOutcome& outcome);

// Threading: construction, destruction and every operation run on the UI thread; the worker runs
// the job on a thread the page owns and the scan's pool threads run the progress callback.
// Neither touches a widget: they post closures that hold the page weakly and carry copies. A page
// destroyed while its scan runs asks its scan to stop and waits for the worker to end, so no
// thread outlives what it uses. The program's exit ends the process without destroying the pages
// and so never waits for a scan.
class ScanPage {
 public:
  // What the worker runs on the page's scan: one of its run operations.
  using Job = std::function<std::vector<ThreatInfo>(Scan&)>;
  using ProgressObserver = std::function<void(std::size_t current, std::size_t total)>;

  // Builds the page's title, subtitle and acceleration card in `page`. `scanning` is the one
  // flag of all scan pages; `observer`, when set, is called at the end of every progress call on
  // the pool thread (a test seam).
  ScanPage(PageContext& ctx, PageFrame& page, const ScanPageSetup& setup, bool& scanning,
           const ProgressObserver& observer);
  ScanPage(const ScanPage&) = delete;
  ScanPage& operator=(const ScanPage&) = delete;
  // Stops a running scan and waits for its worker (see cancel()).
  ~ScanPage();

  // Builds the hidden progress panel at the current end of the page.
  void create_progress_panel();

  // True while any scan page's scan runs.
  bool busy() const { return scanning_; }
  // Begins a scan: sets the flag, clears the engine's stop request, copies the acceleration
  // check box into the engine and shows the progress panel with its starting text (just before
  // `before` when given, else at the end of the page). Returns the acceleration tag.
  std::string begin(const std::string& before = {});
  // Makes the run's Scan (on the engine's detector, caches and stop request, with the
  // acceleration option begin() copied) and starts the worker on it. `on_threat` runs on the
  // worker for every threat, before its log line; the threats also go to show_threats, when set;
  // the key paths of a quick scan are shown as it reaches them. `finish` and `reset` run on the
  // UI thread: `finish` after the scan returned and the last threats were shown, `reset` after
  // the worker failed (the threats reported until then and its error line first).
  void run(Job job, ThreatCallback on_threat, std::function<void(const ScanOutcome&)> finish,
           std::function<void()> reset);
  // Back to idle: clears the flag and hides the progress panel.
  void end();
  // The stop buttons' command: asks the page's scan to stop while it runs.
  void stop();
  // Asks a running worker's scan to stop and waits until the worker has ended. For an owner
  // whose threat handler uses its own members: call it before they are destroyed.
  void cancel();
  // The current or last run's scan; none before the first run.
  const Scan* current_scan() const { return scan_.get(); }

  ScanPageSetup setup;
  tk::Var gpu_var;
  std::string progress_frame;
  std::string progress_bar;
  std::string progress_label;
  // Which key path of how many a quick scan is on ("路径 2/6: /tmp"), beside the counts, which
  // are those of that key path; placed once the first key path is reported.
  std::string path_label;
  std::string stop_btn;
  tk::Var progress_value;  // bound to progress_bar
  tk::Var progress_text;   // bound to progress_label
  // The page's start control, which takes the keyboard focus from the stop button when the panel
  // hides; set by the page.
  std::string start_control;
  // Where a page that lists its threats while the scan runs shows them (its table's add_all), on
  // the UI thread: every threat once, in the order reported, in batches. The first threat is
  // posted at once; those reported meanwhile wait for the next frame and are shown together,
  // so that thousands of threats cost the event loop a few dozen runs, not one post each.
  std::function<void(const std::vector<ThreatInfo>&)> show_threats;
  // When set, each run's finish goes through it: it is given the outcome and the finish, which
  // it calls (the window tells a scheduled scan's result through it). UI thread.
  std::function<void(const ScanOutcome&, const std::function<void()>& finish)> around_finish;
  // Told whenever the page's scan has ended, finished or failed, once the page is idle (UI
  // thread).
  std::function<void()> on_end;

 private:
  struct Progress;
  void create_gpu_card();
  ProgressCallback progress_callback(std::shared_ptr<Progress> progress, std::string tag);
  PathCallback path_callback(std::shared_ptr<Progress> progress);
  // Shows the latest counts of `progress` if it is still this page's current scan, then looks
  // again a little later while reports keep coming.
  void show_progress(const std::shared_ptr<Progress>& progress);
  // The end of a run once the engine has returned: the threats still on their way are shown
  // first, a few milliseconds' worth at a time with the event loop going on between, then the
  // last counts and `finish`.
  void finish_run(const std::shared_ptr<Progress>& progress,
                  const std::shared_ptr<FrameBatch<ThreatInfo>>& rows,
                  const std::function<void(const ScanOutcome&)>& finish, ScanOutcome outcome);

  PageContext& ctx_;
  PageFrame& page_;
  bool& scanning_;
  const ProgressObserver& observer_;
  std::shared_ptr<Progress> current_;  // the running scan's counts; UI thread only
  // The running scan's threats on their way to show_threats; closed when the scan ends. UI
  // thread only (the worker holds its own reference).
  std::shared_ptr<FrameBatch<ThreatInfo>> current_rows_;
  // The current or last run, shared with its worker; replaced (UI thread) only once the last
  // worker has ended.
  std::shared_ptr<Scan> scan_;
  // The current or last scan's worker. Last, so that it ends before anything it uses goes.
  std::jthread worker_;
};

}  // namespace ardyx
