// Throughput of the heuristic analysis on a full read window of script text that matches no
// pattern, so that every row is searched over the whole text.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/heuristics.h"

namespace {

constexpr std::size_t kReadLimit = 1048576;

// Script-like ASCII text without any of the table's constructs.
std::string clean_script() {
  static const char* const kLines[] = {
      "set total = total + item.count\r\n",
      "if total > limit then report \"over the limit\", total\r\n",
      "for each entry in folder.files: print entry.name, entry.size\r\n",
      "rem keep the old value for the summary below\r\n",
      "function add(a, b) { return a + b; } // plain arithmetic\r\n",
      "echo Processing <item> number 42 of 100 ... done\r\n",
  };
  std::string text;
  text.reserve(kReadLimit);
  for (std::size_t i = 0;; ++i) {
    const std::string_view line = kLines[i % std::size(kLines)];
    if (text.size() + line.size() > kReadLimit) break;
    text += line;
  }
  text.resize(kReadLimit, ' ');
  return text;
}

void run(benchmark::State& state, const std::string& text) {
  if (ardyx::analyze_script_bytes(text).has_value()) {
    state.SkipWithError("benchmark text unexpectedly matched");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ardyx::analyze_script_bytes(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_AnalyzeValidUtf8(benchmark::State& state) {
  static const std::string text = clean_script();
  run(state, text);
}
BENCHMARK(BM_AnalyzeValidUtf8)->Unit(benchmark::kMillisecond);

// One invalid byte in the middle sends the text through the decoder.
void BM_AnalyzeOneInvalidByte(benchmark::State& state) {
  static const std::string text = [] {
    std::string t = clean_script();
    t[t.size() / 2] = '\xFF';
    return t;
  }();
  run(state, text);
}
BENCHMARK(BM_AnalyzeOneInvalidByte)->Unit(benchmark::kMillisecond);

// Valid UTF-8 with CJK comments, as in scripts written for this program's users.
void BM_AnalyzeCjkComments(benchmark::State& state) {
  static const std::string text = [] {
    const std::string comment =
        "rem "
        "\xE6\xB3\xA8\xE9\x87\x8A\xEF\xBC\x9A\xE8\xAE\xA1\xE7\xAE\x97\xE6\x80\xBB\xE6\x95\xB0\r\n";
    std::string t = clean_script();
    for (std::size_t at = 0; at + comment.size() < t.size(); at += 1024) {
      t.replace(at, comment.size(), comment);
    }
    return t.substr(0, t.rfind('\n') + 1);
  }();
  run(state, text);
}
BENCHMARK(BM_AnalyzeCjkComments)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
