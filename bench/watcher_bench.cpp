// The folder watcher's speed: the time from another process's close() of a file to the
// watcher's verdict on it, and what an idle watcher costs.
//
//   watcher_bench latency [files]   files written by a child process into a watched folder,
//                                   each 4 KiB, every tenth one listed: once one at a time (1 ms
//                                   apart) and once all at once; median, 99th percentile and
//                                   maximum of close-to-verdict, and whether every file was
//                                   judged and every listed one found
//   watcher_bench idle [seconds]    a watcher on a tree of 2,000 folders, left alone: the
//                                   processor time the process used meanwhile
//
// Times are CLOCK_MONOTONIC, which both processes read alike. Linux only.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/scan_engine.h"
#include "monitor/folder_watcher.h"

namespace {

using namespace std::chrono_literals;

// CLOCK_MONOTONIC starts from a point shared by the whole machine, so a stamp from the child can
// be subtracted from one taken here. The seconds are 64 bits wide before the multiplication: 2 s
// and 5 ns give 2000000005.
std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Each index divisible by 10 gets the same short text, so the one digest that latency() puts in
// the list matches all of them. The other files end in their index, which keeps them distinct even
// when the letter repeats: 1 and 27 both use 'b'.
std::string content_of(int i) {
  std::string text(4096, 'a' + static_cast<char>(i % 26));
  if (i % 10 == 0) return "listed content";
  return text + std::to_string(i);
}

std::string md5_hex(const std::string& content) {
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), raw, &len, EVP_md5(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High nibble first, in lower case: byte 0xAF becomes "af", and MD5's 16 bytes become 32
    // characters.
    out += digits[raw[i] >> 4];
    out += digits[raw[i] & 15];
  }
  return out;
}

// The child: writes the files and, after each close, the time of that close to `times`.
int write_files(const std::string& dir, int count, bool paced, const std::string& times) {
  // Stamps stay in memory until the last file is closed, so that writing them out adds no delay
  // between the files of a burst.
  std::vector<std::int64_t> closed(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string path = dir + "/f" + std::to_string(i) + ".exe";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    const std::string content = content_of(i);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    closed[static_cast<std::size_t>(i)] = now_ns();
    if (paced) std::this_thread::sleep_for(1ms);
  }
  std::ofstream out(times);
  for (std::int64_t t : closed) out << t << "\n";
  return 0;
}

// One round's result; `ms` holds a sorted latency for each expected file that got a verdict, so it
// can be shorter than the file count.
struct Round {
  std::vector<double> ms;
  std::size_t judged = 0;
  std::size_t threats = 0;
};

// Resets the shared results, has a child process write the files, waits for the verdicts and pairs
// them with the child's close times. `mutex` guards `verdicts` and `threats`, which the watcher's
// callback fills meanwhile.
Round run_round(ardyx::FolderWatcher& watcher, std::mutex& mutex, std::condition_variable& cv,
                std::map<std::string, std::int64_t>& verdicts, std::size_t& threats,
                const std::string& dir, int count, bool paced, const char* self) {
  {
    std::lock_guard lock(mutex);
    verdicts.clear();
    threats = 0;
  }
  // Beside the watched folder, not in it, so that this file isn't one of those being judged.
  const std::string times = dir + ".times";
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(self, self, "write", dir.c_str(), std::to_string(count).c_str(),
            paced ? "paced" : "burst", times.c_str(), nullptr);
    // _Exit skips the exit handlers and stdio buffers copied from the parent, which must run and
    // be flushed only there.
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  {
    std::unique_lock lock(mutex);
    // The map is keyed by path, so a file judged twice counts once. The time limit turns a missing
    // verdict into a lower `judged` instead of a hang.
    cv.wait_for(lock, 60s, [&] { return verdicts.size() >= static_cast<std::size_t>(count); });
  }
  (void)watcher;
  std::ifstream in(times);
  Round round;
  std::lock_guard lock(mutex);
  for (int i = 0; i < count; ++i) {
    // Line i of the times file belongs to file i, so it is read before a file without a verdict is
    // skipped; otherwise later files would get the wrong close time.
    std::int64_t closed = 0;
    in >> closed;
    auto it = verdicts.find(dir + "/f" + std::to_string(i) + ".exe");
    if (it == verdicts.end()) continue;
    round.ms.push_back(static_cast<double>(it->second - closed) / 1e6);
  }
  round.judged = verdicts.size();
  round.threats = threats;
  std::sort(round.ms.begin(), round.ms.end());
  return round;
}

// Takes the element at the truncated rank: 0.5 of 1000 values reads index 500, 0.99 of 10 reads
// index 9. The clamp keeps q = 1 inside the vector, and an empty one gives 0.
double at(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
}

int latency(int count, const char* self) {
  const std::string base =
      std::filesystem::temp_directory_path() / ("ardyx-watch-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  const std::string list = base + "/virus_db.txt";
  // The temporary stream closes at the end of this statement, so the list is complete on disk
  // before VirusDB gets its path.
  std::ofstream(list) << md5_hex("listed content") << "\n";
  ardyx::VirusDB db(list);
  ardyx::ScanEngine engine(db, base + "/safe_cache.pkl");
  ardyx::FolderWatcher watcher(engine.detector(), engine.caches(), nullptr);
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, std::int64_t> verdicts;
  std::size_t threats = 0;
  watcher.on_judged([&](const std::string& path, bool threat) {
    // Read before taking the lock, so that waiting for the mutex isn't counted as latency.
    const std::int64_t t = now_ns();
    std::lock_guard lock(mutex);
    // emplace keeps the first verdict's time if a path is judged again.
    verdicts.emplace(path, t);
    if (threat) ++threats;
    cv.notify_all();
  });
  bool running = false;
  watcher.on_status([&](const ardyx::WatcherStatus& s) {
    std::lock_guard lock(mutex);
    running = s.running;
    cv.notify_all();
  });
  ardyx::FolderWatcher::Options options;
  options.folders = {base + "/paced", base + "/burst"};
  std::filesystem::create_directories(base + "/paced");
  std::filesystem::create_directories(base + "/burst");
  watcher.configure(options);
  watcher.start();
  {
    std::unique_lock lock(mutex);
    // Writing starts once the watcher reports that it runs, or after 10 s regardless.
    cv.wait_for(lock, 10s, [&] { return running; });
  }
  for (bool paced : {true, false}) {
    const std::string dir = base + (paced ? "/paced" : "/burst");
    Round r = run_round(watcher, mutex, cv, verdicts, threats, dir, count, paced, self);
    // The expected number of threats rounds up because index 0 is listed: 25 files have 0, 10 and
    // 20, and (25 + 9) / 10 is 3.
    std::printf(
        "%s: %d files, judged %zu, threats %zu of %d; close to verdict: median %.3f ms, "
        "p99 %.3f ms, max %.3f ms\n",
        paced ? "one at a time" : "all at once", count, r.judged, r.threats, (count + 9) / 10,
        at(r.ms, 0.5), at(r.ms, 0.99), r.ms.empty() ? 0 : r.ms.back());
  }
  // The callbacks refer to locals declared after `watcher`, which are destroyed before it, so it
  // is stopped while they still exist.
  watcher.stop();
  std::filesystem::remove_all(base);
  return 0;
}

// User plus system time of the whole process, the watcher's threads included.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int idle(int seconds) {
  const std::string base =
      std::filesystem::temp_directory_path() / ("ardyx-watch-idle-" + std::to_string(::getpid()));
  // Fifty leaves to a parent: e0 to e49 lie in d0, and e1999 lies in d39.
  for (int i = 0; i < 2000; ++i) {
    std::filesystem::create_directories(base + "/tree/d" + std::to_string(i / 50) + "/e" +
                                        std::to_string(i));
  }
  ardyx::VirusDB db(base + "/no_list.txt");
  ardyx::ScanEngine engine(db, base + "/safe_cache.pkl");
  ardyx::FolderWatcher watcher(engine.detector(), engine.caches(), nullptr);
  ardyx::FolderWatcher::Options options;
  options.folders = {base + "/tree"};
  watcher.configure(options);
  watcher.start();
  std::this_thread::sleep_for(1s);  // the watches are in place
  // Sampled after the settling second, so the cost of setting up the watches stays out of the
  // result.
  const double before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double used = cpu_seconds() - before;
  std::printf("idle watcher on %zu watched folders: %.3f ms of processor time in %d s\n",
              std::size_t{2001}, used * 1000, seconds);
  watcher.stop();
  std::filesystem::remove_all(base);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // The child's side of run_round(), whose execl passes these arguments in this order.
  if (mode == "write" && argc == 6) {
    return write_files(argv[2], std::atoi(argv[3]), std::string(argv[4]) == "paced", argv[5]);
  }
  // run_round() executes argv[0] again through execl, which doesn't search PATH, so the program
  // must be started by a path that leads to it.
  if (mode == "latency") return latency(argc > 2 ? std::atoi(argv[2]) : 1000, argv[0]);
  if (mode == "idle") return idle(argc > 2 ? std::atoi(argv[2]) : 60);
  std::fprintf(stderr, "usage: watcher_bench latency [files] | idle [seconds]\n");
  return 2;
}
