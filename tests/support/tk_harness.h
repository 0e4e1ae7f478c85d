// What the window tests share: pumping the event loop, and a recorder that stands in for the
// toolkit's tk_messageBox, keeping each box's options and answering questions from a queue.
#pragma once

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
