// Multi-lane MD5 against the platform's one-stream MD5 (OpenSSL on Linux), at every level this
// CPU runs: whole buffers at every block boundary, and streams fed in uneven pieces that start
// and finish at different times.
#include "engine/md5_lanes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/md5.h"

namespace ardyx {
namespace {

std::string bytes_of_length(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string hex(const std::optional<platform::Md5Digest>& digest) {
  if (!digest) return "(none)";
  static const char* const kDigits = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : *digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string reference(std::string_view bytes) { return hex(platform::md5_of(bytes)); }

class Md5LanesLevels : public testing::TestWithParam<Md5Level> {
 protected:
  void SetUp() override {
    if (!md5_level_supported(GetParam())) GTEST_SKIP() << "this CPU lacks the instruction set";
  }
};

TEST_P(Md5LanesLevels, WholeBuffersAtEveryBlockBoundary) {
  std::vector<std::string> inputs;
  for (std::size_t size = 0; size <= 200; ++size) inputs.push_back(bytes_of_length(size, size));
  for (const std::size_t size : {255, 256, 257, 4095, 4096, 4097, 65536 + 55, 1 << 20}) {
    inputs.push_back(bytes_of_length(size, static_cast<std::uint32_t>(size)));
  }
  inputs.push_back("abc");
  const std::vector<std::string_view> views(inputs.begin(), inputs.end());

  const auto digests = md5_lanes_digest_all(views, GetParam());
  ASSERT_EQ(digests.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(hex(digests[i]), reference(inputs[i])) << "length " << inputs[i].size();
  }
  EXPECT_EQ(hex(digests.back()), "900150983cd24fb0d6963f7d28e17f72");
}

// Streams of random lengths fed in random pieces (often not whole blocks), each lane started
// and finished on its own schedule while the others keep going.
TEST_P(Md5LanesLevels, StreamsFedUnevenlyFinishAtDifferentTimes) {
  Md5Lanes lanes(GetParam());
  ASSERT_EQ(lanes.level(), GetParam());
  ASSERT_EQ(lanes.lanes(), md5_lane_count(GetParam()));

  std::mt19937 random(17);
  constexpr int kStreams = 150;
  std::vector<std::string> streams;
  for (int i = 0; i < kStreams; ++i) {
    const std::size_t size = random() % 4 == 0 ? random() % 70000 : random() % 300;
    streams.push_back(bytes_of_length(size, 1000 + i));
  }
  struct InFlight {
    int stream = -1;
    std::size_t offset = 0;
  };
  std::vector<InFlight> flight(lanes.lanes());
  int next = 0;
  int done = 0;
  while (done < kStreams) {
    for (std::size_t lane = 0; lane < lanes.lanes(); ++lane) {
      if (flight[lane].stream < 0 && next < kStreams && random() % 3 != 0) {
        const std::optional<std::size_t> started = lanes.start();
        ASSERT_TRUE(started.has_value());
        flight[*started] = {next++, 0};
      }
    }
    for (std::size_t lane = 0; lane < lanes.lanes(); ++lane) {
      InFlight& f = flight[lane];
      if (f.stream < 0 || !lanes.hungry(lane)) continue;
      const std::string& s = streams[f.stream];
      if (f.offset == s.size()) {
        // Either end at once, or close and let the padding run with the other lanes.
        if (random() % 2 == 0) {
          EXPECT_EQ(hex(lanes.finish(lane)), reference(s)) << "stream " << f.stream;
          f.stream = -1;
          ++done;
        } else {
          ASSERT_TRUE(lanes.close(lane));
        }
        continue;
      }
      const std::size_t piece = std::min<std::size_t>(s.size() - f.offset, random() % 3000);
      ASSERT_TRUE(lanes.feed(lane, s.data() + f.offset, piece));
      f.offset += piece;
    }
    lanes.run();
    for (std::size_t lane = 0; lane < lanes.lanes(); ++lane) {
      if (!lanes.done(lane)) continue;
      EXPECT_EQ(hex(lanes.take(lane)), reference(streams[flight[lane].stream]))
          << "stream " << flight[lane].stream;
      flight[lane].stream = -1;
      ++done;
    }
  }
  EXPECT_EQ(lanes.busy(), 0u);
}

// Every count of busy lanes, spread over the lane slots rather than packed at the front, hashes
// alike: a step of few busy lanes takes a narrower kernel (or one lane at a time), which must
// pick exactly those lanes and leave the others as they were.
TEST_P(Md5LanesLevels, EveryCountOfBusyLanesAnywhereAmongThem) {
  Md5Lanes lanes(GetParam());
  const std::size_t slots = lanes.lanes();
  for (std::size_t busy = 1; busy <= slots; ++busy) {
    std::vector<std::string> streams(slots);
    for (std::size_t lane = 0; lane < slots; ++lane) {
      ASSERT_EQ(lanes.start(), lane);
      streams[lane] =
          bytes_of_length(5000 + 64 * lane, static_cast<std::uint32_t>(busy * 100 + lane));
    }
    // Keep `busy` lanes, every lane's turn coming at a different place for each count.
    std::vector<bool> kept(slots, false);
    for (std::size_t k = 0; k < busy; ++k) kept[(k * 7 + busy) % slots] = true;
    for (std::size_t lane = 0; lane < slots; ++lane) {
      if (!kept[lane]) {
        lanes.abandon(lane);
      } else {
        ASSERT_TRUE(lanes.feed(lane, streams[lane].data(), streams[lane].size()));
      }
    }
    ASSERT_EQ(lanes.busy(), busy);
    // Each lane is closed once it has hashed its input; run() stops whenever one is hungry.
    for (bool all_done = false; !all_done;) {
      all_done = true;
      for (std::size_t lane = 0; lane < slots; ++lane) {
        if (!kept[lane]) continue;
        if (lanes.hungry(lane)) {
          ASSERT_TRUE(lanes.close(lane));
        }
        all_done = all_done && lanes.done(lane);
      }
      lanes.run();
    }
    for (std::size_t lane = 0; lane < slots; ++lane) {
      if (!kept[lane]) continue;
      EXPECT_EQ(hex(lanes.take(lane)), reference(streams[lane])) << busy << " busy, lane " << lane;
    }
    ASSERT_EQ(lanes.busy(), 0u);
  }
}

TEST_P(Md5LanesLevels, RefusesMisuseAndReusesLanes) {
  Md5Lanes lanes(GetParam());
  const std::string big = bytes_of_length(10000, 3);
  const std::string small = bytes_of_length(100, 4);

  EXPECT_FALSE(lanes.feed(0, small.data(), small.size()));  // not started
  EXPECT_FALSE(lanes.finish(0).has_value());

  std::vector<std::size_t> started;
  while (const auto lane = lanes.start()) started.push_back(*lane);
  ASSERT_EQ(started.size(), lanes.lanes());
  EXPECT_EQ(lanes.busy(), lanes.lanes());

  // Feeding a lane that still holds input is refused (not at the scalar level, which hashes at
  // once and is always hungry).
  ASSERT_TRUE(lanes.feed(0, big.data(), big.size()));
  if (GetParam() != Md5Level::kScalar) {
    EXPECT_FALSE(lanes.hungry(0));
    EXPECT_FALSE(lanes.feed(0, small.data(), small.size()));
  }

  // A closed lane takes no more input; a lane still holding input cannot be closed or taken.
  ASSERT_TRUE(lanes.close(1 % lanes.lanes()));
  EXPECT_FALSE(lanes.close(1 % lanes.lanes()));
  EXPECT_FALSE(lanes.feed(1 % lanes.lanes(), small.data(), small.size()));
  if (GetParam() != Md5Level::kScalar) {
    EXPECT_FALSE(lanes.close(0));  // still holds input
    EXPECT_FALSE(lanes.take(0).has_value());
  }

  // An abandoned lane starts afresh; finishing without run still hashes all input.
  lanes.abandon(0);
  EXPECT_EQ(lanes.start(), std::optional<std::size_t>(0));
  ASSERT_TRUE(lanes.feed(0, small.data(), small.size()));
  EXPECT_EQ(hex(lanes.finish(0)), reference(small));

  EXPECT_EQ(lanes.start(), std::optional<std::size_t>(0));
  ASSERT_TRUE(lanes.feed(0, big.data(), big.size()));
  EXPECT_EQ(hex(lanes.finish(0)), reference(big));
  for (std::size_t lane = 1; lane < started.size(); ++lane) {
    EXPECT_EQ(hex(lanes.finish(lane)), reference(""));
  }
  EXPECT_EQ(lanes.busy(), 0u);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, Md5LanesLevels,
                         testing::Values(Md5Level::kScalar, Md5Level::kAvx2, Md5Level::kAvx512),
                         [](const testing::TestParamInfo<Md5Level>& info) {
                           return std::string(md5_level_name(info.param));
                         });

// Run by ctest once without the variable and once with each narrower level named.
TEST(Md5LanesLevel, FollowsTheCpuNarrowedByTheEnvironment) {
  const char* wanted = std::getenv("ARDYX_MD5_LANES");
  const Md5Level level = md5_lanes_level();
  EXPECT_TRUE(md5_level_supported(level));
  if (wanted == nullptr) {
    for (const Md5Level wider : {Md5Level::kAvx2, Md5Level::kAvx512}) {
      if (md5_level_supported(wider)) {
        EXPECT_GE(level, wider);
      }
    }
  } else if (std::string_view(wanted) == "scalar") {
    EXPECT_EQ(level, Md5Level::kScalar);
  } else if (std::string_view(wanted) == "avx2" && md5_level_supported(Md5Level::kAvx2)) {
    EXPECT_EQ(level, Md5Level::kAvx2);
  }
  EXPECT_EQ(Md5Lanes().level(), level);
}

}  // namespace
}  // namespace ardyx
