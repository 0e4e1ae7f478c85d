/*
 * Hands a list of paths from one process to another of the same user and session over a named
 * pipe. The sender opens the pipe, checks the process that serves it, writes the encoded list and
 * waits for a one-byte answer; accept checks the caller, reads until decode_paths finds the
 * message whole, answers and disconnects. Reads and writes are overlapped and end in finish_io,
 * which applies the deadline. Both sides depend on own_user: the user's identifier is part of the
 * pipe's name, of its access list and of the check of the other process.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/path_handover.h"
#include "platform/win32_text.h"

// After <windows.h>, which it needs.
#include <sddl.h>

namespace ardyx::platform {
namespace {

using Clock = std::chrono::steady_clock;
using win32::Handle;

constexpr char kTaken = 'K';
constexpr DWORD kBuffer = 16384;

// The token user's security identifier of a process, as bytes.
std::optional<std::vector<unsigned char>> process_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  const Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  // The first call is meant to fail: it only tells the size needed. A size of 0 means that it
  // failed for some other reason.
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return std::nullopt;
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!::IsValidSid(sid)) return std::nullopt;
  const DWORD length = ::GetLengthSid(sid);
  const auto* bytes = static_cast<const unsigned char*>(sid);
  // The identifier lies inside `buffer`, which ends with this function, so its bytes are copied
  // out.
  return std::vector<unsigned char>(bytes, bytes + length);
}

const std::vector<unsigned char>& own_user() {
  // Looked up once per process. A failure is kept as an empty vector, which pipe_name and
  // same_user_and_session both test for, so that without a known user nothing is sent or received.
  static const std::vector<unsigned char> sid =
      process_user(::GetCurrentProcess()).value_or(std::vector<unsigned char>());
  return sid;
}

DWORD own_session() {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return session;
}

// Whether the process `pid` runs as this user in this session.
bool same_user_and_session(ULONG pid) {
  if (own_user().empty()) return false;
  DWORD session = 0;
  // The session is compared first, which needs no handle to the process. One user logged in twice
  // has two sessions, and their instances do not meet.
  if (!::ProcessIdToSessionId(pid, &session) || session != own_session()) return false;
  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  const auto user = process_user(process.get());
  return user && *user == own_user();
}

// \\.\pipe\<name>.paths.<user's SID>.<session>: one user's instances of one session meet there.
std::optional<std::wstring> pipe_name(std::string_view name) {
  if (name.empty() || own_user().empty()) return std::nullopt;
  std::wstring base = win32::widen(name);
  for (wchar_t& c : base) {
    if (c == L'\\') c = L'_';
  }
  LPWSTR sid_text = nullptr;
  if (!::ConvertSidToStringSidW(const_cast<unsigned char*>(own_user().data()), &sid_text)) {
    return std::nullopt;
  }
  std::wstring sid(sid_text);
  ::LocalFree(sid_text);
  std::wstring full =
      L"\\\\.\\pipe\\" + base + L".paths." + sid + L"." + std::to_wstring(own_session());
  // Windows limits the whole pipe name, prefix included, to 256 characters; at most 255 are let
  // through here.
  if (full.size() >= 256) return std::nullopt;
  return full;
}

// An overlapped read or write on `h` finished within `deadline` (INFINITE for none); the count of
// bytes moved, or no value with the reason in `error`.
std::optional<DWORD> finish_io(HANDLE h, OVERLAPPED& ov, BOOL started, Clock::time_point* deadline,
                               std::string* error) {
  DWORD moved = 0;
  // A call that finished at once skips the wait and goes straight to the count. Otherwise the last
  // error must still be that of the call that started the operation, so nothing that may change it
  // can come between that call and this function.
  if (!started) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_IO_PENDING) {
      *error = win32::error_text(err);
      return std::nullopt;
    }
    DWORD wait = INFINITE;
    if (deadline != nullptr) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // With 250 ms left the wait is 250; 30 ms past the deadline it is 0 and not a huge unsigned
      // number. An operation that is already done still succeeds with 0.
      wait = left > 0 ? static_cast<DWORD>(left) : 0;
    }
    // After a time-out the operation is cancelled and then waited for, because until it has ended
    // the system may still write to `ov` and to the caller's buffer, both of which may be gone
    // once the caller returns.
    if (::WaitForSingleObject(ov.hEvent, wait) != WAIT_OBJECT_0) {
      ::CancelIo(h);
      ::GetOverlappedResult(h, &ov, &moved, TRUE);
      *error = "timed out";
      return std::nullopt;
    }
  }
  if (!::GetOverlappedResult(h, &ov, &moved, FALSE)) {
    *error = win32::error_text(::GetLastError());
    return std::nullopt;
  }
  return moved;
}

// The event and OVERLAPPED block that one operation after another uses. fresh() may be called only
// when the previous operation has ended, as it clears the block the system would still be using;
// finish_io sees to that before it returns. Whoever makes an Io must test `event` before the first
// use.
struct Io {
  Handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED ov{};
  OVERLAPPED& fresh() {
    ov = OVERLAPPED{};
    ::ResetEvent(event.get());
    ov.hEvent = event.get();
    return ov;
  }
};

std::optional<DWORD> read_some(HANDLE h, Io& io, char* buffer, DWORD size,
                               Clock::time_point* deadline, std::string* error) {
  OVERLAPPED& ov = io.fresh();
  DWORD got = 0;
  const BOOL ok = ::ReadFile(h, buffer, size, &got, &ov);
  return finish_io(h, ov, ok, deadline, error);
}

bool write_all(HANDLE h, Io& io, std::string_view bytes, Clock::time_point* deadline,
               std::string* error) {
  // A write may move fewer bytes than asked, so the view is cut by what was really moved. A
  // message of 100000 bytes is offered as 65536 first and, if all of those go, as 34464 next. The
  // deadline is shared by all the pieces.
  while (!bytes.empty()) {
    OVERLAPPED& ov = io.fresh();
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 65536));
    const BOOL ok = ::WriteFile(h, bytes.data(), chunk, &put, &ov);
    const auto moved = finish_io(h, ov, ok, deadline, error);
    if (!moved || *moved == 0) return false;
    bytes.remove_prefix(*moved);
  }
  return true;
}

}  // namespace

HandoverResult send_paths(std::string_view name, const std::vector<std::string>& paths,
                          std::chrono::milliseconds timeout, std::string* error) {
  // The helpers write their reason through the pointer without testing it, so they get this string
  // and not `error`, which may be null.
  std::string reason;
  const auto fail = [error](HandoverResult r, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return r;
  };
  const std::optional<std::string> message = encode_paths(paths);
  if (!message) return fail(HandoverResult::kFailed, "too many or unusable paths");
  const auto pipe = pipe_name(name);
  if (!pipe) return fail(HandoverResult::kFailed, "name unusable");
  auto deadline = Clock::now() + timeout;
  Handle h;
  for (;;) {
    // Identification only: the listener may learn who we are, never act as us.
    h = Handle(::CreateFileW(pipe->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                             nullptr));
    if (h) break;
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return fail(HandoverResult::kNoListener, "no listener");
    if (err == ERROR_ACCESS_DENIED) return fail(HandoverResult::kRefused, "access denied");
    if (err != ERROR_PIPE_BUSY) return fail(HandoverResult::kFailed, win32::error_text(err));
    // Busy with another caller: wait for its turn, within the time given.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The time left is tested first because WaitNamedPipeW takes 0 as "use the default wait", not
    // as "do not wait". A successful wait reserves nothing: another caller may get in first, and
    // then the loop comes back here.
    if (left <= 0 || !::WaitNamedPipeW(pipe->c_str(), static_cast<DWORD>(left))) {
      return fail(HandoverResult::kFailed, "the listener stayed busy");
    }
  }
  ULONG server = 0;
  // Another process could have made a pipe of this name first, so the server is checked before any
  // path is written to it.
  if (!::GetNamedPipeServerProcessId(h.get(), &server) || !same_user_and_session(server)) {
    return fail(HandoverResult::kRefused, "the listener is not this user's process");
  }
  Io io;
  if (!io.event) return fail(HandoverResult::kFailed, win32::error_text(::GetLastError()));
  if (!write_all(h.get(), io, *message, &deadline, &reason)) {
    return fail(HandoverResult::kFailed, "write: " + reason);
  }
  char answer = 0;
  const auto got = read_some(h.get(), io, &answer, 1, &deadline, &reason);
  if (!got || *got != 1) return fail(HandoverResult::kFailed, "no answer: " + reason);
  return answer == kTaken ? HandoverResult::kDelivered
                          : fail(HandoverResult::kFailed, "the paths were not taken");
}

PathListener PathListener::listen(std::string_view name, std::string* error) {
  const auto pipe = pipe_name(name);
  if (!pipe) {
    if (error != nullptr) *error = "name unusable";
    return {};
  }
  // Access for this user alone.
  const std::vector<unsigned char>& user = own_user();
  // The size is a little generous, since ACCESS_ALLOWED_ACE already holds the first 4 bytes of the
  // identifier: for one of 28 bytes this gives 8 + 12 + 28 = 48, of which 44 are used. `user` is
  // not empty here, or pipe_name would have given no value.
  const DWORD acl_size = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + user.size());
  std::vector<unsigned char> acl_bytes(acl_size);
  auto* acl = reinterpret_cast<ACL*>(acl_bytes.data());
  SECURITY_DESCRIPTOR sd{};
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL,
                             const_cast<unsigned char*>(user.data())) ||
      !::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE)) {
    if (error != nullptr) *error = win32::error_text(::GetLastError());
    return {};
  }
  // The descriptor only points to the list in `acl_bytes`, so both must live until the pipe has
  // been created.
  SECURITY_ATTRIBUTES sa{
      .nLength = sizeof(sa), .lpSecurityDescriptor = &sd, .bInheritHandle = FALSE};
  // The first instance only: a pipe of that name made by anyone else first is not joined.
  HANDLE h = ::CreateNamedPipeW(
      pipe->c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBuffer,
      kBuffer, 0, &sa);
  if (h == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = win32::error_text(::GetLastError());
    return {};
  }
  return PathListener(reinterpret_cast<std::intptr_t>(h));
}

PathListener::PathListener(PathListener&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)) {}

PathListener& PathListener::operator=(PathListener&& other) noexcept {
  // A self-move must not get past this test: it would close the handle and then keep its value.
  if (this != &other) {
    if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

PathListener::~PathListener() {
  if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

PathListener::Received PathListener::accept(std::chrono::milliseconds read_timeout) {
  Received got;
  if (handle_ == kNone) {
    got.detail = "not listening";
    return got;
  }
  const auto h = reinterpret_cast<HANDLE>(handle_);
  Io io;
  if (!io.event) {
    got.detail = win32::error_text(::GetLastError());
    return got;
  }
  // The one instance serves one caller at a time; it is free again for the next one when this
  // function returns, whatever the outcome.
  struct Disconnect {
    HANDLE h;
    // The flush waits until the caller has read what was written; disconnecting without it would
    // throw away an answer not yet read.
    ~Disconnect() {
      ::FlushFileBuffers(h);
      ::DisconnectNamedPipe(h);
    }
  };
  {
    OVERLAPPED& ov = io.fresh();
    const BOOL ok = ::ConnectNamedPipe(h, &ov);
    // A caller may connect before this call, which then fails with ERROR_PIPE_CONNECTED although
    // the connection stands. Otherwise finish_io waits with no deadline, so accept blocks until
    // someone comes.
    if (!ok && ::GetLastError() != ERROR_PIPE_CONNECTED) {
      std::string reason;
      if (!finish_io(h, ov, FALSE, nullptr, &reason)) {
        got.detail = "connect: " + reason;
        return got;
      }
    }
  }
  // Made before the caller is checked, so that a refused caller is disconnected as well.
  const Disconnect disconnect{h};
  ULONG client = 0;
  if (!::GetNamedPipeClientProcessId(h, &client) || !same_user_and_session(client)) {
    got.kind = Received::Kind::kRefused;
    got.detail = "a caller of another user or session (process " + std::to_string(client) + ")";
    return got;
  }
  // Holds for each early return below until a whole message has been read and answered.
  got.kind = Received::Kind::kInvalid;
  auto deadline = Clock::now() + read_timeout;
  std::string bytes;
  std::vector<char> buffer(kBuffer);
  for (;;) {
    const DecodedPaths decoded = decode_paths(bytes);
    if (decoded.state == DecodedPaths::State::kInvalid) {
      got.detail = "a message that breaks the rules";
      return got;
    }
    if (decoded.state == DecodedPaths::State::kComplete) {
      // Exactly one message per connection: more bytes than decode_paths used up mean that nothing
      // is taken and no answer is sent.
      if (decoded.size != bytes.size()) {
        got.detail = "bytes after the message";
        return got;
      }
      std::string reason;
      // The result is not looked at: the paths are returned even if the caller has gone and cannot
      // be told.
      write_all(h, io, std::string_view(&kTaken, 1), &deadline, &reason);
      got.kind = Received::Kind::kPaths;
      got.paths = decoded.paths;
      return got;
    }
    std::string reason;
    const auto n = read_some(h, io, buffer.data(), kBuffer, &deadline, &reason);
    // A caller that closes early makes the read fail, and `reason` then holds the system's text. A
    // read of 0 bytes also ends the exchange.
    if (!n || *n == 0) {
      got.detail = "the message did not arrive whole: " + reason;
      return got;
    }
    bytes.append(buffer.data(), *n);
  }
}

std::optional<std::string> absolute_path(const std::string& path) {
  // The system takes no empty path: the working directory is ".".
  const auto full = win32::full_path(win32::widen(path.empty() ? std::string(".") : path));
  if (!full) return std::nullopt;
  return win32::narrow(*full);
}

}  // namespace ardyx::platform
