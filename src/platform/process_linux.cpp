// Processes on Linux, read from /proc. A process can end at any moment while it is read, so
// every step that fails is followed by a look at the process's state, which tells a vanished
// process, a zombie and a denied access apart.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/process_text.h"
#include "platform/run_tool.h"

namespace ardyx::platform {
namespace {

using process_text::ends_with_deleted_mark;
using process_text::kDeletedMark;

std::atomic<bool> g_enumeration_disabled{false};

std::string proc_path(ProcessId pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The whole text of a small /proc file, or no value when it cannot be read (the process is gone:
// a read can also fail half-way, with ESRCH, once it has ended).
std::optional<std::string> read_proc_file(ProcessId pid, const char* entry) {
  const int fd = ::open(proc_path(pid, entry).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The state letter of /proc/PID/stat ('R', 'S', 'Z', ...), or no value when the process is gone.
// The whole file is read: a command name may hold a line break.
std::optional<char> process_state(ProcessId pid) {
  const auto text = read_proc_file(pid, "stat");
  if (!text) return std::nullopt;
  return process_text::stat_state(*text);
}

bool is_dead_state(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// The real user id of /proc/PID/status, or no value when the process is gone.
std::optional<uid_t> real_uid_of(ProcessId pid) {
  const auto text = read_proc_file(pid, "status");
  if (!text) return std::nullopt;
  const auto uid = process_text::status_real_uid(*text);
  if (!uid) return std::nullopt;
  return static_cast<uid_t>(*uid);
}

// The process descriptor calls, made directly: this glibc's <sys/pidfd.h> lacks C linkage
// for C++.
int open_pidfd(ProcessId pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}
int pidfd_signal(int fd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

bool runs_as_our_user(ProcessId pid) {
  const auto uid = real_uid_of(pid);
  return uid && *uid == ::getuid();
}

// readlink that grows its buffer; errno is kept for the caller on failure.
std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The target of an exe link, with the kernel's " (deleted)" mark split off. A file whose name
// really ends in that text is told apart by being the very file the link leads to.
std::optional<std::string> exe_of(const std::string& exe_link_path, bool* deleted, int* err) {
  auto link = read_link(exe_link_path);
  if (!link) {
    *err = errno;
    return std::nullopt;
  }
  std::string exe = *link;
  *deleted = false;
  if (ends_with_deleted_mark(exe)) {
    struct stat running;
    struct stat named;
    bool real_name = ::stat(exe_link_path.c_str(), &running) == 0 &&
                     ::stat(exe.c_str(), &named) == 0 && running.st_dev == named.st_dev &&
                     running.st_ino == named.st_ino;
    if (!real_name) {
      exe.resize(exe.size() - kDeletedMark.size());
      *deleted = true;
    }
  }
  return exe;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool process_enumeration_available() {
  if (g_enumeration_disabled.load()) return false;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return false;
  ::closedir(dir);
  return ::access("/proc/self/stat", R_OK) == 0;
}

void set_process_enumeration_disabled_for_testing(bool disabled) {
  g_enumeration_disabled.store(disabled);
}

ProcessInfo read_process(ProcessId pid) {
  ProcessInfo info;
  info.pid = pid;
  int err = 0;
  auto exe = exe_of(proc_path(pid, "exe"), &info.exe_deleted, &err);
  info.same_user = runs_as_our_user(pid);
  if (exe) {
    info.exe = std::move(*exe);
    info.name = std::string(file_name(info.exe));
    info.status = ProcessInfo::Status::kOk;
    return info;
  }
  auto state = process_state(pid);
  if (!state || err == ESRCH) {
    info.status = ProcessInfo::Status::kVanished;
  } else if (is_dead_state(*state)) {
    info.status = ProcessInfo::Status::kZombie;
  } else if (err == EACCES || err == EPERM) {
    info.status = ProcessInfo::Status::kDenied;
  } else if (err == ENOENT) {
    info.status = ProcessInfo::Status::kNoExe;
  } else {
    info.status = ProcessInfo::Status::kError;
    info.error = std::strerror(err);
  }
  return info;
}

std::optional<std::vector<ProcessInfo>> list_processes(std::string* error) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  std::vector<ProcessId> pids;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        int err = errno;
        ::closedir(dir);
        if (error) *error = std::strerror(err);
        return std::nullopt;
      }
      break;
    }
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    long pid = std::strtol(name, &end, 10);
    if (end == nullptr || *end != '\0' || pid <= 0) continue;
    pids.push_back(pid);
  }
  ::closedir(dir);
  std::vector<ProcessInfo> out;
  out.reserve(pids.size());
  for (ProcessId pid : pids) out.push_back(read_process(pid));
  return out;
}

KillOutcome kill_process(ProcessId pid, std::chrono::milliseconds timeout) {
  // 0 and negative ids address process groups; they are never a process of the table.
  if (pid <= 0) return KillOutcome::kFailed;
  auto before = process_state(pid);
  if (!before) return KillOutcome::kVanished;
  if (is_dead_state(*before)) return KillOutcome::kZombie;
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    if (errno == ESRCH) return KillOutcome::kVanished;
    if (errno == EPERM) return KillOutcome::kDenied;
    return KillOutcome::kFailed;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto state = process_state(pid);
    if (!state || is_dead_state(*state)) return KillOutcome::kKilled;
    if (std::chrono::steady_clock::now() >= deadline) return KillOutcome::kTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

KillOutcome kill_own_process(ProcessId pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return KillOutcome::kFailed;
  auto before = process_state(pid);
  if (!before) return KillOutcome::kVanished;
  if (is_dead_state(*before)) return KillOutcome::kZombie;
  // The descriptor stays bound to this one process, whatever later takes over its id.
  const int fd = open_pidfd(pid);
  if (fd < 0 && errno == ENOSYS) {
    // A kernel older than process descriptors: the owner is checked just before the signal.
    return runs_as_our_user(pid) ? kill_process(pid, timeout) : KillOutcome::kDenied;
  }
  if (fd < 0) return errno == ESRCH ? KillOutcome::kVanished : KillOutcome::kFailed;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const bool ours = runs_as_our_user(pid);
  // Still alive now, so the owner just read from its id was its own.
  if (pidfd_signal(fd, 0) != 0) {
    return errno == ESRCH ? KillOutcome::kVanished : KillOutcome::kFailed;
  }
  if (!ours) return KillOutcome::kDenied;
  if (pidfd_signal(fd, SIGKILL) != 0) {
    if (errno == ESRCH) return KillOutcome::kVanished;
    if (errno == EPERM) return KillOutcome::kDenied;
    return KillOutcome::kFailed;
  }
  // The descriptor becomes readable once the process has ended.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (n > 0) return KillOutcome::kKilled;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return KillOutcome::kFailed;
    return KillOutcome::kTimedOut;
  }
}

ProcessId current_pid() { return static_cast<ProcessId>(::getpid()); }

std::optional<std::string> executable_path() {
  bool deleted = false;
  int err = 0;
  return exe_of("/proc/self/exe", &deleted, &err);
}

std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> process_list_tool_command() {
  // -ww: never cut the path to a terminal's width. The executable's path gives the full image
  // name; the command name (comm) would be cut at 15 bytes.
  return {"ps", "-e", "-ww", "-o", "pid=,exe="};
}

std::vector<ToolProcess> parse_process_list_tool_output(std::string_view output) {
  return process_text::parse_ps_output(output);
}

std::string kill_by_name_with_tools(std::string_view image_name, ProcessId own_pid) {
  // The listing tool's own form, with this user's processes (by real user id) instead of all.
  const std::vector<std::string> list_command = {"ps",  "-U", std::to_string(::getuid()),
                                                 "-ww", "-o", "pid=,exe="};
  ToolRun listing = run_tool(list_command, kToolKillTimeout);
  if (listing.outcome == ToolRun::Outcome::kTimedOut) return "ps: timed out";
  if (listing.outcome != ToolRun::Outcome::kFinished) return "ps: " + listing.error;
  std::vector<std::string> command = {"kill", "-KILL"};
  for (const auto& p : parse_process_list_tool_output(listing.output)) {
    if (p.pid != own_pid && ascii_iequal(p.name, image_name))
      command.push_back(std::to_string(p.pid));
  }
  if (command.size() == 2) return {};  // nothing to end
  ToolRun killing = run_tool(command, kToolKillTimeout);
  if (killing.outcome == ToolRun::Outcome::kTimedOut) return "kill: timed out";
  if (killing.outcome != ToolRun::Outcome::kFinished) return "kill: " + killing.error;
  return {};
}

}  // namespace ardyx::platform
