// The machine-wide single-instance name: a name that one process at a time can hold and that the
// operating system drops when the holder ends, however it ends.
//
// Threading: an InstanceLock is a plain owned resource; claim may be called from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace ardyx::platform {

class InstanceLock {
 public:
  enum class State {
    kClaimed,  // this object holds the name
    kHeld,     // another process holds it
    kFailed,   // the name could not be tried at all
  };

  // Tries to take `name`. Never throws; the result tells what happened.
  static InstanceLock claim(std::string_view name);

  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Gives the name up when it is held here.
  ~InstanceLock();

  State state() const { return state_; }
  bool claimed() const { return state_ == State::kClaimed; }

 private:
  // `handle` is the system's handle of the claim (a descriptor, or a HANDLE's value); -1 for none.
  InstanceLock(State state, std::intptr_t handle) : state_(state), handle_(handle) {}

  State state_ = State::kFailed;
  std::intptr_t handle_ = -1;
};

}  // namespace ardyx::platform
