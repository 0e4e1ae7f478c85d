// A fixed set of worker threads that run one task function over the indices 0..count-1.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/thread.h"

namespace ardyx {

// Threading: constructed and joined by one owning thread; `task` runs on up to `threads` workers
// at once, each index exactly once, the indices taken in increasing order.
//
// The queue of tasks is a counter: a scan submits all its tasks at once, in list order, and one
// index into the caller's own list costs nothing per task, where a queued closure or future
// would cost an allocation for each of hundreds of thousands of files.
class IndexThreadPool {
 public:
  using Task = std::function<void(std::size_t index)>;

  // Starts min(threads, count) workers (at least one when count > 0). Throws std::system_error
  // only when not a single worker can be started; with fewer than asked for it goes on with
  // those it has.
  IndexThreadPool(std::size_t threads, std::size_t count, Task task);
  // Joins: no worker outlives the pool.
  ~IndexThreadPool();

  IndexThreadPool(const IndexThreadPool&) = delete;
  IndexThreadPool& operator=(const IndexThreadPool&) = delete;

  // Waits until every index has been run and every worker has ended. Idempotent.
  void join();

  std::size_t thread_count() const { return threads_.size(); }

 private:
  void _work();

  const Task task_;
  const std::size_t count_;
  std::atomic<std::size_t> next_{0};
  std::vector<platform::Thread> threads_;
};

}  // namespace ardyx
