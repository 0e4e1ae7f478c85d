// Speed of the clean-hash cache at 100,000 records: the file format both ways, a whole save and
// load, and how long a save keeps other threads out of the map. And what the automatic saves
// write over a first scan of 300,000 files: the bytes written against the final file's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache_format.h"
#include "engine/whitelist_cache.h"

namespace {

namespace fs = std::filesystem;
using ardyx::WhiteListCache;
using ardyx::cache_format::Entries;

constexpr std::size_t kRecords = 100000;

std::string digest(std::size_t i) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016zx%016zx", i * 0x9E3779B97F4A7C15u, i);
  return buf;
}

const Entries& records() {
  static const Entries e = [] {
    Entries out;
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (std::size_t i = 0; i < kRecords; ++i) out.emplace_back(digest(i), now - i * 0.01);
    return out;
  }();
  return e;
}

// A private directory for the files of one benchmark, removed afterwards.
struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "cache_bench.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Fills a cache with the benchmark's records; the automatic saves land in `dir`.
void fill(WhiteListCache& cache) {
  for (const auto& [key, time] : records()) cache.add_safe(key);
}

void BM_Encode(benchmark::State& state) {
  const Entries& e = records();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = ardyx::cache_format::encode(e);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  const std::string s = ardyx::cache_format::encode(records());
  for (auto _ : state) {
    auto e = ardyx::cache_format::decode(s);
    if (!e || e->size() != kRecords) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

// A whole save: snapshot, temporary file, fsync, rename.
void BM_Save(benchmark::State& state) {
  TempDir dir;
  WhiteListCache cache((dir.path / "safe_cache.pkl").string());
  fill(cache);
  for (auto _ : state) cache.save();
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime();

// Construction from the file: read, decode, expiry.
void BM_Load(benchmark::State& state) {
  TempDir dir;
  const std::string file = (dir.path / "safe_cache.pkl").string();
  {
    WhiteListCache cache(file);
    fill(cache);
    cache.save();
  }
  for (auto _ : state) {
    WhiteListCache cache(file);
    if (cache.size() != kRecords) state.SkipWithError("load lost records");
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();

// Seen from a scan thread: lookups while another thread saves without pause. The longest wait
// is the time a save keeps the map locked; the file writes happen outside the lock.
void BM_LookupDuringSaves(benchmark::State& state) {
  TempDir dir;
  WhiteListCache cache((dir.path / "safe_cache.pkl").string());
  fill(cache);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> saves{0};
  std::thread saver([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      cache.save();
      saves.fetch_add(1, std::memory_order_relaxed);
    }
  });
  double worst_us = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(cache.is_safe(records()[i++ % kRecords].first));
    const auto t1 = std::chrono::steady_clock::now();
    worst_us = std::max(worst_us, std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  stop = true;
  saver.join();
  state.counters["worst_wait_us"] = worst_us;
  state.counters["saves"] = static_cast<double>(saves.load());
}
BENCHMARK(BM_LookupDuringSaves)->MinTime(2.0);

// A first scan of 300,000 files: every file found clean is a new record, added by 4 pool
// threads at an even pace over the scan's length (the argument, in seconds), then the save at
// exit. bytes_ratio is what all saves wrote over the size of the final file. The second family
// saves as soon as each hundredth record asks (the pacing the cache used to have).
void first_scan(benchmark::State& state, const ardyx::WhiteListSavePolicy& policy) {
  constexpr std::size_t kFiles = 300000, kThreads = 4;
  const auto length = std::chrono::milliseconds(state.range(0) * 1000);
  double ratio = 0, saved = 0, final_size = 0;
  for (auto _ : state) {
    TempDir dir;
    const std::string file = (dir.path / "safe_cache.pkl").string();
    WhiteListCache cache(file, {}, policy);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < kThreads; ++t) {
      pool.emplace_back([&, t] {
        constexpr std::size_t kEach = kFiles / kThreads, kStep = 1000;
        for (std::size_t i = 0; i < kEach; ++i) {
          if (i % kStep == 0) std::this_thread::sleep_until(start + length * i / kEach);
          cache.add_safe(digest(t * kEach + i));
        }
      });
    }
    for (auto& th : pool) th.join();
    cache.save();
    final_size = static_cast<double>(fs::file_size(file));
    saved = static_cast<double>(cache._bytes_saved());
    ratio = saved / final_size;
  }
  state.counters["bytes_written"] = saved;
  state.counters["final_file"] = final_size;
  state.counters["bytes_ratio"] = ratio;
}

void BM_FirstScanSaves(benchmark::State& state) { first_scan(state, {}); }
BENCHMARK(BM_FirstScanSaves)
    ->Arg(2)
    ->Arg(10)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_FirstScanSavesAtEveryHundred(benchmark::State& state) {
  first_scan(state, {std::chrono::milliseconds(0), 1.0, std::chrono::milliseconds(0)});
}
BENCHMARK(BM_FirstScanSavesAtEveryHundred)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
