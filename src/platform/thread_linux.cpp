#include "platform/thread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <system_error>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"

namespace ardyx::platform {

namespace {

// The size the C library gives a thread by default on Linux: the scan's code needs far less,
// and only the pages a thread touches take memory.
constexpr std::size_t kStackSize = 8 * 1024 * 1024;

// Stacks of joined threads, kept mapped for the next thread. There are never more of them than
// threads ran at once, and the pages each thread touched stay with the stack, so a thread that
// takes one also takes no page faults for them.
//
// Threading: any thread; the list is guarded by its mutex. Never destroyed, so that a thread
// joined while the process ends still finds it.
class StackCache {
 public:
  static StackCache& get() {
    static StackCache* const cache = new StackCache;
    return *cache;
  }

  // The lowest usable address of a stack of kStackSize bytes, below which a guard page lies;
  // null when no memory is left for one.
  void* take() {
    {
      MutexLock lock(mutex_);
      if (!free_.empty()) {
        void* stack = free_.back();
        free_.pop_back();
        return stack;
      }
    }
    return map_stack();
  }

  // Maps stacks until `count` are free.
  void prepare(std::size_t count) noexcept {
    MutexLock lock(mutex_);
    try {
      free_.reserve(count);
    } catch (...) {
      return;
    }
    while (free_.size() < count) {
      void* stack = map_stack();
      if (stack == nullptr) return;
      free_.push_back(stack);
    }
  }

  void give(void* stack) noexcept {
    MutexLock lock(mutex_);
    try {
      free_.push_back(stack);
    } catch (...) {
      // Out of memory for the list: the stack is given back to the system instead.
      const std::size_t guard = guard_size();
      ::munmap(static_cast<char*>(stack) - guard, kStackSize + guard);
    }
  }

 private:
  static void* map_stack() noexcept {
    const std::size_t guard = guard_size();
    void* base = ::mmap(nullptr, kStackSize + guard, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    // An overflow runs into the guard page and faults, as below the C library's own stacks.
    if (::mprotect(base, guard, PROT_NONE) != 0) {
      ::munmap(base, kStackSize + guard);
      return nullptr;
    }
    return static_cast<char*>(base) + guard;
  }

  static std::size_t guard_size() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
  }

  Mutex mutex_;
  std::vector<void*> free_ GUARDED_BY(mutex_);
};

}  // namespace

struct Thread::State {
  pthread_t id{};
  void* stack = nullptr;
  std::function<void()> body;
};

namespace {

void* run_body(void* state) {
  static_cast<Thread::State*>(state)->body();
  return nullptr;
}

}  // namespace

void Thread::prepare(std::size_t count) noexcept { StackCache::get().prepare(count); }

Thread::Thread() noexcept = default;

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
  state_->body = std::move(body);
  state_->stack = StackCache::get().take();
  if (state_->stack == nullptr) {
    state_.reset();
    throw std::system_error(ENOMEM, std::generic_category(), "thread stack");
  }
  pthread_attr_t attr;
  int rc = ::pthread_attr_init(&attr);
  if (rc == 0) {
    rc = ::pthread_attr_setstack(&attr, state_->stack, kStackSize);
    if (rc == 0) rc = ::pthread_create(&state_->id, &attr, run_body, state_.get());
    ::pthread_attr_destroy(&attr);
  }
  if (rc != 0) {
    StackCache::get().give(state_->stack);
    state_.reset();
    throw std::system_error(rc, std::generic_category(), "pthread_create");
  }
}

Thread::~Thread() { join(); }

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Thread::join() noexcept {
  if (!state_) return;
  ::pthread_join(state_->id, nullptr);
  // Once joined, the thread and the C library are done with its stack.
  StackCache::get().give(state_->stack);
  state_.reset();
}

}  // namespace ardyx::platform
