// The channel over which a later start of the program hands the paths it was given to the
// instance that is already running, instead of ending it.
//
// Only the same user's processes meet on it, and both ends check the other: on Linux it is an
// abstract UNIX socket beside the single-instance name (the user id in its name, as there), and
// each end reads the other's credentials from the kernel (SO_PEERCRED): a listener or a caller of
// another user is refused, whoever bound the name first. On Windows it is a named pipe with the
// user's security identifier in its name, whose access list admits that user alone, that
// refuses remote clients, and whose other end's process must belong to the same user and the
// same session.
//
// The paths travel as data: a fixed header, a count and length-prefixed byte strings, never as a
// command line or a script; the receiver checks the bounds before it keeps anything. The receiver
// answers one byte once it has taken the paths, so that a caller whose paths were not taken can
// fall back to starting on its own.
//
// Threading: a PathListener is used from one thread at a time (the program runs accept() on a
// background thread of its own, which ends with the process); send_paths may run on any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardyx::platform {

// The limits of one hand-over: more paths, a longer path or a longer message is refused whole.
inline constexpr std::size_t kHandoverMaxPaths = 4096;
inline constexpr std::size_t kHandoverMaxPathBytes = 32 * 1024;
inline constexpr std::size_t kHandoverMaxBytes = 4 * 1024 * 1024;

// The message for `paths`: "ARDYXP1\n", a 32-bit little-endian count, then for each path a 32-bit
// little-endian length and its bytes. No value when the paths exceed the limits or one of them is
// empty or holds a NUL byte.
std::optional<std::string> encode_paths(const std::vector<std::string>& paths);

// What a message holds, as far as it has arrived.
struct DecodedPaths {
  enum class State { kIncomplete, kComplete, kInvalid };
  State state = State::kIncomplete;
  std::vector<std::string> paths;  // kComplete only
  std::size_t size = 0;            // the message's whole length, once known (0 before)
};
// Reads the message at the start of `bytes`: kIncomplete while more bytes are needed, kInvalid for
// a wrong header, a path count, a length or a total past the limits, an empty path or a NUL byte.
DecodedPaths decode_paths(std::string_view bytes);

// The outcome of send_paths.
enum class HandoverResult {
  kDelivered,   // the running instance took the paths
  kNoListener,  // nobody listens on the name (no instance, or one that is still starting)
  kRefused,     // the listener is not this user's process: nothing was sent
  kFailed,      // the channel broke or timed out, or the paths were not taken
};

// Sends `paths` to the listener of `name` and waits at most `timeout` for it to take them.
HandoverResult send_paths(std::string_view name, const std::vector<std::string>& paths,
                          std::chrono::milliseconds timeout, std::string* error = nullptr);

// The listening end, held by the running instance.
class PathListener {
 public:
  // Starts listening on `name`; an object that is not listening() when the name is taken or the
  // system refuses (the error's text in `error`).
  static PathListener listen(std::string_view name, std::string* error = nullptr);

  PathListener() = default;
  PathListener(PathListener&& other) noexcept;
  PathListener& operator=(PathListener&& other) noexcept;
  PathListener(const PathListener&) = delete;
  PathListener& operator=(const PathListener&) = delete;
  ~PathListener();

  bool listening() const { return handle_ != kNone; }

  // What one accept() gave.
  struct Received {
    enum class Kind {
      kPaths,    // a caller of this user handed over `paths`; it has been answered
      kRefused,  // a caller that is not this user's process (or not of this session): dropped
      kInvalid,  // a caller of this user whose message broke the rules or did not arrive in time
      kClosed,   // the listener failed: accept() will give nothing more
    };
    Kind kind = Kind::kClosed;
    std::vector<std::string> paths;
    std::string detail;  // what went wrong, for kRefused, kInvalid and kClosed
  };
  // Waits for the next caller and reads its message, for at most `read_timeout` once it has
  // connected.
  Received accept(std::chrono::milliseconds read_timeout = std::chrono::seconds(5));

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit PathListener(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = kNone;  // the listening socket, or the pipe instance's handle
};

// `path` made absolute against the current directory, without resolving links (Windows folds
// "." and ".." as the system does for every path it is given), so that
// a path given on the command line means the same in another process; no value when the current
// directory cannot be read.
std::optional<std::string> absolute_path(const std::string& path);

}  // namespace ardyx::platform
