/*
 * Hands a list of paths from one process of a user to another over an abstract Unix socket. The
 * sender encodes the list, connects, checks the user id behind the listening socket, writes the
 * message and waits for a one-byte answer. The receiving side takes one connection per call,
 * checks the caller in the same way, gathers bytes until decode_paths finds the message whole, and
 * answers before it returns the paths. Both sides must build the address with handover_address, or
 * they would not meet.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "platform/instance_lock.h"
#include "platform/path_handover.h"

namespace ardyx::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kTaken = 'K';

// The abstract address beside the instance name: the same user id in it, so that each user's
// instances meet only among themselves (a squatter of another user is told apart by its
// credentials all the same).
bool handover_address(std::string_view name, sockaddr_un& addr, socklen_t& len) {
  if (name.empty()) return false;
  const std::string full = InstanceLock::system_name(name) + ".paths";
  addr = {};
  addr.sun_family = AF_UNIX;
  // The first byte of sun_path stays zero, which puts the name in Linux's abstract namespace: no
  // file is made, and the name goes away with the socket that holds it. The text may therefore
  // fill all bytes but one.
  if (full.size() > sizeof(addr.sun_path) - 1) return false;
  std::memcpy(addr.sun_path + 1, full.data(), full.size());
  // Every byte within the length belongs to an abstract name, zeros too, so the length must stop
  // right after the text: a text of 20 characters gives the offset of sun_path plus 21.
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + full.size());
  return true;
}

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// The user id of the process at the other end of the connected socket `fd`.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    return std::nullopt;
  }
  return cred.uid;
}

// Milliseconds left until `deadline`, at least 0.
int left_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A negative time-out would make poll wait without end. A deadline that passed 5 ms ago
  // therefore gives 0, not -5, and poll only looks at the present state.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` is ready for `events` or `deadline` passes; false on time-out or failure.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{.fd = fd, .events = events, .revents = 0};
    // The time left is worked out anew on each turn, so a signal that interrupts poll does not
    // lengthen the wait. A hang-up or error on the socket also counts as ready; the caller's next
    // send or recv then reports it.
    const int n = ::poll(&p, 1, left_ms(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Closes its descriptor on every way out of a scope. Copying is off because two owners would close
// the same number twice, the second time perhaps hitting a descriptor opened since.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace

HandoverResult send_paths(std::string_view name, const std::vector<std::string>& paths,
                          std::chrono::milliseconds timeout, std::string* error) {
  // `error` may be null, and it is left untouched when the paths are delivered.
  const auto fail = [error](HandoverResult r, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return r;
  };
  const std::optional<std::string> message = encode_paths(paths);
  if (!message) return fail(HandoverResult::kFailed, "too many or unusable paths");
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!handover_address(name, addr, len)) return fail(HandoverResult::kFailed, "name unusable");
  const Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.fd < 0) return fail(HandoverResult::kFailed, errno_text("socket", errno));
  // One deadline covers connecting, sending and waiting for the answer together.
  const auto deadline = Clock::now() + timeout;
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    const int err = errno;
    // An abstract name that no socket listens on gives ECONNREFUSED. It has a result of its own,
    // so that an absent listener can be told from a failed handover.
    if (err == ECONNREFUSED || err == ENOENT) {
      return fail(HandoverResult::kNoListener, errno_text("connect", err));
    }
    // A full backlog: the listener is there, busy with another caller.
    if (err != EAGAIN && err != EINPROGRESS) {
      return fail(HandoverResult::kFailed, errno_text("connect", err));
    }
    if (!wait_ready(sock.fd, POLLOUT, deadline)) {
      return fail(HandoverResult::kFailed, "connect: timed out");
    }
    int so_error = 0;
    socklen_t so_len = sizeof(so_error);
    if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len) != 0 || so_error != 0) {
      return fail(so_error == ECONNREFUSED ? HandoverResult::kNoListener : HandoverResult::kFailed,
                  errno_text("connect", so_error));
    }
  }
  // The listener's credentials are those it had when it began to listen.
  const std::optional<uid_t> uid = peer_uid(sock.fd);
  // Abstract names carry no file permissions, so another user's process could hold this one. The
  // check stands before the first send so that no path reaches it.
  if (!uid || *uid != ::getuid()) {
    return fail(HandoverResult::kRefused, "the listener is not this user's process");
  }
  std::size_t sent = 0;
  while (sent < message->size()) {
    // send may take only a part, and `sent` marks where the next turn goes on. MSG_NOSIGNAL turns
    // a listener that is gone into an error here instead of a SIGPIPE, which by default ends the
    // process.
    const ssize_t n = ::send(sock.fd, message->data() + sent, message->size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && wait_ready(sock.fd, POLLOUT, deadline)) continue;
    return fail(HandoverResult::kFailed, n < 0 ? errno_text("send", errno) : "send: timed out");
  }
  for (;;) {
    char answer = 0;
    const ssize_t n = ::recv(sock.fd, &answer, 1, 0);
    if (n == 1) {
      return answer == kTaken ? HandoverResult::kDelivered
                              : fail(HandoverResult::kFailed, "the paths were not taken");
    }
    if (n == 0) return fail(HandoverResult::kFailed, "the listener closed without taking them");
    if (errno == EINTR) continue;
    if (errno == EAGAIN && wait_ready(sock.fd, POLLIN, deadline)) continue;
    return fail(HandoverResult::kFailed,
                errno == EAGAIN ? "no answer in time" : errno_text("recv", errno));
  }
}

PathListener PathListener::listen(std::string_view name, std::string* error) {
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!handover_address(name, addr, len)) {
    if (error != nullptr) *error = "name unusable";
    return {};
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error != nullptr) *error = errno_text("socket", errno);
    return {};
  }
  // The leading :: is needed for listen, as the plain name would mean this member function. bind
  // fails while another socket holds the name.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0) {
    // The text is made before close, which may overwrite errno.
    if (error != nullptr) *error = errno_text("listen", errno);
    ::close(fd);
    return {};
  }
  return PathListener(fd);
}

PathListener::PathListener(PathListener&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)) {}

PathListener& PathListener::operator=(PathListener&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

PathListener::~PathListener() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

PathListener::Received PathListener::accept(std::chrono::milliseconds read_timeout) {
  Received got;
  if (handle_ == kNone) {
    got.detail = "not listening";
    return got;
  }
  int conn = -1;
  for (;;) {
    // The listening socket is a blocking one, so this waits without limit; `read_timeout` starts
    // only after the caller's user id has been checked. The connection itself is non-blocking,
    // which the deadline below relies on.
    conn = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn >= 0) break;
    const int err = errno;
    // A caller that gave up before it was taken, or a signal: wait for the next.
    if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
    got.detail = errno_text("accept", err);
    return got;
  }
  const Fd sock(conn);
  const std::optional<uid_t> uid = peer_uid(sock.fd);
  if (!uid || *uid != ::getuid()) {
    got.kind = Received::Kind::kRefused;
    got.detail = uid ? "a caller of user " + std::to_string(*uid) : "a caller of unknown user";
    return got;
  }
  // Set ahead for the early returns in the loop; only a whole message changes it to kPaths.
  got.kind = Received::Kind::kInvalid;
  const auto deadline = Clock::now() + read_timeout;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const DecodedPaths decoded = decode_paths(bytes);
    if (decoded.state == DecodedPaths::State::kInvalid) {
      got.detail = "a message that breaks the rules";
      return got;
    }
    if (decoded.state == DecodedPaths::State::kComplete) {
      // One connection carries one message: if 45 bytes came and the message ends at 40, nothing
      // is taken, and the sender sees the connection close without an answer.
      if (decoded.size != bytes.size()) {
        got.detail = "bytes after the message";
        return got;
      }
      // Taken: the caller may end now; a caller that is gone already loses nothing.
      ::send(sock.fd, &kTaken, 1, MSG_NOSIGNAL);
      got.kind = Received::Kind::kPaths;
      got.paths = decoded.paths;
      return got;
    }
    const ssize_t n = ::recv(sock.fd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      got.detail = "the caller closed before its message was whole";
      return got;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN && wait_ready(sock.fd, POLLIN, deadline)) continue;
    got.detail = errno == EAGAIN ? "the message did not arrive in time" : errno_text("recv", errno);
    return got;
  }
}

std::optional<std::string> absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string dir(4096, '\0');
  while (::getcwd(dir.data(), dir.size()) == nullptr) {
    // The buffer doubles from 4096 while the directory does not fit. At 1048576 it may double once
    // more, so 2097152 is the last size tried.
    if (errno != ERANGE || dir.size() > (1u << 20)) return std::nullopt;
    dir.resize(dir.size() * 2);
  }
  dir.resize(std::strlen(dir.c_str()));
  if (path.empty()) return dir;
  // In the root directory `dir` is already "/", so "a" becomes "/a" and not "//a". Parts such as
  // ".." are kept as they are.
  if (dir.back() != '/') dir.push_back('/');
  return dir + path;
}

}  // namespace ardyx::platform
