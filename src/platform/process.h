// Processes: enumeration (id, image name, executable path), forced termination with a bounded
// wait, the system tools that do the same where enumeration is not available, and this
// process's own id and executable.
//
// Threading: every function may be called from any thread; the only shared state is the
// test seam's flag, an atomic.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardyx::platform {

using ProcessId = long;

struct ProcessInfo {
  enum class Status {
    kOk,        // `name` and `exe` are known
    kVanished,  // ended while it was being read
    kZombie,    // ended, not yet reaped by its parent
    kDenied,    // exists, but its executable may not be read by us
    kNoExe,     // runs no executable file (a kernel thread)
    kError,     // reading it failed in some other way; `error` holds the text
  };
  ProcessId pid = 0;
  Status status = Status::kError;
  // The executable's full path. For an executable that was deleted (or replaced) after the
  // process started, the path it had, without the kernel's " (deleted)" mark.
  std::string exe;
  // The image name: the last component of `exe`, never the kernel's short command name (which
  // is cut at 15 bytes).
  std::string name;
  bool exe_deleted = false;
  // Whether the process runs as the same user as this one (on Linux: its real user id is ours).
  // Known for every process that is still there; false when it could not be told.
  bool same_user = false;
  std::string error;
};

// Whether process enumeration can be used: the process table can be read (and the test seam
// below has not turned it off).
bool process_enumeration_available();

// Test seam: makes process_enumeration_available() report false (or true again) without
// touching the process table itself, so that the tool-based forms can be exercised. Call it
// before the capability flags are settled.
void set_process_enumeration_disabled_for_testing(bool disabled);

// All running processes in the system's order, each with its status. No value when the table
// itself cannot be read; `error` then gets the text.
std::optional<std::vector<ProcessInfo>> list_processes(std::string* error = nullptr);

// Reads one process, as list_processes does.
ProcessInfo read_process(ProcessId pid);

enum class KillOutcome {
  kKilled,    // it ended after our signal (gone, or a zombie waiting for its parent)
  kVanished,  // it was no longer there when the signal was sent
  kZombie,    // it had already ended and was waiting for its parent
  kDenied,    // we may not signal it
  kTimedOut,  // still running when the wait ended
  kFailed,    // the signal could not be sent for another reason
};

// Ends `pid` forcibly (it runs none of its own exit steps) and waits at most `timeout` for it
// to end.
KillOutcome kill_process(ProcessId pid, std::chrono::milliseconds timeout);

// As kill_process, but only while `pid` runs as the same user as this process; a process of
// another user is left alone (kDenied), even when this process may signal it (root). The owner
// is checked on the very process that gets the signal, so an id that was taken over meanwhile
// by another user's process is never hit.
KillOutcome kill_own_process(ProcessId pid, std::chrono::milliseconds timeout);

// This process's id.
ProcessId current_pid();

// The full path of the running executable (without a " (deleted)" mark), or no value.
std::optional<std::string> executable_path();

// The last path component of `path`.
std::string_view file_name(std::string_view path);

// One line of the process-listing tool: the process id and its image name.
struct ToolProcess {
  ProcessId pid = 0;
  std::string name;
};

// The system tool that lists the running processes with their image names, ready for
// run_tool, and how to read its output: the processes in output order, with lines that name no
// executable left out.
std::vector<std::string> process_list_tool_command();
std::vector<ToolProcess> parse_process_list_tool_output(std::string_view output);

// Ends, with the system tools, every process of this process's user whose image name is
// `image_name` except `own_pid`, the way the system's own kill-by-name tool selects them
// (letter case ignored). Waits for each tool at most kToolKillTimeout (a start must never
// hang on a stuck tool); their output and exit status are not looked at. Returns the empty
// text, or the text of a failure to run them.
inline constexpr std::chrono::milliseconds kToolKillTimeout{10000};
std::string kill_by_name_with_tools(std::string_view image_name, ProcessId own_pid);

}  // namespace ardyx::platform
