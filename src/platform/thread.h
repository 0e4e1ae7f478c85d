// A joinable thread for work that the program starts and ends many times over: a walk's and a
// scan pool's threads.
//
// On Linux the C library hands a thread's stack back to the system when the thread ends
// (MADV_DONTNEED), and in a process with other threads running that makes the system stop every
// processor they run on to flush its address translations. The fifteen walk threads that end
// before a scan's pool starts, and the pool's workers that end one by one while others still
// work, each did that. These threads run on stacks of the program's own instead, which a thread
// that ended leaves to the next one, so ending one changes no mapping at all. Elsewhere (the
// Windows build) this is a plain standard thread.
//
// Threading: constructed, joined and destroyed by one owning thread, like std::thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace ardyx::platform {

class Thread {
 public:
  Thread() noexcept;
  // Starts `body` on a new thread. Throws std::system_error when the system refuses a thread
  // (or the memory for its stack).
  explicit Thread(std::function<void()> body);
  // Joins a thread that was not joined yet, rather than ending the process as std::thread would.
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Makes stacks for `count` threads ready ahead, so that starting them later changes no
  // mapping: a thread started while others run would otherwise map its stack then, which waits
  // for, and then holds up, every running thread's page faults (a convoy of milliseconds behind
  // each start). Does nothing where stacks are not the program's own. Best effort: without
  // memory for them, threads map their stacks as they start.
  static void prepare(std::size_t count) noexcept;

  bool joinable() const noexcept { return state_ != nullptr; }
  // Waits for the thread to end. Does nothing when it was joined already or never started.
  void join() noexcept;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ardyx::platform
