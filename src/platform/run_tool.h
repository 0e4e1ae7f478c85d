// Running a system tool: no shell, its arguments as a vector, its standard output captured, and
// an optional time-out after which it is killed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ardyx::platform {

struct ToolRun {
  enum class Outcome {
    kFinished,       // the tool ended by itself; `exit_status` and `output` are valid
    kTimedOut,       // still running at the time-out; it was killed and reaped
    kFailedToStart,  // it could not be started; `error` says why
  };
  Outcome outcome = Outcome::kFailedToStart;
  // Exit code of a tool that exited, 128 + the signal number of one that a signal ended.
  int exit_status = -1;
  // Everything the tool wrote to its standard output, as bytes.
  std::string output;
  // Text of the failure, for kFailedToStart and for a failure while waiting.
  std::string error;
};

// Runs `argv` with standard input and standard error on the null device and no other descriptor
// of this process inherited. argv[0] is a path when it holds a '/' (on Windows also a '\\' or a
// ':'); a bare name is a system tool, found only in the system's own directories (Linux:
// /usr/bin, /bin, /usr/sbin, /sbin; Windows: the system directory, with ".exe" added to a name
// without an extension), never through PATH or the current directory. Waits for it to end, or at
// most `timeout` when one is given. Safe to call from any thread.
ToolRun run_tool(const std::vector<std::string>& argv,
                 std::optional<std::chrono::milliseconds> timeout);

}  // namespace ardyx::platform
