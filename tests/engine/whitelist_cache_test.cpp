#include "engine/whitelist_cache.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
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

  // Automatic saves as soon as they are asked for, so that a test can wait for each.
  static constexpr WhiteListCache::SavePolicy kAtOnce{std::chrono::milliseconds(0), 1.0,
                                                      std::chrono::milliseconds(0)};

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

// Keys are kept in blocks of their own storage: keys of any length the file may hold, the
// empty one first, come back exactly and in their order.
TEST_F(WhiteListCacheTest, LoadedKeysOfAnyLengthSurviveARoundTrip) {
  const cache_format::Entries stored = {
      {"", kNow}, {"a", kNow - 1}, {std::string(255, 'k'), kNow - 2}, {digest(7), kNow - 3}};
  write_all(file_, cache_format::encode(stored));

  WhiteListCache cache(file_.string(), at(kNow));
  EXPECT_EQ(cache.entries(), stored);
  EXPECT_TRUE(cache.is_safe(std::string(255, 'k')));
  EXPECT_FALSE(cache.is_safe(std::string(254, 'k')));
  cache.add_safe(digest(8));
  cache.save();
  cache_format::Entries want = stored;
  want.emplace_back(digest(8), kNow);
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

TEST_F(WhiteListCacheTest, ManyKeysAreFoundOnceEachAfterTheIndexGrows) {
  // Enough keys for the index to grow many times, loaded from a file and added one by one.
  cache_format::Entries stored;
  for (std::size_t i = 0; i < 3000; ++i) stored.emplace_back(digest(i), kNow);
  write_all(file_, cache_format::encode(stored));
  double now = kNow;
  WhiteListCache cache(file_.string(), [&now] { return now; });
  for (std::size_t i = 3000; i < 9000; ++i) cache.add_safe(digest(i));
  now += 1;
  for (std::size_t i = 0; i < 9000; i += 7) cache.add_safe(digest(i));  // already there
  EXPECT_EQ(cache.size(), 9000u);
  for (std::size_t i = 0; i < 9000; ++i) ASSERT_TRUE(cache.is_safe(digest(i))) << i;
  for (std::size_t i = 9000; i < 12000; ++i) ASSERT_FALSE(cache.is_safe(digest(i))) << i;
  const cache_format::Entries entries = cache.entries();
  ASSERT_EQ(entries.size(), 9000u);
  for (std::size_t i = 0; i < 9000; ++i) {
    EXPECT_EQ(entries[i].first, digest(i));
    EXPECT_EQ(entries[i].second, i % 7 == 0 ? kNow + 1 : kNow) << i;
  }
}

TEST_F(WhiteListCacheTest, EveryHundredthRecordWritesTheFile) {
  WhiteListCache cache(file_.string(), at(kNow), kAtOnce);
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
  WhiteListCache cache(file_.string(), at(kNow), kAtOnce);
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
  WhiteListCache cache(file_.string(), {}, kAtOnce);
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

// Each automatic save rewrites the whole file, so they are spaced by the map's growth: over a
// first scan, the bytes written stay within a small multiple of the final file, not a multiple
// of it per hundred records.
TEST_F(WhiteListCacheTest, AutomaticSavesWriteWithinFourTimesTheFinalFile) {
  const WhiteListCache::SavePolicy by_growth{std::chrono::milliseconds(0), 1.5,
                                             std::chrono::hours(1)};
  WhiteListCache cache(file_.string(), at(kNow), by_growth);
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < 4; ++t) {
    workers.emplace_back([&cache, t] {
      for (std::size_t i = 0; i < 10000; ++i) cache.add_safe(digest(t * 10000 + i));
    });
  }
  for (auto& w : workers) w.join();
  cache.save();  // as at exit
  const std::uint64_t final_size = fs::file_size(file_);
  EXPECT_EQ(cache_format::decode(read_all(file_))->size(), 40000u);
  EXPECT_LE(cache._bytes_saved(), 4 * final_size);
  EXPECT_GT(cache._bytes_saved(), final_size);  // the automatic saves did run

  // Saving a map that the file already holds writes nothing.
  const std::uint64_t before = cache._bytes_saved();
  cache.save();
  EXPECT_EQ(cache._bytes_saved(), before);
}

TEST_F(WhiteListCacheTest, AutomaticSavesKeepTheirLeastInterval) {
  const WhiteListCache::SavePolicy hourly{std::chrono::hours(1), 1.0, std::chrono::hours(1)};
  WhiteListCache cache(file_.string(), at(kNow), hourly);
  for (std::size_t i = 0; i < 100; ++i) cache.add_safe(digest(i));
  cache._wait_for_writer();  // the first save runs at once
  EXPECT_EQ(cache_format::decode(read_all(file_))->size(), 100u);
  for (std::size_t i = 100; i < 1000; ++i) cache.add_safe(digest(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(cache_format::decode(read_all(file_))->size(), 100u);
  cache.save();  // an explicit save is never held back
  EXPECT_EQ(cache_format::decode(read_all(file_))->size(), 1000u);
}

// An interrupted save leaves "safe_cache.pkl." + six letters or digits beside the file. Those
// are removed when the cache loads; nothing else is touched.
TEST_F(WhiteListCacheTest, LoadRemovesLeftoverTemporaryFilesOfItsOwnOnly) {
  write_all(file_, cache_format::encode({{digest(1), kNow}}));
  struct Row {
    std::string name;
    enum Kind { kFile, kLink, kDir, kForeign } kind;
    bool removed;
  } rows[] = {
      {"safe_cache.pkl.a1B2c3", Row::kFile, true},
      {"safe_cache.pkl.ZZZZZZ", Row::kFile, true},
      {"safe_cache.pkl.a1B2c", Row::kFile, false},    // five characters
      {"safe_cache.pkl.a1B2c3d", Row::kFile, false},  // seven
      {"safe_cache.pkl.a1-2c3", Row::kFile, false},   // not a letter or digit
      {"other.pkl.a1B2c3", Row::kFile, false},
      {"safe_cache.pkl.link00", Row::kLink, false},
      {"safe_cache.pkl.dir000", Row::kDir, false},
      {"safe_cache.pkl.other0", Row::kForeign, false},  // another user's
  };
  write_all(dir_ / "link_target", "keep me");
  for (const Row& row : rows) {
    const fs::path p = dir_ / row.name;
    switch (row.kind) {
      case Row::kFile:
        write_all(p, "partial");
        break;
      case Row::kLink:
        fs::create_symlink(dir_ / "link_target", p);
        break;
      case Row::kDir:
        fs::create_directory(p);
        break;
      case Row::kForeign:
        write_all(p, "theirs");
        if (::geteuid() != 0 || ::chown(p.c_str(), 4242, 4242) != 0) fs::remove(p);
        break;
    }
  }
  WhiteListCache cache(file_.string(), at(kNow));
  EXPECT_EQ(cache.size(), 1u);
  for (const Row& row : rows) {
    if (row.kind == Row::kForeign && ::geteuid() != 0) continue;
    EXPECT_EQ(!fs::exists(fs::symlink_status(dir_ / row.name)), row.removed) << row.name;
  }
  EXPECT_EQ(read_all(dir_ / "link_target"), "keep me");
}

// What stands at the cache's name is read only when it is a regular file of bounded size: a
// FIFO does not hold up the start, a device does not fill the memory.
TEST_F(WhiteListCacheTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  auto loading =
      std::async(std::launch::async, [&] { return WhiteListCache(file_.string()).size(); });
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the cache's load blocked on a FIFO";
    ::close(::open(file_.c_str(), O_WRONLY | O_NONBLOCK));  // lets the blocked open go on
  }
  EXPECT_EQ(loading.get(), 0u);
  fs::remove(file_);

  fs::create_symlink("/dev/zero", file_);
  EXPECT_EQ(WhiteListCache(file_.string()).size(), 0u);
  fs::remove(file_);

  // A valid beginning, then far more than any cache this program writes (a sparse file).
  write_all(file_, cache_format::encode({{digest(1), kNow}}));
  fs::resize_file(file_, std::uintmax_t{300} << 20);
  EXPECT_EQ(WhiteListCache(file_.string(), at(kNow)).size(), 0u);
}

}  // namespace
}  // namespace ardyx
