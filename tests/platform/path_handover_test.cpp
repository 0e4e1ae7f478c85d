// The hand-over channel: its message format, a real listener and caller, and (Linux, as root)
// callers and listeners of another user, which must be refused.
#include "platform/path_handover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "platform/instance_lock.h"
#endif

namespace ardyx::platform {
namespace {

using namespace std::chrono_literals;
using State = DecodedPaths::State;
using Kind = PathListener::Received::Kind;

std::string u32(std::uint32_t n) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return out;
}

// Paths whose bytes a shell or Tcl would read as code arrive as the same bytes.
const std::vector<std::string> kPaths = {
    "/home/u/下载/病毒样本.bat", "/tmp/a b\nc",
    "[exec rm x].bat",           "$HOME.ps1",
    "C:\\x\\\"y\".exe",          std::string(kHandoverMaxPathBytes, 'p')};

TEST(HandoverMessage, RoundTripsAndEveryPrefixIsIncomplete) {
  const auto message = encode_paths(kPaths);
  ASSERT_TRUE(message.has_value());
  const DecodedPaths whole = decode_paths(*message);
  ASSERT_EQ(whole.state, State::kComplete);
  EXPECT_EQ(whole.paths, kPaths);
  EXPECT_EQ(whole.size, message->size());
  for (std::size_t n = 0; n < message->size(); n += 97) {
    EXPECT_EQ(decode_paths(std::string_view(*message).substr(0, n)).state, State::kIncomplete) << n;
  }
  // Bytes after the message are the caller's business: the decoder says where it ends.
  EXPECT_EQ(decode_paths(*message + "zz").size, message->size());
}

TEST(HandoverMessage, BreakingTheRulesIsRefused) {
  const std::string head = "ARDYXP1\n";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"another header", "GET / HTTP/1.1\r\n"},
      {"too many paths", head + u32(kHandoverMaxPaths + 1)},
      {"an empty path", head + u32(1) + u32(0)},
      {"a path too long", head + u32(1) + u32(kHandoverMaxPathBytes + 1)},
      {"a NUL byte", head + u32(1) + u32(3) + std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_paths(c.bytes).state, State::kInvalid) << c.what;
  EXPECT_FALSE(encode_paths({""}).has_value());
  EXPECT_FALSE(encode_paths({std::string("a\0b", 3)}).has_value());
  EXPECT_FALSE(encode_paths(std::vector<std::string>(kHandoverMaxPaths + 1, "x")).has_value());
  // Every path at its longest: over the whole message's bound.
  EXPECT_FALSE(encode_paths(std::vector<std::string>(kHandoverMaxBytes / kHandoverMaxPathBytes + 1,
                                                     std::string(kHandoverMaxPathBytes, 'x')))
                   .has_value());
}

std::string unique_name(const char* what) {
  return std::string("ArdyxHandoverTest.") + what + "." +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(HandoverChannel, TheListenerTakesTheCallersPathsInOrder) {
  const std::string name = unique_name("order");
  EXPECT_EQ(send_paths(name, {"/x"}, 2s), HandoverResult::kNoListener);
  PathListener listener = PathListener::listen(name);
  ASSERT_TRUE(listener.listening());
  // The name is one listener's.
  EXPECT_FALSE(PathListener::listen(name).listening());
  auto received = std::async(std::launch::async, [&] {
    std::vector<PathListener::Received> got;
    for (int i = 0; i < 2; ++i) got.push_back(listener.accept());
    return got;
  });
  EXPECT_EQ(send_paths(name, kPaths, 10s), HandoverResult::kDelivered);
  EXPECT_EQ(send_paths(name, {"/second"}, 10s), HandoverResult::kDelivered);
  const auto got = received.get();
  ASSERT_EQ(got[0].kind, Kind::kPaths) << got[0].detail;
  EXPECT_EQ(got[0].paths, kPaths);
  ASSERT_EQ(got[1].kind, Kind::kPaths) << got[1].detail;
  EXPECT_EQ(got[1].paths, std::vector<std::string>{"/second"});
}

TEST(HandoverChannel, AbsolutePathKeepsTheGivenPathUnderTheWorkingDirectory) {
  const auto here = absolute_path("");
  ASSERT_TRUE(here.has_value());
  const auto made = absolute_path("sub dir/a.bat");
  ASSERT_TRUE(made.has_value());
#if defined(_WIN32)
  EXPECT_EQ(*made, *here + (here->back() == '\\' ? "" : "\\") + "sub dir\\a.bat");
  EXPECT_EQ(*absolute_path("C:\\x\\y.exe"), "C:\\x\\y.exe");
#else
  EXPECT_EQ(*made, *here + "/sub dir/a.bat");
  EXPECT_EQ(*absolute_path("/x/../y"), "/x/../y");
#endif
}

#if !defined(_WIN32)
// Runs `body` in a child process as the unprivileged user 65534; its exit status.
template <typename F>
int as_other_user(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The abstract address of `name`'s channel as this user's instances use it.
sockaddr_un channel_address(const std::string& name, socklen_t& len) {
  const std::string full = InstanceLock::system_name(name) + ".paths";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, full.data(), full.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + full.size());
  return addr;
}

TEST(HandoverChannel, ACallerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const std::string name = unique_name("caller");
  PathListener listener = PathListener::listen(name);
  ASSERT_TRUE(listener.listening());
  auto received = std::async(std::launch::async, [&] { return listener.accept(); });
  socklen_t len = 0;
  const sockaddr_un addr = channel_address(name, len);
  const auto message = encode_paths({"/etc/shadow"});
  ASSERT_TRUE(message.has_value());
  // The other user connects to this user's address directly and sends a well-formed message;
  // it must get no answer (exit 0), not the byte that says the paths were taken.
  const int status = as_other_user([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) return 2;
    (void)!::send(fd, message->data(), message->size(), MSG_NOSIGNAL);
    char byte = 0;
    return ::recv(fd, &byte, 1, 0) == 1 ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  const auto got = received.get();
  EXPECT_EQ(got.kind, Kind::kRefused) << got.detail;
  EXPECT_TRUE(got.paths.empty());
}

TEST(HandoverChannel, AListenerOfAnotherUserOnTheNameGetsNothing) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const std::string name = unique_name("squat");
  // The other user binds the very address this user's instances would use.
  socklen_t len = 0;
  const sockaddr_un addr = channel_address(name, len);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0)
      ::_exit(101);
    (void)!::write(ready[1], "r", 1);
    // Anything that arrives is reported through the exit status.
    const int conn = ::accept(fd, nullptr, nullptr);
    char byte = 0;
    ::_exit(conn >= 0 && ::recv(conn, &byte, 1, 0) == 1 ? 3 : 0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(send_paths(name, {"/home/u/secret.doc"}, 5s), HandoverResult::kRefused);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's listener received bytes";
}
#endif

}  // namespace
}  // namespace ardyx::platform
