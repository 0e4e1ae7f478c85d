#include "platform/thread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace ardyx::platform {
namespace {

// Threads started again and again run each body once, on stacks that hold what the scan's code
// puts on them (a quarter of a mebibyte here), whichever earlier thread's stack they reuse.
TEST(Thread, EachBodyRunsOnceOnAReusedStack) {
  std::atomic<int> ran{0};
  std::atomic<int> intact{0};
  for (int round = 0; round < 50; ++round) {
    std::vector<Thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        std::array<unsigned char, 256 * 1024> local;
        std::memset(local.data(), i + round, local.size());
        if (local[local.size() / 2] == static_cast<unsigned char>(i + round)) ++intact;
        ++ran;
      });
    }
    for (Thread& t : threads) t.join();
  }
  EXPECT_EQ(ran.load(), 200);
  EXPECT_EQ(intact.load(), 200);
}

// Unlike std::thread, a thread that is destroyed or replaced unjoined is joined, not fatal.
TEST(Thread, DestroyingOrReplacingAnUnjoinedThreadJoinsIt) {
  std::atomic<bool> first{false};
  std::atomic<bool> second{false};
  const auto slow = [](std::atomic<bool>& done) {
    return [&done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
    };
  };
  {
    Thread t(slow(first));
    t = Thread(slow(second));
    EXPECT_TRUE(first.load());
    EXPECT_TRUE(t.joinable());
  }
  EXPECT_TRUE(second.load());
  Thread idle;
  EXPECT_FALSE(idle.joinable());
  idle.join();  // nothing to wait for
}

}  // namespace
}  // namespace ardyx::platform
