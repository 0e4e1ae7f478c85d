#include "engine/whitelist_cache.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace ardyx {
namespace {

namespace fs = std::filesystem;

constexpr double kNow = 1700000000.0;
constexpr double kDay = 86400.0;

std::string digest(std::size_t i) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016zx%016zx", i * 0x9E3779B97F4A7C15u, i);
  return buf;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

class WhiteListCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "wlcache_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    file_ = dir_ / "safe_cache.pkl";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // Names in the directory other than the cache file itself: leftovers of a save.
  std::vector<std::string> stray_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path() != file_) out.push_back(e.path().filename().string());
    }
    return out;
  }

  static WhiteListCache::Clock at(double t) {
    return [t] { return t; };
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(WhiteListCacheTest, MissingOrUnreadableFileGivesEmptyCache) {
  EXPECT_EQ(WhiteListCache(file_.string()).size(), 0u);

  for (const std::string& junk : {std::string(), std::string("not a cache"),
                                  cache_format::encode({{digest(1), kNow}}).substr(0, 40)}) {
    write_all(file_, junk);
    WhiteListCache cache(file_.string(), at(kNow));
    EXPECT_EQ(cache.size(), 0u);
    // The next save replaces the bad file.
    cache.add_safe(digest(2));
    cache.save();
    ASSERT_TRUE(cache_format::decode(read_all(file_)).has_value());
  }

  fs::create_directory(dir_ / "a_directory");
  EXPECT_EQ(WhiteListCache((dir_ / "a_directory").string()).size(), 0u);
}

TEST_F(WhiteListCacheTest, LoadDropsRecordsOlderThanSevenDaysAndKeepsOrder) {
  const cache_format::Entries stored = {
      {digest(1), kNow - 6 * kDay},         {digest(2), kNow - 8 * kDay},
      {digest(3), kNow - 7 * kDay},         {digest(4), kNow + 3 * kDay},
      {digest(5), kNow - 7 * kDay - 0.001}, {digest(6), kNow},
  };
  write_all(file_, cache_format::encode(stored));

  WhiteListCache cache(file_.string(), at(kNow));
  const cache_format::Entries want = {
      {digest(1), kNow - 6 * kDay},
      {digest(3), kNow - 7 * kDay},  // exactly seven days old stays
      {digest(4), kNow + 3 * kDay},  // a time in the future stays
      {digest(6), kNow},
  };
  EXPECT_EQ(cache.entries(), want);
  EXPECT_FALSE(cache.is_safe(digest(2)));

  // The survivors are what the next save writes back.
  cache.save();
  EXPECT_EQ(cache_format::decode(read_all(file_)), want);
}

TEST_F(WhiteListCacheTest, LookupIsExactAndAddIgnoresOtherLengths) {
  WhiteListCache cache(file_.string(), at(kNow));
  const std::string d = "0123456789abcdef0123456789abcdef";
  for (const std::string& bad : {std::string(), d.substr(0, 31), d + "0"}) cache.add_safe(bad);
  EXPECT_EQ(cache.size(), 0u);

  cache.add_safe(d);
  EXPECT_TRUE(cache.is_safe(d));
  EXPECT_FALSE(cache.is_safe("0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_FALSE(cache.is_safe(d.substr(0, 31)));
}

// The length rule counts characters, not bytes: 16 two-byte characters make 32 bytes.
TEST_F(WhiteListCacheTest, AddCountsCharactersNotBytes) {
  WhiteListCache cache(file_.string(), at(kNow));
  std::string short_text, long_text;
  for (int i = 0; i < 16; ++i) short_text += "\xC3\xA9";  // 16 characters, 32 bytes
  for (int i = 0; i < 32; ++i) long_text += "\xC3\xA9";   // 32 characters, 64 bytes
  cache.add_safe(short_text);
  EXPECT_FALSE(cache.is_safe(short_text));
  cache.add_safe(long_text);
  EXPECT_TRUE(cache.is_safe(long_text));
}

TEST_F(WhiteListCacheTest, ReAddedDigestKeepsItsPlaceAndGetsNewTime) {
  double now = kNow;
  WhiteListCache cache(file_.string(), [&now] { return now; });
  cache.add_safe(digest(1));
  cache.add_safe(digest(2));
  now += 50.5;
  cache.add_safe(digest(1));
  const cache_format::Entries want = {{digest(1), kNow + 50.5}, {digest(2), kNow}};
  EXPECT_EQ(cache.entries(), want);
}

TEST_F(WhiteListCacheTest, EveryHundredthRecordWritesTheFile) {
  WhiteListCache cache(file_.string(), at(kNow));
  for (std::size_t i = 0; i < 99; ++i) cache.add_safe(digest(i));
  EXPECT_FALSE(fs::exists(file_));
  cache.add_safe(digest(99));
  cache._wait_for_writer();
  ASSERT_TRUE(fs::exists(file_));
  EXPECT_EQ(cache_format::decode(read_all(file_))->size(), 100u);

  for (std::size_t i = 100; i < 199; ++i) cache.add_safe(digest(i));
  cache._wait_for_writer();
  EXPECT_EQ(cache_format::decode(read_all(file_))->size(), 100u);
  cache.add_safe(digest(199));
  cache._wait_for_writer();
  EXPECT_EQ(cache_format::decode(read_all(file_))->size(), 200u);
  EXPECT_TRUE(stray_files().empty());

  // And a fresh cache reads back exactly what was written.
  EXPECT_EQ(WhiteListCache(file_.string(), at(kNow)).entries(), cache.entries());
}

TEST_F(WhiteListCacheTest, SaveIntoUnwritablePlaceIsSilentAndKeepsTheMap) {
  // A path below a regular file cannot be created by anyone, root included.
  write_all(dir_ / "plain", "x");
  WhiteListCache cache((dir_ / "plain" / "safe_cache.pkl").string(), at(kNow));
  for (std::size_t i = 0; i < 250; ++i) cache.add_safe(digest(i));
  cache.save();
  EXPECT_EQ(cache.size(), 250u);
  EXPECT_TRUE(cache.is_safe(digest(249)));

  // A directory without write permission (not enforced for root).
  if (::geteuid() != 0) {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    WhiteListCache ro(file_.string(), at(kNow));
    for (std::size_t i = 0; i < 100; ++i) ro.add_safe(digest(i));
    ro.save();
    EXPECT_EQ(ro.size(), 100u);
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(file_));
  }
}

TEST_F(WhiteListCacheTest, FailedSaveLeavesOldFileWholeAndNoTempFile) {
  WhiteListCache cache(file_.string(), at(kNow));
  for (std::size_t i = 0; i < 1950; ++i) cache.add_safe(digest(i));
  cache._wait_for_writer();
  cache.save();
  const std::string before = read_all(file_);
  // Not reaching the next hundred, so no automatic save happens here.
  for (std::size_t i = 1950; i < 1960; ++i) cache.add_safe(digest(i));

  // A file size limit below the new file makes the write fail part-way, as a full disk would.
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  cache.save();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_TRUE(read_all(file_) == before);
  EXPECT_TRUE(stray_files().empty());
  EXPECT_EQ(cache.size(), 1960u);

  // The rename target being a directory also fails after the temporary file was written.
  const fs::path as_dir = dir_ / "taken";
  fs::create_directories(as_dir / "inside");
  WhiteListCache blocked(as_dir.string(), at(kNow));
  blocked.add_safe(digest(1));
  blocked.save();
  EXPECT_TRUE(fs::is_directory(as_dir));
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename().string().rfind("taken.", 0), std::string::npos) << e.path();
  }
}

TEST_F(WhiteListCacheTest, ConcurrentAddsAndSavesLoseNothing) {
  constexpr std::size_t kThreads = 8, kPerThread = 5000;
  WhiteListCache cache(file_.string());
  std::atomic<bool> done{false};
  // An extra thread saving all along, beside the automatic saves at every hundredth record.
  std::thread saver([&] {
    while (!done.load()) cache.save();
  });
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < kThreads; ++t) {
    workers.emplace_back([&cache, t] {
      for (std::size_t i = 0; i < kPerThread; ++i) {
        const std::string d = digest(t * kPerThread + i);
        cache.add_safe(d);
        if (!cache.is_safe(d)) ADD_FAILURE() << "lost " << d;
      }
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  saver.join();
  cache._wait_for_writer();
  // The automatic save at the 40,000th record took the newest snapshot of all records so far,
  // and no older snapshot may have replaced it since.
  EXPECT_EQ(WhiteListCache(file_.string()).size(), kThreads * kPerThread);
  cache.save();

  EXPECT_EQ(cache.size(), kThreads * kPerThread);
  WhiteListCache reloaded(file_.string());
  ASSERT_EQ(reloaded.size(), kThreads * kPerThread);
  for (std::size_t i = 0; i < kThreads * kPerThread; ++i) {
    ASSERT_TRUE(reloaded.is_safe(digest(i))) << i;
  }
  EXPECT_EQ(reloaded.entries(), cache.entries());
  EXPECT_TRUE(stray_files().empty());
}

}  // namespace
}  // namespace ardyx
