#include "app/single_instance.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/capabilities.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/test_process.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::Child;
using ardyx::testing::copy_program;
using ardyx::testing::TempDir;
using platform::InstanceLock;
using namespace std::chrono_literals;

constexpr int kNobody = 65534;

// Each test claims a name of its own, so a running program or another test run is not
// disturbed by the claim (the kill by executable name still reaches every norvek_antivirus).
class SingleInstanceTest : public ::testing::TestWithParam<bool> {
 protected:
  SingleInstanceTest()
      : name_("ardyx-test-instance-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  // Starts a copy of the helper at `relative` and reads its first line; with `uid`, as that
  // user, and with `hide_tools`, with an empty /usr/bin (both need root).
  std::unique_ptr<Child> start(const std::string& relative, std::string* first_line,
                               std::vector<std::string> env = {}, int uid = -1,
                               bool hide_tools = false) {
    std::string path = copy_program(ARDYX_INSTANCE_HELPER, dir_ / relative);
    std::vector<std::string> argv = {path, name_};
    if (hide_tools) {
      argv.insert(argv.begin(), {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
                                 "mount -t tmpfs none /usr/bin && exec \"$0\" \"$@\""});
    }
    if (uid >= 0) {
      const std::string id = std::to_string(uid);
      argv.insert(argv.begin(),
                  {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    }
    if (!GetParam()) argv.push_back("--no-proc");
    auto child = std::make_unique<Child>(argv, env);
    *first_line = child->read_line(20s).value_or("<nothing>");
    return child;
  }

  std::string expected(const char* state) const {
    return std::string(state) + " psutil=" + (GetParam() ? "1" : "0");
  }

  bool name_held() const {
    return InstanceLock::claim(name_).state() == InstanceLock::State::kHeld;
  }

  TempDir dir_;
  std::string name_;
};

TEST_P(SingleInstanceTest, SecondInstanceEndsTheFirstAndTakesTheName) {
  std::string line;
  auto first = start("a/norvek_antivirus", &line);
  ASSERT_EQ(line, expected("claimed"));
  ASSERT_TRUE(name_held());

  auto second = start("b/norvek_antivirus", &line);
  // Nothing but its own status line: no failure was reported.
  EXPECT_EQ(line, expected("claimed"));
  auto status = first->wait_exit(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_TRUE(second->alive());
  EXPECT_TRUE(name_held());

  // Once the holder is gone for good the name is free again.
  second.reset();
  EXPECT_FALSE(name_held());
}

TEST_P(SingleInstanceTest, InstanceUnderAnotherFileNameSurvives) {
  std::string line;
  auto other = start("a/renamed_copy", &line);
  ASSERT_EQ(line, expected("claimed"));
  // An instance of the right name that has already ended (a zombie nobody reaped yet).
  Child gone({copy_program(ARDYX_INSTANCE_HELPER, dir_ / "z/norvek_antivirus"), name_, "--exit"});
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (gone.alive() && std::chrono::steady_clock::now() < deadline) ::usleep(10000);

  auto second = start("b/norvek_antivirus", &line);
  // The name stays with the survivor; the second runs on beside it, reporting nothing.
  EXPECT_EQ(line, expected("held"));
  EXPECT_TRUE(other->alive());
  EXPECT_TRUE(second->alive());
  EXPECT_FALSE(second->read_line(300ms).has_value());
}

TEST_P(SingleInstanceTest, HolderThatHasExitedLeavesNoTrace) {
  std::string line;
  auto first = start("a/norvek_antivirus", &line);
  ASSERT_EQ(line, expected("claimed"));
  first.reset();  // killed and reaped: the kernel has dropped the name

  auto second = start("b/norvek_antivirus", &line);
  EXPECT_EQ(line, expected("claimed"));
  EXPECT_FALSE(second->read_line(300ms).has_value());
}

// Letter case: enumeration compares image names exactly; the system tools, like the system's
// own kill-by-name tool, ignore case.
TEST_P(SingleInstanceTest, LetterCaseOfTheImageName) {
  std::string line;
  auto first = start("a/Norvek_Antivirus", &line);
  ASSERT_EQ(line, expected("claimed"));
  auto second = start("b/norvek_antivirus", &line);
  if (GetParam()) {
    EXPECT_EQ(line, expected("held"));
    EXPECT_TRUE(first->alive());
  } else {
    EXPECT_EQ(line, expected("claimed"));
    EXPECT_TRUE(first->wait_exit(5s).has_value());
  }
}

TEST_P(SingleInstanceTest, FailureToReachTheProcessesIsReported) {
  if (GetParam()) GTEST_SKIP() << "only the system tools can be made to fail from outside";
  // The tools are taken from the system's own folders whatever PATH says, so they are made to
  // fail by hiding /usr/bin (where /bin leads too) from the second start alone: a mount
  // namespace of its own with an empty folder mounted there, which needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hide the system's tools from one start";
  std::string line;
  auto first = start("a/norvek_antivirus", &line);
  ASSERT_EQ(line, expected("claimed"));
  auto second = start("b/norvek_antivirus", &line, {}, -1, /*hide_tools=*/true);
  EXPECT_EQ(line, "清理旧实例失败: ps: No such file or directory");
  EXPECT_EQ(second->read_line(5s).value_or(""), expected("held"));
  EXPECT_TRUE(first->alive());
}

// Each user has an instance of their own: a start, even by root, leaves another user's instance
// running and claims its own name beside it.
TEST_P(SingleInstanceTest, AnotherUsersInstanceRunsBeside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start an instance as another user";
  ::chmod(dir_.path().c_str(), 0755);  // the other user runs the helper from here
  std::string line;
  auto theirs = start("a/norvek_antivirus", &line, {}, kNobody);
  ASSERT_EQ(line, expected("claimed"));
  auto mine = start("b/norvek_antivirus", &line);
  auto other_mine = start("c/norvek_antivirus", &line);
  EXPECT_EQ(line, expected("claimed"));
  EXPECT_FALSE(other_mine->read_line(300ms).has_value());  // nothing went wrong
  EXPECT_TRUE(mine->wait_exit(5s).has_value());            // the same user's instance was ended
  EXPECT_TRUE(theirs->alive());
}

INSTANTIATE_TEST_SUITE_P(Forms, SingleInstanceTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Enumeration" : "Tools"; });

TEST(Capabilities, SettledOnceAndFixedAfterwards) {
  int probes = 0;
  EXPECT_TRUE(settle_has_win32([&] { return ++probes, true; }));
  EXPECT_TRUE(settle_has_win32([&] { return ++probes, false; }));
  EXPECT_TRUE(HAS_WIN32());
  EXPECT_EQ(probes, 1);
  EXPECT_TRUE(HAS_PSUTIL());  // /proc is readable here
  // The seam has no effect once the flag is settled.
  platform::set_process_enumeration_disabled_for_testing(true);
  EXPECT_TRUE(HAS_PSUTIL());
  platform::set_process_enumeration_disabled_for_testing(false);
}

}  // namespace
}  // namespace ardyx
