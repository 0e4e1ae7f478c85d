#include <utility>

#include "platform/instance_lock.h"
#include "platform/win32_text.h"

namespace ardyx::platform {

// Kernel object names carry their own scope (a Global or Local prefix): used as given.
std::string InstanceLock::system_name(std::string_view name) { return std::string(name); }

// The name is a named kernel mutex. Whoever creates it first holds the name; a later
// CreateMutexW opens the same object and reports ERROR_ALREADY_EXISTS. The system closes the
// handle, and the mutex goes with the last one, when the holder ends however it ends. The
// handle is not inheritable, so no tool we start keeps the claim alive.
InstanceLock InstanceLock::claim(std::string_view name) {
  if (name.empty()) return InstanceLock(Error(ErrorCode::kBadName));
  std::wstring wide = win32::widen(system_name(name));
  // Kernel object names stop at MAX_PATH characters; a longer one cannot be tried at all.
  if (wide.size() >= MAX_PATH) return InstanceLock(Error(ErrorCode::kNameTooLong));
  if (wide.find(L'\0') != std::wstring::npos) return InstanceLock(Error(ErrorCode::kBadName));
  HANDLE h = ::CreateMutexW(nullptr, FALSE, wide.c_str());
  DWORD err = ::GetLastError();
  if (h == nullptr) {
    // A name that exists as another kind of object, or one we may not open, is held by
    // someone else all the same.
    if (err == ERROR_ACCESS_DENIED) return {State::kHeld, -1};
    return InstanceLock(Error::from_win32(err));
  }
  if (err == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(h);
    return {State::kHeld, -1};
  }
  return {State::kClaimed, reinterpret_cast<std::intptr_t>(h)};
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(std::exchange(other.state_, State::kFailed)),
      handle_(std::exchange(other.handle_, -1)),
      error_(std::move(other.error_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    state_ = std::exchange(other.state_, State::kFailed);
    handle_ = std::exchange(other.handle_, -1);
    error_ = std::move(other.error_);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace ardyx::platform
