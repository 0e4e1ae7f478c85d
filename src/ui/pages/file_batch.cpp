/*
 * Runs a list of tasks on one worker thread and reports their results on the UI thread. The worker
 * appends each result to a locked State, and a repeating Tk timer drains it, so the callbacks run
 * outside the lock and never on the worker. One batch runs at a time.
 */
#include "ui/pages/file_batch.h"

#include <exception>
#include <stop_token>
#include <system_error>
#include <utility>

#include "base/thread_annotations.h"

namespace ardyx {

namespace {

// How often the UI thread collects the worker's results, in milliseconds.
constexpr int kDrainInterval = 40;

}  // namespace

struct FileBatch::State {
  Mutex mutex;
  std::vector<Result> pending GUARDED_BY(mutex);
  std::size_t done GUARDED_BY(mutex) = 0;
  bool finished GUARDED_BY(mutex) = false;
};

FileBatch::FileBatch(tk::Interp& tk) : tk_(tk) {}

FileBatch::~FileBatch() {
  // The timer's callback captures this, so it must not outlive the object.
  if (timer_) tk_.cancel_after(*timer_);
  if (worker_.joinable()) {
    // A stop is noticed only between tasks; the join waits for the one under way.
    worker_.request_stop();
    worker_.join();
  }
}

bool FileBatch::run(std::vector<Task> tasks, Progress progress, Done done) {
  if (busy_) return false;
  if (worker_.joinable()) worker_.join();  // the last batch's worker has finished
  auto state = std::make_shared<State>();
  total_ = tasks.size();
  all_.clear();
  try {
    worker_ = std::jthread([state, tasks = std::move(tasks)](std::stop_token token) {
      for (const Task& task : tasks) {
        if (token.stop_requested()) break;
        Result result{task.item, task.name, false, {}};
        try {
          // A task that throws a standard exception becomes a failed result, and the batch goes
          // on.
          result.ok = task.act(&result.reason);
        } catch (const std::exception& e) {
          result.ok = false;
          result.reason = e.what();
        }
        const MutexLock lock(state->mutex);
        state->pending.push_back(std::move(result));
        ++state->done;
      }
      const MutexLock lock(state->mutex);
      // Set after the last push, so a drain that sees finished has also taken every result.
      state->finished = true;
    });
  } catch (const std::system_error&) {
    return false;
  }
  state_ = std::move(state);
  progress_ = std::move(progress);
  done_ = std::move(done);
  busy_ = true;
  timer_ = tk_.after(kDrainInterval, [this] { drain(); });
  return true;
}

void FileBatch::drain() {
  timer_.reset();
  std::vector<Result> fresh;
  std::size_t done = 0;
  bool finished = false;
  {
    const MutexLock lock(state_->mutex);
    fresh.swap(state_->pending);
    done = state_->done;
    finished = state_->finished;
  }
  all_.insert(all_.end(), fresh.begin(), fresh.end());
  // Called at every tick, even when fresh is empty.
  if (progress_) progress_(fresh, done, total_);
  if (!finished) {
    timer_ = tk_.after(kDrainInterval, [this] { drain(); });
    return;
  }
  worker_.join();
  busy_ = false;
  // Callback and results are moved to locals and busy_ is already false, so the callback may start
  // another run() without overwriting what it is using.
  Done done_now = std::move(done_);
  std::vector<Result> all = std::move(all_);
  all_.clear();
  progress_ = nullptr;
  if (done_now) done_now(all);
}

}  // namespace ardyx
