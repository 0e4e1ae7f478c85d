// What the window tests share: pumping the event loop, a recorder that stands in for the
// toolkit's tk_messageBox, keeping each box's options and answering questions from a queue, and
// a look at a posted popup menu.
#pragma once

#if defined(_WIN32)
#include "support/windows_lean.h"
#endif

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tk/interp.h"

namespace ardyx::testing {

using namespace std::chrono_literals;

// Pumps the event loop until `done` holds; false after `timeout`.
inline bool pump_until(tk::Interp& tk, const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = 60s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    tk.update();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Pumps the event loop for `span`.
inline void pump_for(tk::Interp& tk, std::chrono::milliseconds span) {
  pump_until(
      tk, [] { return false; }, span);
}

// Runs `action` and says whether it posted the popup menu `menu`, which is closed again. On X11 a
// posted menu is a mapped window. On Windows posting runs the system's modal menu loop, which
// returns only when the menu closes: a watcher thread sees the loop start and cancels it.
inline bool posts_menu(tk::Interp& tk, const std::string& menu,
                       const std::function<void()>& action) {
#if defined(_WIN32)
  const DWORD ui_thread = ::GetCurrentThreadId();
  std::atomic<bool> done{false};
  std::atomic<bool> shown{false};
  std::thread watcher([&] {
    while (!done) {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      if (::GetGUIThreadInfo(ui_thread, &info) &&
          (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE)) != 0) {
        shown = true;
        ::PostMessageW(info.hwndMenuOwner, WM_CANCELMODE, 0, 0);
        std::this_thread::sleep_for(50ms);
        continue;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  action();
  tk.update();
  done = true;
  watcher.join();
  (void)menu;
  return shown;
#else
  action();
  tk.update();
  const bool shown = tk.call_bool({"winfo", "ismapped", menu});
  if (shown) tk.call({menu, "unpost"});
  return shown;
#endif
}

// One recorded message box.
struct Box {
  std::map<std::string, std::string> options;
  std::size_t log_entries = 0;  // what `log_size` said when the box opened
  std::string option(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
  std::string title() const { return option("-title"); }
  std::string message() const { return option("-message"); }
  std::string icon() const { return option("-icon"); }
};

// Installs itself as tk_messageBox in `tk` for its lifetime. A yes/no question takes the next
// of `answers` ("yes" when none is left); any other box answers "ok".
class MessageBoxes {
 public:
  explicit MessageBoxes(tk::Interp& tk, std::function<std::size_t()> log_size = {})
      : log_size_(std::move(log_size)) {
    command_ = tk.command([this](const tk::Args& args) -> std::string {
      Box box;
      for (std::size_t i = 0; i + 1 < args.size(); i += 2) box.options[args[i]] = args[i + 1];
      if (log_size_) box.log_entries = log_size_();
      boxes.push_back(box);
      if (box.option("-type") != "yesno") return "ok";
      if (answers.empty()) return "yes";
      std::string answer = answers.front();
      answers.pop_front();
      return answer;
    });
    tk.call({"interp", "alias", "", "tk_messageBox", "", command_.name()});
  }
  MessageBoxes(const MessageBoxes&) = delete;
  MessageBoxes& operator=(const MessageBoxes&) = delete;

  // The boxes shown since the last call.
  std::vector<Box> take() {
    std::vector<Box> out;
    out.swap(boxes);
    return out;
  }

  std::vector<Box> boxes;
  std::deque<std::string> answers;

 private:
  std::function<std::size_t()> log_size_;
  tk::Command command_;
};

}  // namespace ardyx::testing
