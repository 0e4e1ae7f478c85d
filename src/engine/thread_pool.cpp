#include "engine/thread_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace ardyx {

IndexThreadPool::IndexThreadPool(std::size_t threads, std::size_t count, Task task)
    : task_(std::move(task)), count_(count) {
  const std::size_t wanted = std::min(std::max<std::size_t>(threads, 1), count);
  threads_.reserve(wanted);
  platform::Thread::prepare(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      threads_.emplace_back([this] { _work(); });
    } catch (const std::system_error&) {
      // The system refuses more threads: the ones already running share the whole range.
      if (threads_.empty()) throw;
      break;
    }
  }
}

IndexThreadPool::~IndexThreadPool() { join(); }

void IndexThreadPool::join() {
  for (platform::Thread& t : threads_) t.join();
}

void IndexThreadPool::_work() {
  for (;;) {
    const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
    if (index >= count_) return;
    try {
      task_(index);
    } catch (...) {
      // A task reports its own failures; one that escapes anyway must not end the process.
    }
  }
}

}  // namespace ardyx
