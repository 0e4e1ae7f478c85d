// The single-instance name: a name that one process at a time can hold and that the operating
// system drops when the holder ends, however it ends. Where the system's names are per user
// (Linux: the user id is part of the name the kernel sees), processes of different users never
// meet on it; a Windows "Global\" name is machine-wide.
//
// Threading: an InstanceLock is a plain owned resource; claim may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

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
  // The name the system sees for `name`: on Linux `name` + ".uid" + the real user id.
  static std::string system_name(std::string_view name);

  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Gives the name up when it is held here.
  ~InstanceLock();

  State state() const { return state_; }
  bool claimed() const { return state_ == State::kClaimed; }
  // Why the name could not be tried (kFailed); no failure otherwise.
  const Error& error() const { return error_; }

 private:
  // `handle` is the system's handle of the claim (a descriptor, or a HANDLE's value); -1 for none.
  InstanceLock(State state, std::intptr_t handle) : state_(state), handle_(handle) {}
  explicit InstanceLock(Error why) : error_(std::move(why)) {}

  State state_ = State::kFailed;
  std::intptr_t handle_ = -1;
  Error error_;
};

}  // namespace ardyx::platform
