/*
 * Runs the body on a std::thread inside a heap State that lasts until join(), which destruction
 * and move assignment also call.
 */
#include <thread>
#include <utility>

#include "platform/thread.h"

namespace ardyx::platform {

struct Thread::State {
  std::thread thread;
};

void Thread::prepare(std::size_t) noexcept {}

Thread::Thread() noexcept = default;

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
  state_->thread = std::thread(std::move(body));
}

Thread::~Thread() { join(); }

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Replacing a State whose thread is still joinable would call std::terminate.
    join();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Thread::join() noexcept {
  // Empty after a move or an earlier join.
  if (!state_) return;
  if (state_->thread.joinable()) state_->thread.join();
  state_.reset();
}

}  // namespace ardyx::platform
