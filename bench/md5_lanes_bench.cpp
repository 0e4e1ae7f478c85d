// Throughput of the multi-lane MD5 on one core at each level this CPU runs, against the
// platform's one-stream MD5 over the same buffers. Argument: the size of each buffer; every
// iteration digests 64 buffers, so that every lane stays busy.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/md5_lanes.h"
#include "platform/md5.h"

namespace {

constexpr std::size_t kBuffers = 64;

// The buffers are rebuilt when the size changes, and the generator restarts from the same seed, so
// every benchmark of one size digests the same bytes even if other sizes ran in between. The views
// point into storage, so they are reassigned after it, and a call with another size invalidates
// the earlier views.
const std::vector<std::string_view>& buffers(std::size_t size) {
  static std::vector<std::string> storage;
  static std::vector<std::string_view> views;
  if (storage.empty() || storage.front().size() != size) {
    std::mt19937 random(7);
    storage.assign(kBuffers, std::string(size, '\0'));
    for (std::string& buffer : storage) {
      for (char& byte : buffer) byte = static_cast<char>(random());
    }
    views.assign(storage.begin(), storage.end());
  }
  return views;
}

void set_bytes(benchmark::State& state, std::size_t size) {
  // One iteration covers all 64 buffers: at 65536 bytes each, that is 4 MiB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kBuffers * size));
}

void BM_Lanes(benchmark::State& state, ardyx::Md5Level level) {
  // Tested before any digest runs, since executing an instruction the CPU lacks would kill the
  // process and lose the remaining results.
  if (!ardyx::md5_level_supported(level)) {
    state.SkipWithError("this CPU lacks the instruction set");
    return;
  }
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const auto& views = buffers(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ardyx::md5_lanes_digest_all(views, level));
  }
  set_bytes(state, size);
}

void BM_OneStream(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const auto& views = buffers(size);
  for (auto _ : state) {
    // One buffer is finished before the next starts, so the time per iteration compares directly
    // with one call over all the views in BM_Lanes.
    for (const std::string_view view : views)
      benchmark::DoNotOptimize(ardyx::platform::md5_of(view));
  }
  set_bytes(state, size);
}

void sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_OneStream)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Lanes, scalar, ardyx::Md5Level::kScalar)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Lanes, avx2, ardyx::Md5Level::kAvx2)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Lanes, avx512, ardyx::Md5Level::kAvx512)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
