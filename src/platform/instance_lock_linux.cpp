#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "platform/instance_lock.h"

namespace ardyx::platform {

// One user's instance must neither find nor end another user's: on a shared machine a start by
// root would otherwise kill every other user's program.
std::string InstanceLock::system_name(std::string_view name) {
  return std::string(name) + ".uid" + std::to_string(::getuid());
}

// The name is an abstract UNIX socket address: it lives in the kernel only, needs no file, is
// seen by every user of the machine (of its network namespace), which is why it carries the
// user id, and disappears with the last descriptor of the bound socket, that is when the holder
// ends. The socket is close-on-exec so that no tool we start inherits the claim.
InstanceLock InstanceLock::claim(std::string_view requested) {
  const std::string name = requested.empty() ? std::string() : system_name(requested);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Byte 0 stays zero (abstract namespace); the name follows without a terminator.
  if (name.empty()) return InstanceLock(Error(ErrorCode::kBadName));
  if (name.size() > sizeof(addr.sun_path) - 1) return InstanceLock(Error(ErrorCode::kNameTooLong));
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return InstanceLock(Error::from_errno(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return {State::kClaimed, fd};
  int err = errno;
  ::close(fd);
  if (err == EADDRINUSE) return {State::kHeld, -1};
  return InstanceLock(Error::from_errno(err));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(std::exchange(other.state_, State::kFailed)),
      handle_(std::exchange(other.handle_, -1)),
      error_(std::move(other.error_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    state_ = std::exchange(other.state_, State::kFailed);
    handle_ = std::exchange(other.handle_, -1);
    error_ = std::move(other.error_);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (handle_ >= 0) ::close(handle_);
}

}  // namespace ardyx::platform
