// Loads hash signature files as the program does at its start and reports what it cost, as one
// JSON line on standard output:
//
//   sigset_load FILE...
//
// Each FILE is read as the set its name stands for (.hdb, .hsb, .fp, .sfp, md5v2.dat). The line
// holds the entries taken, the unreadable lines, the seconds of the load (reading, parsing,
// sorting), the bytes the records and names hold, and the process's peak resident memory before
// and after.
#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/signature_sets.h"
#include "platform/paths.h"

namespace {

long peak_rss_kb() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: sigset_load FILE...\n";
    return 2;
  }
  const long rss_before = peak_rss_kb();
  std::size_t entries = 0;
  std::size_t problems = 0;
  const auto start = std::chrono::steady_clock::now();
  ardyx::SignatureSets::Builder builder;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    const auto kind = ardyx::SignatureSets::kind_of(ardyx::platform::base_name(path));
    if (!kind) {
      std::cerr << "sigset_load: not a set file: " << path << '\n';
      return 2;
    }
    const ardyx::SourceFile file = builder.add_file(path, *kind);
    if (!file.refused.empty()) {
      std::cerr << "sigset_load: " << path << ": " << file.refused << '\n';
      return 1;
    }
    entries += file.entries;
    problems += file.problems.size();
  }
  const ardyx::SignatureSets sets = builder.build();
  const auto loaded = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(loaded - start).count();
  // What the clean records are kept for, computed once after every load.
  const std::string fingerprint = sets.threat_fingerprint();
  const double fingerprint_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
  std::cout << nlohmann::ordered_json{{"entries", entries},
                                      {"unreadable_lines", problems},
                                      {"threats", sets.threat_count()},
                                      {"allowed", sets.allow_count()},
                                      {"seconds", seconds},
                                      {"fingerprint_seconds", fingerprint_seconds},
                                      {"memory_bytes", sets.memory()},
                                      {"rss_before_kb", rss_before},
                                      {"peak_rss_kb", peak_rss_kb()}}
                   .dump()
            << std::endl;
  return 0;
}
