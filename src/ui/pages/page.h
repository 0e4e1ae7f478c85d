// What every page is built from, and the frame every page lives in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/scan_engine.h"
#include "quarantine/quarantine_store.h"
#include "tk/interp.h"
#include "ui/theme.h"

namespace ardyx {

class TrustedList;

// Writes one activity log entry (message, level); any thread.
using LogFunction = std::function<void(const std::string& msg, const std::string& level)>;
// The same for an entry about one file, which the log keeps and shows with the file's whole path.
using PathLogFunction =
    std::function<void(const std::string& msg, const std::string& level, const std::string& path)>;

// An "ok" message box with `icon` ("info", "warning", "error"), `title` and `text`.
void show_message(tk::Interp& tk, const char* icon, const char* title, const std::string& text);

// While one lives, show_message shows nothing: a scan that the program started by itself and
// that ends while the window is hidden tells its result in a notification, not in a box that
// nobody is there to close. UI thread only.
class QuietMessages {
 public:
  QuietMessages();
  ~QuietMessages();
  QuietMessages(const QuietMessages&) = delete;
  QuietMessages& operator=(const QuietMessages&) = delete;
};

// Gives the table `tree` the vertical scrollbar `scrollbar` and packs both into their parent,
// the scrollbar first: the packer serves slaves in order, and a table whose columns ask for more
// than the window's width would otherwise leave it no room.
void pack_with_scrollbar(tk::Interp& tk, const std::string& tree, const std::string& scrollbar);

// The small context a page is built from. Everything it refers to outlives the pages.
struct PageContext {
  tk::Interp& tk;
  const Palette& colors;
  ScanEngine& engine;
  const QuarantineStore& quarantine;
  LogFunction log;
  tk::Poster poster;
  std::string content;            // the frame that holds every page frame
  PathLogFunction log_path = {};  // empty: entries go through `log` without their path
  // The files the user trusts; the threat tables offer "信任此文件" where there is one.
  TrustedList* trusted = nullptr;
};

// A page's frame (`content`.<key>, background `bg`, left unplaced for the window to show) with a
// vertical scroll area: the page's widgets go into `body`, which is as wide as the page and as
// tall as the page or its content, whichever is taller. A scrollbar appears only while the
// content is taller than the page. Also keeps the page's Tcl callbacks alive.
//
// Threading: UI thread only. Closures posted by other threads hold `alive()` weakly.
class PageFrame {
 public:
  PageFrame(PageContext& ctx, std::string_view key);
  ~PageFrame();
  PageFrame(const PageFrame&) = delete;
  PageFrame& operator=(const PageFrame&) = delete;

  const std::string key;
  const std::string frame;  // what the window packs and hides
  const std::string body;   // the parent of the page's widgets

  // Registers `fn` as a Tcl command living as long as this page; returns its name.
  template <typename F>
  std::string callback(F&& fn) {
    commands_.push_back(ctx_.tk.command(std::forward<F>(fn)));
    return commands_.back().name();
  }
  // Binds `event` of `widget` to `fn`, called without arguments.
  template <typename F>
  void bind(const std::string& widget, std::string_view event, F&& fn) {
    ctx_.tk.call({"bind", widget, event, callback(std::forward<F>(fn))});
  }

  // The title label `body`.title (32 bold) at the left edge.
  void title(const std::string& text);
  // The subtitle label `body`.subtitle (12, dimmed) with `above` and `below` pixels of space
  // (at 100 %, through px()).
  void subtitle(const std::string& text, int above, int below);
  // Fits the scroll area to the content again once the pending layout has been done; call after
  // packing or unpacking widgets of the body.
  void relayout();

  // Scrolls the page by `units` (negative: up) while it is taller than the window.
  void scroll(int units);
  // Scrolls the page, while it is taller than the window, just far enough for `widget` (inside
  // the body) to be whole in view, or its top where it is taller than the window.
  void see(const std::string& widget);

  std::weak_ptr<int> alive() const { return alive_; }

 private:
  void fit();

  PageContext& ctx_;
  const std::string view_;
  const std::string scrollbar_;
  std::vector<tk::Command> commands_;
  std::string fit_command_;       // bound to the view's <Configure>
  std::string idle_fit_command_;  // what relayout() schedules
  std::string pending_fit_;       // the `after idle` id of a fit not yet run
  bool scrollbar_shown_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ardyx
