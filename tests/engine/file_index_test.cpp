#include "engine/file_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using platform::FileIdentity;
using platform::Md5Digest;

// Far later than every time in the synthetic identities, so that all of them count as settled.
constexpr std::int64_t LATE = 4'000'000'000'000'000'000;

std::int64_t late_clock() { return LATE; }

// Ten seconds from now: files written by the test count as settled.
std::int64_t soon_clock() {
  // The system clock is needed because file times count from the same epoch. The lead must be at
  // least kFileIndexSettleNs, or inserts made right after a write would be refused.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() +
         10'000'000'000;
}

// Gives distinct n distinct identities: n = 42 yields 7, 42, 423, 1'700'000'000'000'042'000 and
// that last value plus 5.
FileIdentity ident(std::uint64_t n, std::uint64_t device = 7) {
  const auto t = static_cast<std::int64_t>(1'700'000'000'000'000'000 + n * 1000);
  return {device, n, n * 10 + 3, t, t + 5};
}

// The shift repeats every eight bytes, so only the low 15 bits of n count. Digests are distinct
// for n below 32768; n and n + 32768 would share one, which a test comparing them could not
// notice.
Md5Digest digest_of(std::uint64_t n) {
  Md5Digest d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>((n >> (i % 8)) + i);
  return d;
}

// Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a function that has
// a return value. On failure the test goes on with whatever data holds.
std::string read_bytes(const std::string& path) {
  std::string data;
  EXPECT_TRUE(platform::read_file(path, data));
  return data;
}

class FileIndexTest : public ::testing::Test {
 protected:
  // Must stay above path, whose initializer uses it; members are initialized in declaration order.
  testing::TempDir dir;
  std::string path = dir / "safe_cache.idx";
  // Each call opens the same path anew, so a second call after a save acts like a program restart.
  FileIndex make(std::size_t cap = kFileIndexMaxRecords) {
    return FileIndex(path, cap, late_clock);
  }
};

TEST_F(FileIndexTest, HitOnlyWhenAllFiveValuesMatch) {
  FileIndex index = make();
  const FileIdentity id = ident(42);
  EXPECT_FALSE(index.lookup(id));
  ASSERT_TRUE(index.insert(id, digest_of(42)));
  EXPECT_FALSE(index.lookup(id)) << "an insert shows only after a merge";
  index.merge();
  ASSERT_EQ(index.lookup(id), digest_of(42));

  const std::vector<std::pair<const char*, std::function<void(FileIdentity&)>>> changes = {
      {"device", [](FileIdentity& f) { ++f.device; }},
      {"inode", [](FileIdentity& f) { ++f.inode; }},
      {"size", [](FileIdentity& f) { ++f.size; }},
      {"mtime", [](FileIdentity& f) { ++f.mtime_ns; }},
      {"ctime", [](FileIdentity& f) { ++f.ctime_ns; }},
  };
  for (const auto& [name, change] : changes) {
    // Starts from a fresh copy in each round, so exactly one value differs from the recorded
    // identity.
    FileIdentity other = id;
    change(other);
    EXPECT_FALSE(index.lookup(other)) << name;
  }

  // A new digest for the same file replaces the old record.
  FileIdentity rewritten = id;
  // Only the change time moves, so the merge must replace the record rather than add one: the size
  // stays 1 and the old identity no longer hits.
  rewritten.ctime_ns += 1000;
  ASSERT_TRUE(index.insert(rewritten, digest_of(43)));
  index.merge();
  EXPECT_EQ(index.size(), 1u);
  EXPECT_FALSE(index.lookup(id));
  EXPECT_EQ(index.lookup(rewritten), digest_of(43));
}

TEST_F(FileIndexTest, RealFileChangesAreMisses) {
  FileIndex index(path, kFileIndexMaxRecords, soon_clock);
  const std::string file = dir.write("a.exe", "first content");
  const std::optional<FileIdentity> original = platform::file_identity(file);
  ASSERT_TRUE(original);
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::file_identity(fd), original) << "by path and by descriptor alike";
  ::close(fd);
  ASSERT_TRUE(index.insert(*original, digest_of(1)));
  index.merge();
  ASSERT_EQ(index.lookup(*platform::file_identity(file)), digest_of(1));

  // Each step changes the file the way a user or a program would; each must be a miss.
  const std::vector<std::pair<const char*, std::function<void(const FileIdentity&)>>> steps = {
      {"same-size overwrite", [&](const FileIdentity&) { dir.write("a.exe", "FIRST CONTENT"); }},
      {"append", [&](const FileIdentity&) { dir.write("a.exe", "FIRST CONTENT and more"); }},
      {"mode change", [&](const FileIdentity&) { ::chmod(file.c_str(), 0600); }},
      {"times put back",
       [&](const FileIdentity& before) {
         // The first entry leaves the access time alone; the second restores the modification
         // time, split into seconds and a remainder below one billion. The kernel sets the change
         // time itself, so that value alone reveals the step.
         struct timespec times[2] = {
             {0, UTIME_OMIT}, {before.mtime_ns / 1'000'000'000, before.mtime_ns % 1'000'000'000}};
         ::utimensat(AT_FDCWD, file.c_str(), times, 0);
       }},
      {"replaced by another file",
       [&](const FileIdentity&) {
         // Both files exist at once before the rename, so the inode is bound to differ even though
         // the content equals the very first one.
         const std::string other = dir.write("b.exe", "first content");
         std::filesystem::rename(other, file);
       }},
  };
  for (const auto& [name, step] : steps) {
    const FileIdentity before = *platform::file_identity(file);
    // Records the current state first and proves that it hits; without this a later miss could
    // just mean that nothing was stored.
    ASSERT_TRUE(index.insert(before, digest_of(2)));
    index.merge();
    ASSERT_EQ(index.lookup(before), digest_of(2)) << name;
    // File times move in clock ticks; wait for the next one so that the step shows in them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    step(before);
    const std::optional<FileIdentity> after = platform::file_identity(file);
    ASSERT_TRUE(after) << name;
    EXPECT_NE(*after, before) << name;
    EXPECT_FALSE(index.lookup(*after)) << name;
  }
  EXPECT_FALSE(platform::file_identity(dir.path())) << "a directory has no file identity";
  EXPECT_FALSE(platform::file_identity(dir / "missing"));
}

TEST_F(FileIndexTest, RecentlyChangedFileIsNotRecorded) {
  std::int64_t now = 2'000'000'000'000'000'000;  // not const: captured by the clock
  FileIndex index(path, kFileIndexMaxRecords, [now] { return now; });
  FileIdentity fresh = ident(1);
  // One nanosecond short of the settle time is refused, and an age of exactly kFileIndexSettleNs
  // is accepted below. The clock holds a copy of now, so time stands still between the two.
  fresh.ctime_ns = now - kFileIndexSettleNs + 1;
  EXPECT_FALSE(index.insert(fresh, digest_of(1)));
  FileIdentity settled = fresh;
  settled.ctime_ns = now - kFileIndexSettleNs;
  EXPECT_TRUE(index.insert(settled, digest_of(1)));
  index.merge();
  EXPECT_EQ(index.size(), 1u);
}

TEST_F(FileIndexTest, DevicesBeyondThirtyTwoBitsAreNeverRecordedNorLoaded) {
  // The low 32 bits of this device are zero, so a careless cut would turn it into device 0, which
  // the lookup of ident(5, 0) would then find. UINT32_MAX is the largest device that still fits.
  const FileIdentity wide = ident(5, std::uint64_t{1} << 40);
  const FileIdentity narrow = ident(6, UINT32_MAX);
  {
    FileIndex index = make();
    EXPECT_FALSE(index.insert(wide, digest_of(5)));
    ASSERT_TRUE(index.insert(narrow, digest_of(6)));
    index.merge();
    EXPECT_FALSE(index.lookup(wide));
    EXPECT_FALSE(index.lookup(ident(5, 0))) << "not taken for the device cut to 32 bits";
    EXPECT_EQ(index.lookup(narrow), digest_of(6));
  }
  // A file that holds such a record (written elsewhere) loads without it.
  const std::vector<file_index_format::Record> records = {{wide, digest_of(5)},
                                                          {narrow, digest_of(6)}};
  // Encoding the records directly bypasses the check in insert, so the load has to drop the wide
  // one by itself.
  ASSERT_TRUE(platform::write_file_atomic(path, file_index_format::encode(records)));
  FileIndex loaded = make();
  EXPECT_EQ(loaded.size(), 1u);
  EXPECT_FALSE(loaded.lookup(wide));
  EXPECT_EQ(loaded.lookup(narrow), digest_of(6));
}

// A record's tag travels with it through a save and a load; a lookup without a tag finds only
// records of tag 0, so a tagged record's digest never passes for a file's plain one.
TEST_F(FileIndexTest, TagsAreKeptBesideTheDigest) {
  {
    FileIndex index = make();
    ASSERT_TRUE(index.insert(ident(1), digest_of(1)));
    ASSERT_TRUE(index.insert(ident(2), digest_of(2), 5));
    ASSERT_TRUE(index.insert(ident(3), Md5Digest{}, 255));
    FileIdentity huge = ident(4);
    huge.size = kFileIndexSizeMask + 1;  // no room for the tag: never recorded
    EXPECT_FALSE(index.insert(huge, digest_of(4)));
    ASSERT_TRUE(index.save());
  }
  FileIndex index = make();
  struct Row {
    std::uint64_t n;
    std::uint8_t tag;
    Md5Digest digest;
  } rows[] = {{1, 0, digest_of(1)}, {2, 5, digest_of(2)}, {3, 255, Md5Digest{}}};
  for (const Row& row : rows) {
    std::uint8_t tag = 99;
    EXPECT_EQ(index.lookup(ident(row.n), &tag), row.digest) << row.n;
    EXPECT_EQ(tag, row.tag) << row.n;
    EXPECT_EQ(index.lookup(ident(row.n)).has_value(), row.tag == 0) << row.n;
  }
  // The size still has to match exactly.
  FileIdentity other = ident(2);
  ++other.size;
  std::uint8_t tag = 0;
  EXPECT_FALSE(index.lookup(other, &tag));
}

TEST_F(FileIndexTest, SaveAndLoadKeepRecordsAndAge) {
  // Enough records that a save writes them in several pieces. Records of one age go in key
  // order, device first: record kCount (device 2) is written last.
  constexpr std::uint64_t kCount = 2999;
  {
    FileIndex index = make();
    for (std::uint64_t n = 1; n <= kCount; ++n)
      ASSERT_TRUE(index.insert(ident(n, n % 3), digest_of(n)));
    // No merge is called before this: save takes in the pending inserts itself, which leaves none.
    ASSERT_TRUE(index.save());
    EXPECT_EQ(index.pending(), 0u);
  }
  {
    FileIndex index = make();
    ASSERT_EQ(index.size(), kCount);
    // Refreshed by a lookup, record 1 is now younger than records 2 to kCount.
    ASSERT_TRUE(index.lookup(ident(1, 1)));
    ASSERT_TRUE(index.save());
  }
  FileIndex full = make();
  ASSERT_EQ(full.size(), kCount);
  // These lookups hit in memory only. Nothing is saved before the smaller index loads, so it still
  // sees the ages written above.
  for (std::uint64_t n = 1; n <= kCount; ++n) EXPECT_EQ(full.lookup(ident(n, n % 3)), digest_of(n));
  // Loaded with a smaller cap, the youngest records stay: record 1 and the last ones written.
  FileIndex small = make(100);
  EXPECT_EQ(small.size(), 100u);
  EXPECT_TRUE(small.lookup(ident(1, 1)));
  EXPECT_TRUE(small.lookup(ident(kCount, kCount % 3)));
  // Device 2 holds 1000 records (2, 5, up to 2999) and record 2 comes first among them, so a cap
  // of 100 cannot reach back to it.
  EXPECT_FALSE(small.lookup(ident(2, 2)));
}

TEST_F(FileIndexTest, CapDropsTheOldestRecords) {
  FileIndex index = make(300);
  // Four generations of 100 records each.
  for (std::uint64_t g = 0; g < 4; ++g) {
    for (std::uint64_t n = g * 100; n < g * 100 + 100; ++n) index.insert(ident(n), digest_of(n));
    // By now record 5 has been merged, so the lookup finds it and renews its age before the next
    // generation pushes out old records.
    if (g == 2) {
      ASSERT_TRUE(index.lookup(ident(5))) << "found again: young again";
    }
    index.merge();
  }
  // The last merge has 400 records for 300 places. The 100 dropped are the 99 of the first hundred
  // other than record 5, plus one of the second hundred.
  EXPECT_EQ(index.size(), 300u);
  EXPECT_TRUE(index.lookup(ident(5)));
  EXPECT_FALSE(index.lookup(ident(6)));
  EXPECT_FALSE(index.lookup(ident(99)));
  EXPECT_TRUE(index.lookup(ident(199)));
  EXPECT_TRUE(index.lookup(ident(399)));
  int kept_first = 0;
  for (std::uint64_t n = 100; n < 200; ++n) kept_first += index.lookup(ident(n)) ? 1 : 0;
  EXPECT_EQ(kept_first, 99) << "one of the second hundred makes room for record 5";

  // Pending inserts beyond the threshold merge by themselves, so memory stays bounded.
  for (std::uint64_t n = 1000; n < 1000 + 4 * index.merge_threshold(); ++n) {
    index.insert(ident(n), digest_of(n));
    // The comparison is strict: the insert that brings the pending count to the threshold must
    // also merge before it returns.
    ASSERT_LT(index.pending(), index.merge_threshold());
    ASSERT_LE(index.size(), 300u);
  }
}

TEST_F(FileIndexTest, CapFollowsTheFilesSeenUpToTheCeiling) {
  {
    FileIndex index(path, 300, late_clock, 1000);
    // Announced before the inserts, the cap holds them all, with room for a quarter more.
    index.expect_files(600);
    EXPECT_EQ(index.max_records(), 750u);
    for (std::uint64_t n = 0; n < 600; ++n) ASSERT_TRUE(index.insert(ident(n), digest_of(n)));
    index.merge();
    EXPECT_EQ(index.size(), 600u);
    EXPECT_TRUE(index.lookup(ident(0)));
    // Never beyond the ceiling, and never smaller again.
    index.expect_files(5000);
    EXPECT_EQ(index.max_records(), 1000u);
    index.expect_files(10);
    EXPECT_EQ(index.max_records(), 1000u);
    ASSERT_TRUE(index.save());
  }
  // A restart keeps what was saved, up to the ceiling, however small its starting cap.
  FileIndex loaded(path, 300, late_clock, 1000);
  EXPECT_EQ(loaded.size(), 600u);
  EXPECT_TRUE(loaded.lookup(ident(0)));
  FileIndex below(path, 300, late_clock, 500);
  EXPECT_EQ(below.size(), 500u);
  // Without a ceiling the cap stays where it began.
  FileIndex fixed(path, 300, late_clock);
  fixed.expect_files(600);
  EXPECT_EQ(fixed.max_records(), 300u);
  EXPECT_EQ(fixed.size(), 300u);
}

TEST_F(FileIndexTest, MergesComeLessOftenAsTheIndexGrows) {
  // Each merge moves every merged record, so a fixed step between merges would make a large
  // first scan's merges cost the square of its files: the step grows with the index instead.
  FileIndex index(path, 1000, late_clock, 1'000'000);
  index.expect_files(200'000);
  const std::size_t first = index.merge_threshold();
  std::size_t merges = 0;
  std::size_t last_size = 0;
  for (std::uint64_t n = 0; n < 200'000; ++n) {
    ASSERT_TRUE(index.insert(ident(n), digest_of(n)));
    ASSERT_LT(index.pending(), index.merge_threshold());
    if (index.size() != last_size) {
      ++merges;
      last_size = index.size();
    }
  }
  EXPECT_GT(index.merge_threshold(), first);
  EXPECT_EQ(index.merge_threshold(), index.size() / 16);
  // 200,000 inserts at a fixed step of 256 would merge 781 times.
  EXPECT_LT(merges, 120u);
  index.merge();
  EXPECT_EQ(index.size(), 200'000u);
}

TEST_F(FileIndexTest, DamagedFilesGiveAnEmptyIndex) {
  std::vector<file_index_format::Record> records;
  for (std::uint64_t n = 1; n <= 3; ++n) records.push_back({ident(n), digest_of(n)});
  const std::string good = file_index_format::encode(records);
  // A 32-byte header and 56 bytes per record make 200 bytes, with records starting at 32, 88 and
  // 144. The offsets in the cases below rely on this layout; byte 100, for example, lies in the
  // second record.
  ASSERT_EQ(good.size(), 32u + 3 * 56);
  // Edits a copy, so each case carries a single defect and good stays intact for the check at the
  // end.
  auto with_byte = [&](std::size_t at, char value) {
    std::string s = good;
    s[at] = value;
    return s;
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"header cut short", good.substr(0, 20)},
      {"header only", good.substr(0, 32)},
      {"cut inside a record", good.substr(0, good.size() - 10)},
      {"one record missing", good.substr(0, good.size() - 56)},
      {"a byte too many", good + '\0'},
      {"other magic", with_byte(0, 'X')},
      {"other version", with_byte(8, 2)},
      {"other record size", with_byte(12, 64)},
      {"count too large", with_byte(23, 1)},
      {"damaged record", with_byte(100, static_cast<char>(good[100] ^ 1))},
      {"damaged digest", with_byte(good.size() - 1, static_cast<char>(good.back() ^ 0x80))},
      {"damaged checksum", with_byte(24, static_cast<char>(good[24] ^ 1))},
  };
  for (const auto& [name, bytes] : cases) {
    // Each case runs twice: decode must reject the bytes, and an index opened on them must start
    // empty instead of failing.
    EXPECT_FALSE(file_index_format::decode(bytes)) << name;
    ASSERT_TRUE(platform::write_file_atomic(path, bytes));
    EXPECT_EQ(make().size(), 0u) << name;
  }
  // The untouched bytes load all three records, which shows that the rejections above came from
  // the edits.
  ASSERT_TRUE(platform::write_file_atomic(path, good));
  EXPECT_EQ(make().size(), 3u);

  // A file that cannot be read at all: a directory in the index's place.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(make().size(), 0u);
}

// Interrupted saves leave their temporary files (the index's name + "." + six letters or
// digits); the next load removes those and nothing else of a similar name.
TEST_F(FileIndexTest, LoadRemovesTheTemporariesOfInterruptedSaves) {
  {
    FileIndex index = make();
    index.insert(ident(1), digest_of(1));
    ASSERT_TRUE(index.save());
  }
  const std::string torn = file_index_format::encode({}).substr(0, 20);
  const std::vector<std::string> stale = {
      dir.write("safe_cache.idx.a1B2c3", torn),
      dir.write("safe_cache.idx.ZZZZZZ", std::string(4096, 'x'))};
  const std::vector<std::string> kept = {dir.write("safe_cache.idx.a1B2c", "x"),
                                         dir.write("safe_cache.idx.a1B2c3d", "x"),
                                         dir.write("safe_cache.pkl.a1B2c3", "not the index's")};
  std::filesystem::create_symlink(dir / "safe_cache.idx.a1B2c", dir / "safe_cache.idx.qqqqqq");
  EXPECT_EQ(make().size(), 1u);
  for (const std::string& p : stale) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  for (const std::string& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "safe_cache.idx.qqqqqq"));
}

// A FIFO in the index's place gives an empty index at once (the open never waits for a writer),
// and the next save puts a real index there.
TEST_F(FileIndexTest, FifoInPlaceOfTheFileDoesNotBlockTheLoad) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto loading = std::async(std::launch::async, [&] { return make().size(); });
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the load blocked on a FIFO";
    ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets the blocked open go on
  }
  EXPECT_EQ(loading.get(), 0u);
  {
    FileIndex index = make();
    index.insert(ident(5), digest_of(5));
    ASSERT_TRUE(index.save());
  }
  EXPECT_EQ(make().lookup(ident(5)), digest_of(5));
}

TEST_F(FileIndexTest, FailedSaveKeepsOldFileAndRecords) {
  // A path below a regular file cannot be created by anyone, root included.
  dir.write("plain", "x");
  FileIndex nowhere(dir / "plain/x.idx", 10, late_clock);
  nowhere.insert(ident(1), digest_of(1));
  EXPECT_FALSE(nowhere.save());
  // The record is visible without a call to merge, so even a failed save has merged it and kept it
  // in memory.
  EXPECT_TRUE(nowhere.lookup(ident(1)));

  FileIndex index = make();
  index.insert(ident(1), digest_of(1));
  ASSERT_TRUE(index.save());
  const std::string saved = read_bytes(path);
  // With these, 199 records need 32 + 199 * 56 = 11176 bytes, well over the 4096-byte limit set
  // below, while the saved file has only 88.
  for (std::uint64_t n = 2; n < 200; ++n) index.insert(ident(n), digest_of(n));

  // A file size limit below the new file makes the write fail part-way, as a full disk would.
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default this signal ends the process. Ignored, it lets the write return an error that save
  // can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Lowers only the soft limit; the hard limit stays, so the process may raise it again
  // afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, because a fatal assertion here would return with the
  // limit and the signal handler still changed.
  const bool ok = index.save();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(read_bytes(path), saved);
  EXPECT_EQ(index.lookup(ident(199)), digest_of(199));
  EXPECT_EQ(FileIndex(path, 10, late_clock).size(), 1u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no specified order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"plain", "safe_cache.idx"}))
      << "no temporary file left behind";
}

TEST_F(FileIndexTest, ConcurrentLookupsInsertsAndSaves) {
  // The cap lies above the 24000 records inserted, so none is dropped and the final count can be
  // exact.
  FileIndex index = make(100'000);
  constexpr std::uint64_t THREADS = 8;
  constexpr std::uint64_t PER_THREAD = 3000;
  std::atomic<bool> wrong{false};
  std::atomic<bool> done{false};
  std::thread saver([&] {
    while (!done.load()) {
      // Threads only set the flag; the main thread asserts on it after joining them.
      if (!index.save()) wrong = true;
    }
  });
  std::vector<std::thread> workers;
  for (std::uint64_t t = 0; t < THREADS; ++t) {
    workers.emplace_back([&, t] {
      for (std::uint64_t i = 0; i < PER_THREAD; ++i) {
        // Thread t owns the numbers from t * 3000 up to the next multiple, so no two threads
        // insert the same identity.
        const std::uint64_t n = t * PER_THREAD + i;
        index.insert(ident(n), digest_of(n));
        // Look up what this and the other threads inserted: a digest is the right one or none.
        for (std::uint64_t other : {n, (n * 7919) % (THREADS * PER_THREAD)}) {
          const std::optional<Md5Digest> d = index.lookup(ident(other));
          if (d && *d != digest_of(other)) wrong = true;
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  // Set only after the workers are joined, so saves overlap their whole run; the saver loops until
  // it sees this, so it must come before its join.
  done = true;
  saver.join();
  EXPECT_FALSE(wrong.load());
  // The saver's last round may have begun before the final inserts, so one more save is needed for
  // the file to hold everything.
  ASSERT_TRUE(index.save());
  FileIndex loaded = make(100'000);
  ASSERT_EQ(loaded.size(), THREADS * PER_THREAD);
  for (std::uint64_t n = 0; n < THREADS * PER_THREAD; ++n) {
    ASSERT_EQ(loaded.lookup(ident(n)), digest_of(n)) << n;
  }
}

TEST(FileIndexNames, PathAndHexHelpers) {
  EXPECT_EQ(file_index_path_for("safe_cache.pkl"), "safe_cache.idx");
  EXPECT_EQ(file_index_path_for("/x/y/safe_cache.pkl"), "/x/y/safe_cache.idx");
  EXPECT_EQ(file_index_path_for("cache"), "cache.idx");
  // A name that consists only of the dotted part counts as a stem, so the suffix is appended
  // instead of replacing it.
  EXPECT_EQ(file_index_path_for(".pkl"), ".pkl.idx");

  const std::string hex = "00ff10a09b66036ecc495b98d46a084e";
  const std::optional<Md5Digest> d = digest_from_hex(hex);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[1], 0xFF);
  EXPECT_EQ(digest_to_hex(*d), hex);
  // Capital digits are accepted on input, while digest_to_hex writes small letters.
  EXPECT_EQ(digest_from_hex("00FF10A09B66036ECC495B98D46A084E"), d);
  // The bad inputs have 0, 4, 31 and 33 digits, and one has the right length of 32 but starts with
  // a letter outside the hex range.
  for (const char* bad :
       {"", "00ff", "00ff10a09b66036ecc495b98d46a084", "g0ff10a09b66036ecc495b98d46a084e",
        "00ff10a09b66036ecc495b98d46a084e0"}) {
    EXPECT_FALSE(digest_from_hex(bad)) << bad;
  }
}

}  // namespace
}  // namespace ardyx
