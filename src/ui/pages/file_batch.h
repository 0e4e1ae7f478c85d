// Acting on many files without holding up the window: the moves and removals run one after
// another on a worker thread, the UI thread collects their results a few dozen times a second
// and, once every file is done, hands the whole list to the owner, which reports it in one
// summary.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tk/interp.h"

namespace ardyx {

// Threading: construction, run(), the callbacks and destruction on the UI thread; each task's
// `act` on the batch's worker, one task at a time, in order. A batch destroyed while it runs
// stops before its next file and waits for the one in hand.
class FileBatch {
 public:
  struct Task {
    std::string item;  // the table row the file stands in
    std::string name;  // the file as the summary names it
    // Does the work; false with the reason in `reason` on failure. Runs on the worker.
    std::function<bool(std::string* reason)> act;
  };
  struct Result {
    std::string item;
    std::string name;
    bool ok = false;
    std::string reason;
  };
  // Results that arrived since the last call, and how many of `total` are done.
  using Progress =
      std::function<void(const std::vector<Result>& fresh, std::size_t done, std::size_t total)>;
  using Done = std::function<void(const std::vector<Result>& all)>;

  explicit FileBatch(tk::Interp& tk);
  ~FileBatch();
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;

  bool busy() const { return busy_; }
  // Starts the tasks on the worker. False, with nothing done, while another batch runs or when
  // no thread can be started.
  bool run(std::vector<Task> tasks, Progress progress, Done done);

 private:
  struct State;
  void drain();

  tk::Interp& tk_;
  bool busy_ = false;
  std::shared_ptr<State> state_;
  std::vector<Result> all_;
  std::size_t total_ = 0;
  Progress progress_;
  Done done_;
  std::optional<tk::TimerId> timer_;
  std::jthread worker_;  // last: it ends before anything it uses goes
};

}  // namespace ardyx
