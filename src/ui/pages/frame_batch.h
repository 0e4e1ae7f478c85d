// Items handed from any thread to a handler on the UI thread, in the order pushed, in batches:
// the first item after a quiet spell is posted at once, and those pushed meanwhile wait for the
// next frame of the display and are handled together. Thousands of items (a scan's threat rows,
// its log lines) then cost the event loop a few dozen runs, each with one insert and one redraw,
// rather than one post, one insert and one redraw each, which kept the finish of a scan with
// 2,000 threats waiting for seconds. A run hands over chunks until it has used its budget; what
// is left then follows as soon as the pending redraws and events have had their turn, so that a
// long backlog neither holds the event loop nor waits a frame per chunk.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "tk/interp.h"

namespace ardyx {

// How long items gather before they are handed over together: one frame.
inline constexpr int kFrameBatchMs = 16;
// How long one run may hand over chunks before it lets the event loop go on.
inline constexpr auto kFrameBatchBudget = std::chrono::milliseconds(4);
// The most items one call of the handler gets, so that a run ends close to its budget.
inline constexpr std::size_t kFrameBatchChunk = 64;

// Threading: push() from any thread; make(), flush(), close() and the handler on the UI thread.
// The posted runs and timers hold the batch weakly: once its owner lets it go, nothing more is
// handed over.
template <typename T>
class FrameBatch : public std::enable_shared_from_this<FrameBatch<T>> {
 public:
  using Handler = std::function<void(std::vector<T>& items)>;

  static std::shared_ptr<FrameBatch> make(tk::Interp& tk, Handler handler) {
    return std::shared_ptr<FrameBatch>(new FrameBatch(tk, std::move(handler)));
  }
  FrameBatch(const FrameBatch&) = delete;
  FrameBatch& operator=(const FrameBatch&) = delete;

  // Queues one item; posts a run when none is on its way. Nothing once closed.
  void push(T item) {
    bool post = false;
    {
      MutexLock lock(mutex_);
      if (closed_) return;
      pending_.push_back(std::move(item));
      if (!scheduled_) scheduled_ = post = true;
    }
    if (post) {
      poster_.post([weak = this->weak_from_this()] {
        if (auto self = weak.lock()) self->run();
      });
    }
  }

  // Hands everything that waits now to the handler, whatever the budget: before something the UI
  // thread shows itself that must come after these items.
  void flush() {
    while (hand_chunk(false)) {
    }
  }

  // Hands chunks over until `budget` is used or nothing waits; true while some is left. For an
  // end that must come after the last item and should not hold the event loop for a backlog.
  bool drain(std::chrono::steady_clock::duration budget = kFrameBatchBudget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (hand_chunk(false)) {
      if (std::chrono::steady_clock::now() >= deadline) return waiting();
    }
    return false;
  }

  // True while items wait to be handed over.
  bool waiting() {
    MutexLock lock(mutex_);
    return !closed_ && !pending_.empty();
  }

  // Drops what waits and hands nothing over any more.
  void close() {
    MutexLock lock(mutex_);
    closed_ = true;
    pending_.clear();
  }

 private:
  FrameBatch(tk::Interp& tk, Handler handler)
      : tk_(tk), poster_(tk.poster()), handler_(std::move(handler)) {}

  // Hands one chunk to the handler; false when nothing waited. With `quiet_ends`, finding nothing
  // lets the next push post again (in the same hold of the lock as the look, so that no push is
  // left waiting for a run that will not come).
  bool hand_chunk(bool quiet_ends) {
    std::vector<T> items;
    {
      MutexLock lock(mutex_);
      if (closed_) return false;
      const auto n = static_cast<std::ptrdiff_t>(std::min(pending_.size(), kFrameBatchChunk));
      items.assign(std::make_move_iterator(pending_.begin()),
                   std::make_move_iterator(pending_.begin() + n));
      pending_.erase(pending_.begin(), pending_.begin() + n);
      if (items.empty()) {
        if (quiet_ends) scheduled_ = false;
        return false;
      }
    }
    handler_(items);
    return true;
  }

  // A posted run or a follow-up: chunks until the budget is used, then a look again, a frame
  // later when everything was handed over, at once (after the pending redraws) when some is left.
  // A run that finds nothing at all ends the spell.
  void run() {
    const auto deadline = std::chrono::steady_clock::now() + kFrameBatchBudget;
    bool handed = false;
    for (;;) {
      if (!hand_chunk(!handed)) {
        if (handed) arm(kFrameBatchMs);
        return;
      }
      handed = true;
      if (std::chrono::steady_clock::now() >= deadline) {
        // A wait of 1 ms lets the idle work (the redraws) run before the rest.
        arm(waiting() ? 1 : kFrameBatchMs);
        return;
      }
    }
  }

  void arm(int ms) {
    tk_.after(ms, [weak = this->weak_from_this()] {
      if (auto self = weak.lock()) self->run();
    });
  }

  tk::Interp& tk_;
  const tk::Poster poster_;
  const Handler handler_;
  Mutex mutex_;
  std::deque<T> pending_ GUARDED_BY(mutex_);
  bool scheduled_ GUARDED_BY(mutex_) = false;  // a run is posted or its follow-up is armed
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace ardyx
