// What the activity log costs a scan that finds many threats: the engine's parallel scan of a
// tree with 500 threats among 5,000 files, each threat written to the log from the scan thread
// as the pages do, against the same scan with no log at all; with an empty log and with a
// stored log of 50,000 entries (about 8 MB). A third mode writes the whole file on the calling
// thread for every entry (flush() after each log()), the way the log used to work.
//
//   log_bench [rounds, default 5]
//
// Prints one line per log size and mode: the median scan time over the rounds (interleaved)
// and its overhead against the scan without a log.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/activity_log.h"
#include "engine/scan_engine.h"
#include "engine/virus_db.h"
#include "platform/md5.h"

namespace {

namespace fs = std::filesystem;
using ardyx::ActivityLog;

constexpr int kThreats = 500;
constexpr int kFiles = 5000;
constexpr int kStoredEntries = 50000;

std::string hex(const ardyx::platform::Md5Digest& d) {
  char out[33];
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The tree: kFiles small .exe files, every tenth a threat whose digest is in the list.
void make_tree(const fs::path& root, const fs::path& list) {
  std::string digests;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i / 250));
    fs::create_directories(dir);
    std::string content = "MZ sample file " + std::to_string(i) + std::string(2000, 'x');
    if (i % (kFiles / kThreats) == 0) digests += hex(*ardyx::platform::md5_of(content)) + "\n";
    write(dir / ("f" + std::to_string(i) + ".exe"), content);
  }
  write(list, digests);
}

// A stored log of kStoredEntries entries shaped like the program's own.
std::string stored_log() {
  std::vector<nlohmann::ordered_json> entries;
  for (int i = 0; i < kStoredEntries; ++i) {
    nlohmann::ordered_json e;
    e["time"] = "2024-01-31 23:59:58";
    e["level"] = i % 5 ? "info" : "warning";
    e["message"] = "发现威胁: /home/user/Downloads/某个目录/sample_" + std::to_string(i) +
                   ".exe (恶意软件.builtin) 以及更多的文字说明" + std::string(60, '.');
    entries.push_back(std::move(e));
  }
  return ActivityLog::serialize(entries);
}

enum class Mode { kNoLog, kLog, kWriteEachEntry };

double scan_once(const ardyx::VirusDB& db, const fs::path& work, const fs::path& tree,
                 const std::string& stored, Mode mode) {
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string log_file = (work / "scan_logs.json").string();
  write(log_file, stored);
  ardyx::ScanEngine engine(db, (work / "safe_cache.pkl").string());
  std::unique_ptr<ActivityLog> log;
  if (mode != Mode::kNoLog) {
    log = std::make_unique<ActivityLog>(nullptr, log_file);
    log->load();
  }
  std::size_t found = 0;
  const auto start = std::chrono::steady_clock::now();
  engine.scan_path_multithread(tree.string(), true, [&](const ardyx::ThreatInfo& t) {
    ++found;
    const std::string msg = "发现威胁: " + t.path + " (" + t.threat_type + ")";
    if (!log) return;
    log->log(msg, "warning");
    if (mode == Mode::kWriteEachEntry) log->flush();
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (found != kThreats) {
    std::fprintf(stderr, "log_bench: found %zu threats, expected %d\n", found, kThreats);
    std::exit(1);
  }
  if (log && !log->flush()) std::exit(1);  // as at exit; not part of the scan's time
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // bench/run.sh passes Google Benchmark's options to every program: those keep the default.
  const int rounds = argc > 1 && argv[1][0] != '-' ? std::max(1, std::atoi(argv[1])) : 5;
  std::string pattern = (fs::temp_directory_path() / "log_bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path scratch = pattern;
  ::setenv("TMPDIR", scratch.c_str(),
           1);  // what the run puts in the temporary directory stays here
  make_tree(scratch / "tree", scratch / "virus_db.txt");

  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);  // the "[DB]" line is not part of the report
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  ardyx::VirusDB db((scratch / "virus_db.txt").string());
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);

  const std::string big = stored_log();
  struct Case {
    const char* name;
    const std::string* stored;
  };
  const std::string empty = "[]";
  const Case cases[] = {{"empty log", &empty}, {"50k-entry log", &big}};
  std::printf("scan of %d files, %d threats logged; stored log of %d entries = %.1f MB\n", kFiles,
              kThreats, kStoredEntries, big.size() / 1e6);
  for (const Case& c : cases) {
    std::vector<double> none, logged, each;
    for (int r = 0; r < rounds; ++r) {
      none.push_back(scan_once(db, scratch / "work", scratch / "tree", *c.stored, Mode::kNoLog));
      logged.push_back(scan_once(db, scratch / "work", scratch / "tree", *c.stored, Mode::kLog));
      // The old way is slow with a large log: fewer rounds of it.
      if (r < 3 || c.stored == &empty) {
        each.push_back(
            scan_once(db, scratch / "work", scratch / "tree", *c.stored, Mode::kWriteEachEntry));
      }
    }
    const double base = median(none);
    std::printf(
        "%-14s no log %.3f s | log %.3f s (%+.1f %%) | a rewrite per entry %.3f s (%+.1f %%)\n",
        c.name, base, median(logged), 100 * (median(logged) / base - 1), median(each),
        100 * (median(each) / base - 1));
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
