// Speed of the digest: calc_md5 on a file in the page cache, at both read sizes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/scan_engine.h"

namespace {

constexpr size_t kFileSize = 32 * 1024 * 1024;

// Built once and shared by both read sizes, so they digest the same bytes. Members are destroyed
// in reverse order, so the engine goes before the database it was built on.
struct Fixture {
  std::string dir;
  std::string file;
  std::unique_ptr<ardyx::VirusDB> db;
  std::unique_ptr<ardyx::ScanEngine> engine;

  Fixture() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/ardyx-bench-XXXXXX";
    dir = ::mkdtemp(pattern.data());
    ::setenv("TMPDIR", dir.c_str(), 1);
    file = dir + "/sample.exe";
    std::string block(1 << 20, '\0');
    unsigned state = 12345;
    // The top byte of each state is kept, since the low bits of a generator modulo a power of two
    // repeat after short periods. The 1 MiB block is then written 32 times.
    for (char& c : block) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    std::ofstream out(file, std::ios::binary);
    for (size_t i = 0; i < kFileSize / block.size(); ++i) out.write(block.data(), block.size());
    // Closing flushes the stream's buffer, so the digest sees the whole file.
    out.close();
    db = std::make_unique<ardyx::VirusDB>(dir + "/none.txt");
    engine = std::make_unique<ardyx::ScanEngine>(*db, dir + "/cache.pkl");
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  // Made at the first call, before the timed loop starts.
  static Fixture f;
  return f;
}

void BM_calc_md5(benchmark::State& state) {
  Fixture& f = fixture();
  f.engine->set_gpu_accel(state.range(0) != 0);
  for (auto _ : state) {
    auto digest = f.engine->calc_md5(f.file);
    benchmark::DoNotOptimize(digest);
    if (!digest) state.SkipWithError("no digest");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
  state.SetLabel(state.range(0) ? "read 262144" : "read 8192");
}
BENCHMARK(BM_calc_md5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
