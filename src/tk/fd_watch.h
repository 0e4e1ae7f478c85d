// A file descriptor watched by the event loop (POSIX only): the loop calls a function whenever
// the descriptor is ready for reading or, when asked for, for writing. What a library that keeps
// its own connection (a session bus) needs in order to be served from the UI thread without a
// thread of its own.
//
// Typical use, on the UI thread:
//
//   tk::FdWatch watch(fd, [&](bool readable, bool writable) { ... });
//   watch.set_writable(true);   // while the connection has output queued
#pragma once

#include <functional>
#include <memory>

namespace ardyx::tk {

// Threading: created, changed and destroyed on the UI thread, whose event loop calls `on_ready`.
// Not copyable, not movable (the loop holds its address). Destroying it stops the watch.
class FdWatch {
 public:
  using Ready = std::function<void(bool readable, bool writable)>;
  FdWatch(int fd, Ready on_ready);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  // Whether writability is watched too (readability always is).
  void set_writable(bool writable);

 private:
  static void dispatch(void* client_data, int mask);
  int fd_;
  Ready on_ready_;
  bool writable_ = false;
};

}  // namespace ardyx::tk
