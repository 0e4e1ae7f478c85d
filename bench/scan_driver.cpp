// Runs one parallel scan of a path with the engine, as a page would, and reports what it found
// and what it cost, as JSON lines on standard output:
//
//   scan_driver [--accel] [--no-bytes] [--db LIST] [--cache FILE] [--signatures DIR] [--yara DIR]
//               PATH
//
// --signatures loads the hash signature sets of DIR (as a signatures folder) before the scan;
// the last line then also holds their entries, unreadable lines and load time.
//
// --yara adds the rule files (.yar/.yara) of DIR as a content step, as the program does with its
// signatures folders; the load's time, the rules and the refused files are in the last line.
// --no-bytes leaves out the byte count (a second walk after the scan, with a stat per file), so
// that the process's wall time is the scan's own plus the start and the loads.
//
// One line per threat ({path, md5, threat_type, severity, source}), then one line with files,
// bytes, seconds, files_per_s, mb_per_s (10^6 bytes), peak_rss_kb, the pool size, the processors
// the process may use, the walk size, the files passed over unread, the bytes the scan wrote, the
// files whose content was read (the others were known from the rescan index), those of them read
// in the order of their places on the device, the index's records, and the figures they come
// from. Without --cache the clean-hash cache and the rescan index live in a scratch directory
// removed at the end; with it, the cache is loaded from FILE and the index from the .idx file
// beside it, and both are saved back, so that a rescan uses them.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/caches.h"
#include "engine/detector.h"
#include "engine/scan_engine.h"
#include "engine/signature_sets.h"
#include "engine/virus_db.h"
#include "engine/yara_rules.h"
#include "platform/cpu.h"
#include "platform/heap.h"
#include "platform/paths.h"

namespace {

using ardyx::ScanEngine;
using ardyx::ThreatInfo;
using ardyx::VirusDB;
using Json = nlohmann::ordered_json;

long peak_rss_kb() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // kilobytes on Linux
}

// Bytes this process has passed to write calls so far (wchar in /proc/self/io).
long long bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

std::string dump(const Json& j) {
  // File names need not be UTF-8; their invalid bytes show as U+FFFD rather than failing.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int usage() {
  std::cerr << "usage: scan_driver [--accel] [--no-bytes] [--db LIST] [--cache FILE] "
               "[--signatures DIR] [--yara DIR] PATH\n";
  return 2;
}

// The signature database writes its "[DB]" lines to standard output, which here carries JSON.
std::unique_ptr<VirusDB> load_db(const std::string& list) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  auto db = std::make_unique<VirusDB>(list);
  std::fflush(stdout);
  if (saved >= 0) {
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
  }
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does at its start.
  ardyx::platform::limit_heap_arenas();
  bool accel = false;
  bool count_bytes = true;
  std::optional<std::string> list;
  std::optional<std::string> cache;
  std::optional<std::string> signatures;
  std::optional<std::string> path;
  std::optional<std::string> yara;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--accel") {
      accel = true;
    } else if (arg == "--no-bytes") {
      count_bytes = false;
    } else if ((arg == "--db" || arg == "--cache") && i + 1 < argc) {
      (arg == "--db" ? list : cache) = argv[++i];
    } else if (arg == "--yara" && i + 1 < argc) {
      yara = argv[++i];
    } else if (arg == "--signatures" && i + 1 < argc) {
      signatures = argv[++i];
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return usage();
    } else if (!path) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (!path) return usage();

  std::string scratch;
  if (!cache) {
    std::string pattern = ardyx::platform::join(ardyx::platform::temp_dir(), "scan_driver-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    scratch = pattern;
  }

  int status = 0;
  try {
    // Without a list the engine has only its built-in digests.
    std::unique_ptr<VirusDB> db = load_db(list.value_or(scratch + "/no-virus-db.txt"));
    const auto load_start = std::chrono::steady_clock::now();
    ardyx::YaraRules::Loaded rules;
    if (yara) rules = ardyx::YaraRules::load({*yara});
    const double yara_load_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count();
    std::size_t refused = 0;
    for (const ardyx::SourceFile& f : rules.files) refused += f.refused.empty() ? 0 : 1;
    ardyx::Caches caches(cache.value_or(scratch + "/safe_cache.pkl"));
    const ardyx::Detector detector(
        *db, ardyx::Detector::standard_steps(
                 *db, ardyx::Detector::Sources{nullptr, nullptr, rules.rules}));
    ScanEngine engine(detector, caches);
    engine.set_gpu_accel(accel);
    const std::size_t cache_before = engine.whitelist().size();
    Json sets_figures;
    if (signatures) {
      const auto load_start = std::chrono::steady_clock::now();
      ardyx::SignatureSets::Loaded loaded = ardyx::SignatureSets::load({*signatures});
      const double load_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count();
      std::size_t problems = 0;
      for (const ardyx::SourceFile& f : loaded.files) problems += f.problems.size();
      for (const std::string& e : loaded.folder_errors) std::cerr << "scan_driver: " << e << '\n';
      sets_figures = Json{{"signature_files", loaded.files.size()},
                          {"signature_entries", loaded.sets->threat_count()},
                          {"allow_entries", loaded.sets->allow_count()},
                          {"unreadable_lines", problems},
                          {"signature_load_seconds", load_seconds}};
      engine.set_detector(std::make_shared<const ardyx::Detector>(
          *db, ardyx::Detector::Sources{loaded.sets, nullptr, rules.rules}));
    }

    const long rss_before = peak_rss_kb();
    std::cout.flush();
    const long long written_before = bytes_written();
    std::size_t files = 0;
    std::size_t threats = 0;
    const auto start = std::chrono::steady_clock::now();
    engine.scan_path_multithread(
        *path, true,
        [&](const ThreatInfo& t) {
          ++threats;
          std::cout << dump(Json{{"path", t.path},
                                 {"md5", t.md5},
                                 {"threat_type", t.threat_type},
                                 {"severity", t.severity},
                                 {"source", t.source},
                                 {"member", t.member}})
                    << '\n';
        },
        [&](std::size_t, std::size_t total) { files = total; });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long rss_peak = peak_rss_kb();
    // The rescan index is written on a thread of its own after the scan returns; its bytes
    // count as the scan's.
    engine.file_index().wait_for_background_save();
    // What the scan wrote: the clean-hash cache's saves during it, the rescan index's save at
    // its end, and the threat lines printed meanwhile (a few hundred bytes each).
    const long long written = bytes_written() - written_before;

    // Counted after the scan and its figures, so that neither its time nor its memory counts.
    std::uint64_t bytes = 0;
    for (const std::string& f :
         count_bytes ? engine._get_files_to_scan(*path) : std::vector<std::string>{}) {
      struct stat st;
      if (::stat(f.c_str(), &st) == 0) bytes += static_cast<std::uint64_t>(st.st_size);
    }
    if (cache) engine.whitelist().save();

    Json summary{
        {"files", files},
        {"bytes", bytes},
        {"seconds", seconds},
        {"files_per_s", seconds > 0 ? files / seconds : 0.0},
        {"mb_per_s", seconds > 0 ? bytes / 1e6 / seconds : 0.0},
        {"peak_rss_kb", rss_peak},
        {"rss_before_kb", rss_before},
        {"threats", threats},
        {"pool", engine._pool_size()},
        {"processors", ardyx::platform::usable_processors().value_or(0)},
        {"walk_threads", ScanEngine::_walk_threads_for(ardyx::platform::usable_processors())},
        {"unreadable", engine.last_unreadable_count()},
        {"content_reads", engine.last_content_reads()},
        {"placed_reads", engine.last_placed_reads()},
        {"scan_bytes_written", written},
        {"index_records", engine.file_index().size()},
        {"accel", accel},
        {"cache_before", cache_before},
        {"cache_after", engine.whitelist().size()},
        {"yara_rules", rules.rules ? rules.rules->rule_count() : 0},
        {"yara_files_refused", refused},
        {"yara_load_seconds", yara_load_seconds}};
    for (const auto& [key, value] : sets_figures.items()) summary[key] = value;
    std::cout << dump(summary) << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "scan_driver: " << e.what() << '\n';
    status = 1;
  }
  if (!scratch.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  }
  return status;
}
