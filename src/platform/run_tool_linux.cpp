#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/run_tool.h"

extern char** environ;

namespace ardyx::platform {
namespace {

using Clock = std::chrono::steady_clock;

int status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Milliseconds left until `deadline` for poll(): -1 (forever) without a deadline.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 100000 ? 100000 : static_cast<int>(left.count());
}

// Waits for `pid`; true with its status once it ended, false when the deadline passed first.
bool wait_child(pid_t pid, const std::optional<Clock::time_point>& deadline, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, deadline ? WNOHANG : 0);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // ECHILD: someone else reaped it (SIGCHLD ignored); it has ended in any case
      *status = 0;
      return true;
    }
    if (Clock::now() >= *deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// The program to start: a path as given, else the first executable file of that name in the
// system's own directories. PATH is never consulted: it may name the working folder or a
// relative entry, and a "ps" left there must not run in place of the system's.
std::optional<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    std::string path = std::string(dir) + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
      return path;
  }
  return std::nullopt;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv,
                 std::optional<std::chrono::milliseconds> timeout) {
  ToolRun run;
  if (argv.empty() || argv[0].empty()) {
    run.error = "no program given";
    return run;
  }
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;

  const std::optional<std::string> program = find_program(argv[0]);
  if (!program) {
    run.error = std::strerror(ENOENT);
    return run;
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run.error = std::strerror(errno);
    return run;
  }

  SpawnSetup setup;
  // Standard output goes to the pipe, the other two to the null device, and every other
  // descriptor (the single-instance socket among them) stays behind: a tool that outlives us
  // must not keep our name claimed.
  ::posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // The tool starts with no blocked signals and SIGPIPE at its default, whatever the calling
  // thread had.
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
  ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, args.data(), environ);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    run.error = std::strerror(rc);
    return run;
  }

  bool timed_out = false;
  char buffer[65536];
  for (;;) {
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    int ready = ::poll(&pfd, 1, poll_timeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (deadline && Clock::now() >= *deadline) {
        timed_out = true;
        break;
      }
      continue;
    }
    if (ready < 0) {
      run.error = std::strerror(errno);
      break;
    }
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of output (or a read error, which ends it too)
    run.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);

  int status = 0;
  if (!timed_out && !wait_child(pid, deadline, &status)) timed_out = true;
  if (timed_out) {
    ::kill(pid, SIGKILL);
    wait_child(pid, std::nullopt, &status);
    run.outcome = ToolRun::Outcome::kTimedOut;
    if (run.error.empty()) run.error = "timed out";
    return run;
  }
  run.outcome = ToolRun::Outcome::kFinished;
  run.exit_status = status_code(status);
  return run;
}

}  // namespace ardyx::platform
