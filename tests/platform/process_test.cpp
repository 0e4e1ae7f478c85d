#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/run_tool.h"
#include "platform/test_process.h"
#include "support/temp_dir.h"

namespace ardyx::platform {
namespace {

using ardyx::testing::Child;
using ardyx::testing::copy_program;
using ardyx::testing::ScopedCwd;
using ardyx::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kSleep = "/bin/sleep";

// Returns a copy, so the result does not depend on the list staying alive; a pid that is not
// listed gives nullopt.
std::optional<ProcessInfo> find(const std::vector<ProcessInfo>& list, ProcessId pid) {
  for (const auto& p : list) {
    if (p.pid == pid) return p;
  }
  return std::nullopt;
}

TEST(ProcessList, ImageNameIsTheFullLastComponentOfTheExecutable) {
  TempDir dir;
  // 16 bytes and more: the kernel's own command name would be cut at 15.
  std::string exe = copy_program(kSleep, dir / "bin dir/norvek_antivirus_long_name");
  std::string odd = copy_program(kSleep, dir / "odd (deleted)");
  std::string gone = copy_program(kSleep, dir / "gone/nc.exe");
  Child a({exe, "60"});
  Child b({odd, "60"});
  Child c({gone, "60"});
  // Removed only after the child has started: a running process keeps its image, and the kernel
  // then marks the link to it as deleted.
  std::filesystem::remove(gone);

  auto list = list_processes();
  ASSERT_TRUE(list);
  auto self = find(*list, current_pid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->status, ProcessInfo::Status::kOk);
  EXPECT_EQ(self->exe, executable_path().value());
  EXPECT_EQ(self->name, std::string(file_name(self->exe)));

  auto pa = find(*list, a.pid());
  ASSERT_TRUE(pa);
  EXPECT_EQ(pa->status, ProcessInfo::Status::kOk);
  // The kernel's short command name would read "norvek_antiviru" here, so a match proves that the
  // name comes from the executable's path.
  EXPECT_EQ(pa->name, "norvek_antivirus_long_name");
  EXPECT_EQ(pa->exe, exe);
  EXPECT_FALSE(pa->exe_deleted);

  // A file whose name really ends in the kernel's mark keeps it.
  auto pb = read_process(b.pid());
  EXPECT_EQ(pb.name, "odd (deleted)");
  EXPECT_EQ(pb.exe, odd);
  EXPECT_FALSE(pb.exe_deleted);

  // A deleted executable keeps the path and name it had, without the mark.
  auto pc = read_process(c.pid());
  EXPECT_EQ(pc.status, ProcessInfo::Status::kOk);
  EXPECT_EQ(pc.name, "nc.exe");
  EXPECT_EQ(pc.exe, gone);
  EXPECT_TRUE(pc.exe_deleted);
}

// A process that ends while it is read is passed over as vanished or a zombie: a read of its
// /proc files that fails half-way is neither an error nor an exception. Short-lived children are
// read over and over as they end, and the whole table now and then.
TEST(ProcessList, ProcessesEndingWhileTheyAreReadAreNoError) {
  std::atomic<bool> done{false};
  std::atomic<pid_t> latest{0};
  std::vector<std::thread> churn;
  for (int i = 0; i < 4; ++i) {
    churn.emplace_back([&] {
      char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
      while (!done.load()) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) continue;
        latest.store(pid);
        ::waitpid(pid, nullptr, 0);
      }
    });
  }
  int errors = 0;
  for (int round = 0; round < 20000 && errors == 0; ++round) {
    std::vector<ProcessInfo> read;
    EXPECT_NO_THROW({
      if (round % 100 == 0) {
        read = list_processes().value();
      } else if (const pid_t pid = latest.load(); pid > 0) {
        read.push_back(read_process(pid));
      }
    });
    for (const auto& p : read) {
      if (p.status == ProcessInfo::Status::kError) {
        ADD_FAILURE() << p.pid << ": " << p.error;
        ++errors;
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
  done.store(true);
  for (auto& t : churn) t.join();
}

TEST(ProcessList, VanishedZombieAndKernelThreadAreToldApart) {
  // A pid far above any pid_max that the kernel allows is never in use.
  EXPECT_EQ(read_process(999999999).status, ProcessInfo::Status::kVanished);
  EXPECT_EQ(kill_process(999999999, 100ms), KillOutcome::kVanished);
  EXPECT_EQ(kill_process(0, 100ms), KillOutcome::kFailed);  // never a process group
  // To the system's kill call, 0 means the caller's process group and -1 every process it may
  // signal, so both must be refused before a signal is sent.
  EXPECT_EQ(kill_process(-1, 100ms), KillOutcome::kFailed);

  Child done({"/bin/true"});
  // Not reaped: it stays a zombie.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (done.alive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_process(done.pid()).status, ProcessInfo::Status::kZombie);
  EXPECT_EQ(kill_process(done.pid(), 100ms), KillOutcome::kZombie);

  std::ifstream kthreadd("/proc/2/stat");
  std::string stat;
  // Pid 2 is the kernel's thread parent on a plain host but can be something else, or absent, in a
  // container; the check runs only where the name confirms it.
  if (std::getline(kthreadd, stat) && stat.find("(kthreadd)") != std::string::npos) {
    EXPECT_EQ(read_process(2).status, ProcessInfo::Status::kNoExe);
  }
}

// A process may give itself a command name with a line break and a ')' in it; the kernel shows
// the name as it is in /proc/PID/stat, and the process must still be seen as running.
TEST(ProcessKill, ACommandNameWithALineBreakDoesNotHideTheProcess) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::prctl(PR_SET_NAME, "x\n) Z 1", 0, 0, 0);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(kill_process(pid, 3000ms), KillOutcome::kKilled);
  // Not reaped yet: the state after the real closing bracket says zombie.
  EXPECT_EQ(kill_own_process(pid, 100ms), KillOutcome::kZombie);
  ::kill(pid, SIGKILL);  // should the checks above have missed it
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(ProcessKill, KillsAndCountsTheZombieAsEnded) {
  TempDir dir;
  Child child({copy_program(kSleep, dir / "victim"), "60"});
  // The child belongs to this test and stays a zombie until wait_exit collects it, so kKilled must
  // come back without waiting for the pid to disappear.
  EXPECT_EQ(kill_process(child.pid(), 3000ms), KillOutcome::kKilled);
  auto status = child.wait_exit(1s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGKILL);
}

// Run as an unprivileged user against a process of another user: the executable cannot be read
// and the signal is refused.
TEST(ProcessKill, DeniedAccessIsToldApart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // Taken before the fork, so that the child aims at the test process itself; a signal that went
  // through would end the whole run.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group changes first, because once the user id is given up the process may no longer
    // change its groups.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(99);
    int read_status = static_cast<int>(read_process(parent).status);
    int kill_status = static_cast<int>(kill_process(parent, 100ms));
    // Both results travel in one exit status, the first as tens and the second as units: values 2
    // and 3 would give 23. This needs small enum values, since an exit status holds 8 bits, and 99
    // is taken by the failed user change. _exit keeps the forked copy from running the test
    // program's own shutdown.
    _exit(read_status * 10 + kill_status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ProcessInfo::Status::kDenied) * 10 +
                                     static_cast<int>(KillOutcome::kDenied));
}

// A process of another user is told apart and never ended by kill_own_process, even by root,
// which could end it.
TEST(ProcessKill, OnlyTheSameUsersProcessIsEnded) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  Child theirs(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", kSleep, "60"});
  Child mine({kSleep, "60"});
  // setpriv runs as root until it has changed user and started sleep.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The pid stays the same when setpriv turns into sleep, so the name shows when the change is
  // complete. Listing earlier could still find root's user id and make same_user true.
  while (read_process(theirs.pid()).name != "sleep" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);

  auto list = list_processes();
  ASSERT_TRUE(list);
  auto their_info = find(*list, theirs.pid());
  auto my_info = find(*list, mine.pid());
  ASSERT_TRUE(their_info && my_info);
  EXPECT_EQ(their_info->status, ProcessInfo::Status::kOk);
  EXPECT_EQ(their_info->name, "sleep");
  EXPECT_FALSE(their_info->same_user);
  EXPECT_TRUE(my_info->same_user);
  EXPECT_TRUE(find(*list, current_pid())->same_user);

  EXPECT_EQ(kill_own_process(theirs.pid(), 500ms), KillOutcome::kDenied);
  // Gives a wrongly sent signal time to take effect before the process is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(theirs.alive());
  EXPECT_EQ(kill_own_process(mine.pid(), 3000ms), KillOutcome::kKilled);
  auto status = mine.wait_exit(1s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_EQ(kill_own_process(999999999, 100ms), KillOutcome::kVanished);
}

TEST(ProcessTool, ParsesTheListingToolsOutput) {
  std::string output =
      "    1 /sbin/init\n"
      "    2 -\n"
      "   33 /tmp/a b/NC.EXE (deleted)\r\n"
      "\n"
      "   44 /opt/\"q\"\n"
      "  not a line\n"
      "   55 /usr/bin/norvek_antivirus_long_name\n";
  // Four of the seven lines survive: the "-" entry, the blank line and the one without a pid are
  // dropped. For pid 33 the line's carriage return and deleted mark go first, then the
  // directories, leaving "NC.EXE" with its case kept; quotes around a name go too.
  auto list = parse_process_list_tool_output(output);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].pid, 1);
  EXPECT_EQ(list[0].name, "init");
  EXPECT_EQ(list[1].pid, 33);
  EXPECT_EQ(list[1].name, "NC.EXE");
  EXPECT_EQ(list[2].name, "q");
  EXPECT_EQ(list[3].name, "norvek_antivirus_long_name");
}

TEST(ProcessTool, TheRealListingToolShowsOurChild) {
  TempDir dir;
  Child child({copy_program(kSleep, dir / "Long Name With Spaces.exe"), "60"});
  auto run = run_tool(process_list_tool_command(), 5000ms);
  ASSERT_EQ(run.outcome, ToolRun::Outcome::kFinished) << run.error;
  auto list = parse_process_list_tool_output(run.output);
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const ToolProcess& p) { return p.pid == child.pid(); });
  // Fatal on purpose, as the next line dereferences the iterator.
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->name, "Long Name With Spaces.exe");
}

TEST(RunTool, CapturesOutputAndExitStatus) {
  // The program receives a backslash and an n, and printf itself turns them into the line break.
  auto run = run_tool({"printf", "a\\nb"}, 5000ms);
  EXPECT_EQ(run.outcome, ToolRun::Outcome::kFinished);
  EXPECT_EQ(run.output, "a\nb");
  EXPECT_EQ(run.exit_status, 0);

  // Arguments reach the program as they are, with no shell between.
  run = run_tool({"printf", "%s", "$HOME;[x] `y`"}, 5000ms);
  EXPECT_EQ(run.output, "$HOME;[x] `y`");

  run = run_tool({"sh", "-c", "exit 3"}, std::nullopt);
  EXPECT_EQ(run.outcome, ToolRun::Outcome::kFinished);
  EXPECT_EQ(run.exit_status, 3);

  // A program that cannot be found is reported as not started, with an error text, rather than as
  // a finished run with some exit status.
  run = run_tool({"no-such-tool-ardyx"}, 5000ms);
  EXPECT_EQ(run.outcome, ToolRun::Outcome::kFailedToStart);
  EXPECT_FALSE(run.error.empty());
  EXPECT_EQ(run_tool({}, 5000ms).outcome, ToolRun::Outcome::kFailedToStart);
}

// A tool named without a path is the system's, whatever PATH and the working folder hold: a
// "ps" planted in the working folder, with "." and that folder first in PATH, is never run.
TEST(RunTool, BareNamesAreTheSystemsToolsNotPlantedOnes) {
  TempDir dir;
  const std::string marker = dir / "planted-ran";
  for (const char* name : {"ps", "kill"}) {
    std::ofstream script(dir / name);
    script << "#!/bin/sh\necho planted > '" << marker << "'\n";
    script.close();
    ::chmod((dir / name).c_str(), 0755);
  }
  const char* old_path_value = std::getenv("PATH");
  const std::string old_path = old_path_value ? old_path_value : "";
  Child victim({kSleep, "60"});
  ToolRun listing;
  ToolRun killing;
  {
    ScopedCwd in_planted(dir.path());
    ::setenv("PATH", (".:" + dir.path() + ":" + old_path).c_str(), 1);
    listing = run_tool(process_list_tool_command(), 5000ms);
    killing = run_tool({"kill", "-KILL", std::to_string(victim.pid())}, 5000ms);
    ::setenv("PATH", old_path.c_str(), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  ASSERT_EQ(listing.outcome, ToolRun::Outcome::kFinished) << listing.error;
  EXPECT_NE(listing.output.find(std::to_string(current_pid())), std::string::npos);
  ASSERT_EQ(killing.outcome, ToolRun::Outcome::kFinished) << killing.error;
  EXPECT_EQ(killing.exit_status, 0);
}

TEST(RunTool, TimeOutKillsTheTool) {
  auto start = std::chrono::steady_clock::now();
  auto run = run_tool({"sleep", "30"}, 200ms);
  EXPECT_EQ(run.outcome, ToolRun::Outcome::kTimedOut);
  // The bound lies well under the tool's 30 seconds, so it holds only if the call did not wait for
  // the tool, and far above 200 ms to allow for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunTool, InheritsNoOtherDescriptor) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // A number below 3 would be a standard stream, which the tool has open anyway, and the probe
  // would then prove nothing.
  ASSERT_GE(fd, 3);
  std::string probe = "test -e /proc/$$/fd/" + std::to_string(fd) + " && echo open || echo closed";
  auto run = run_tool({"sh", "-c", probe}, 5000ms);
  ::close(fd);
  EXPECT_EQ(run.output, "closed\n");
}

TEST(InstanceLock, OneHolderAtATimeAndFreedWithTheHolder) {
  std::string name = "ardyx-test-lock-" + std::to_string(::getpid());
  {
    auto first = InstanceLock::claim(name);
    EXPECT_EQ(first.state(), InstanceLock::State::kClaimed);
    EXPECT_EQ(InstanceLock::claim(name).state(), InstanceLock::State::kHeld);
    InstanceLock moved = std::move(first);
    EXPECT_TRUE(moved.claimed());
    EXPECT_EQ(InstanceLock::claim(name).state(), InstanceLock::State::kHeld);
  }
  EXPECT_EQ(InstanceLock::claim(name).state(), InstanceLock::State::kClaimed);
  EXPECT_EQ(InstanceLock::claim("").state(), InstanceLock::State::kFailed);
  const InstanceLock too_long = InstanceLock::claim(std::string(200, 'x'));
  EXPECT_EQ(too_long.state(), InstanceLock::State::kFailed);
  // A claim that could not be tried says why; one that was tried has no failure to tell.
  EXPECT_EQ(too_long.error().code(), ErrorCode::kNameTooLong);
  EXPECT_TRUE(InstanceLock::claim(name).error().ok());
}

// The kernel's name carries the user id: another user claims the same name beside us.
TEST(InstanceLock, EachUserHasANameOfTheirOwn) {
  EXPECT_EQ(InstanceLock::system_name("n"), "n.uid" + std::to_string(::getuid()));
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const std::string name = "ardyx-test-user-lock-" + std::to_string(::getpid());
  auto mine = InstanceLock::claim(name);
  ASSERT_TRUE(mine.claimed());
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(99);
    auto theirs = InstanceLock::claim(name);
    auto again = InstanceLock::claim(name);
    // The first claim is still alive when the second is made, so the expected pair is claimed,
    // then held. If users shared one name, the parent's claim would make the first held as well.
    _exit(static_cast<int>(theirs.state()) * 10 + static_cast<int>(again.state()));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(InstanceLock::State::kClaimed) * 10 +
                                     static_cast<int>(InstanceLock::State::kHeld));
  // The child's exit must not free the parent's claim, although the fork gave it a copy of the
  // object.
  EXPECT_EQ(InstanceLock::claim(name).state(), InstanceLock::State::kHeld);
}

TEST(ProcessEnumeration, SeamTurnsItOffWithoutTouchingTheTable) {
  EXPECT_TRUE(process_enumeration_available());
  set_process_enumeration_disabled_for_testing(true);
  EXPECT_FALSE(process_enumeration_available());
  EXPECT_TRUE(list_processes().has_value());
  // The switch outlives this test, so it must be reset for those that follow; the EXPECT checks
  // before it do not leave the test early, so a failure there still reaches this line.
  set_process_enumeration_disabled_for_testing(false);
  EXPECT_TRUE(process_enumeration_available());
}

}  // namespace
}  // namespace ardyx::platform
