// Kill harness for the quarantine store. A child process quarantines (or restores) a few files
// and is killed with SIGKILL at a random instant; a second child then plays the next start
// (builds the store, which makes its folder, and runs its recovery), and the harness checks what is
// left:
//
//   lost          a file found neither at its place nor in the quarantine
//   two places    a file found both at its place and in the quarantine, or twice in it
//   no path       a stored file without a sidecar naming its original path
//   stray         anything else in the user's folder or the quarantine folder (temporary
//                 copies, intent records, sidecars without a stored file)
//   damaged       content at the place or in the quarantine that matches no file whole
//   exec bits     a stored file that can be executed, or a restored file with the wrong mode
//   unrestorable  an entry that a later, undisturbed restore cannot put back
//
//   quarantine_kill_harness [--op quarantine|restore|both] [--kills N] [--cross-fs]
//                           [--seed S] [--work DIR] [--other DIR]
//
// --cross-fs puts the user's files on another file system than the quarantine: --other, else
// /dev/shm. Exit status 0 when every count is 0, 1 otherwise, 77 when no second file system
// is available.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quarantine/quarantine_store.h"

namespace {

namespace fs = std::filesystem;
using ardyx::QuarantineStore;
using ardyx::ThreatInfo;
using Json = nlohmann::ordered_json;

constexpr int kFiles = 3;
// Where the harness reports; standard output itself takes the store's diagnostics.
int report_fd = 1;
constexpr unsigned kSourceMode = 0755;

struct Counts {
  int kills = 0, lost = 0, two_places = 0, no_path = 0, stray = 0, damaged = 0, exec_bits = 0,
      unrestorable = 0;
  int failures() const {
    return lost + two_places + no_path + stray + damaged + exec_bits + unrestorable;
  }
};

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& content, unsigned mode) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

unsigned mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ThreatInfo threat_for(const std::string& path) {
  return {path, "0123456789abcdef0123456789abcdef", "恶意软件.md5", 10, "md5"};
}

// One trial's world: the user's folder with its files, and the data and temporary folders the
// store finds through the environment.
struct Trial {
  std::string root, data, tmp, src;
  std::vector<std::string> paths, contents;
};

Trial make_trial(const std::string& work, const std::string& other, int index,
                 std::mt19937_64& rng) {
  Trial t;
  t.root = work + "/t" + std::to_string(index);
  t.data = t.root + "/data";
  t.tmp = t.root + "/tmp";
  t.src = (other.empty() ? t.root : other + "/t" + std::to_string(index)) + "/user";
  fs::create_directories(t.data);
  fs::create_directories(t.tmp);
  fs::create_directories(t.src);
  std::uniform_int_distribution<size_t> size(16 * 1024, 2 * 1024 * 1024);
  for (int i = 0; i < kFiles; ++i) {
    std::string content = "trial " + std::to_string(index) + " file " + std::to_string(i) + "\n";
    content.resize(size(rng), static_cast<char>('a' + i));
    t.paths.push_back(t.src + "/f" + std::to_string(i) + ".exe");
    t.contents.push_back(content);
    write_file(t.paths.back(), content, kSourceMode);
  }
  ::setenv("XDG_DATA_HOME", t.data.c_str(), 1);
  ::setenv("TMPDIR", t.tmp.c_str(), 1);
  return t;
}

// Plays the next start in a process of its own: the store's construction, then the recovery
// call the start makes.
void next_start() {
  pid_t pid = ::fork();
  if (pid == 0) {
    {
      const QuarantineStore store = QuarantineStore::open_default();
#ifndef ARDYX_HARNESS_NO_RECOVERY
      store.recover();
#endif
      (void)store.get_quarantine_list();
    }
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Runs the operation on every file in a child, killed after `delay` (none for a negative
// delay). Returns how long the child ran.
double run_child(const QuarantineStore& store, const Trial& t, bool restore,
                 const std::vector<std::string>& stored, double delay) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    for (int i = 0; i < kFiles; ++i) {
      if (restore) {
        store.restore_quarantined(stored[i]);
      } else {
        store.quarantine_file(threat_for(t.paths[i]));
      }
    }
    std::fflush(stdout);
    ::_exit(0);
  }
  if (delay >= 0) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(delay);
    ts.tv_nsec = static_cast<long>((delay - static_cast<double>(ts.tv_sec)) * 1e9);
    ::nanosleep(&ts, nullptr);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts what the trial left behind, then restores every entry undisturbed and checks that
// each file is back whole with its mode.
void check(const QuarantineStore& store, const Trial& t, Counts& counts, bool verbose) {
  const std::string& qdir = store.dir();
  std::map<std::string, int> copies;  // content index -> places found
  auto index_of = [&](const std::string& content) {
    for (int i = 0; i < kFiles; ++i) {
      if (t.contents[i] == content) return i;
    }
    return -1;
  };
  auto note = [&](int& counter, const std::string& what) {
    ++counter;
    if (verbose) ::dprintf(report_fd, "  %s\n", what.c_str());
  };

  for (const std::string& name : names_in(t.src)) {
    const std::string path = t.src + "/" + name;
    int i = index_of(read_all(path));
    if (i < 0 || path != t.paths[i]) {
      note(i < 0 && path.find("/f") != std::string::npos ? counts.damaged : counts.stray,
           "in the user's folder: " + name);
      continue;
    }
    ++copies[std::to_string(i)];
  }
  for (const std::string& name : names_in(qdir)) {
    const std::string path = qdir + "/" + name;
    if (name.ends_with(".quarantined.info")) {
      if (!exists(path.substr(0, path.size() - 5))) note(counts.stray, "sidecar alone: " + name);
      continue;
    }
    if (!name.ends_with(".quarantined")) {
      note(counts.stray, "in the quarantine: " + name);
      continue;
    }
    int i = index_of(read_all(path));
    if (i < 0) {
      note(counts.damaged, "stored content matches no file: " + name);
      continue;
    }
    ++copies[std::to_string(i)];
    if (mode_of(path) & 0111) note(counts.exec_bits, "stored with execute bits: " + name);
    std::string original;
    if (exists(path + ".info")) {
      Json info = Json::parse(read_all(path + ".info"), nullptr, false);
      if (info.is_object() && info.contains("original_path") && info["original_path"].is_string()) {
        original = info["original_path"];
      }
    }
    if (original != t.paths[i]) note(counts.no_path, "no original path: " + name);
  }
  for (int i = 0; i < kFiles; ++i) {
    int found = copies[std::to_string(i)];
    if (found == 0) note(counts.lost, "lost: " + t.paths[i]);
    if (found > 1) note(counts.two_places, "in two places: " + t.paths[i]);
  }

  // Whatever is still quarantined must come back whole.
  for (const Json& record : store.get_quarantine_list()) {
    const std::string name = record["quarantine_filename"];
    if (!store.restore_quarantined(name)) note(counts.unrestorable, "unrestorable: " + name);
  }
  for (int i = 0; i < kFiles; ++i) {
    if (!exists(t.paths[i])) continue;  // already counted as lost or unrestorable
    if (read_all(t.paths[i]) != t.contents[i]) {
      note(counts.damaged, "restored content differs: " + t.paths[i]);
    } else if (mode_of(t.paths[i]) != kSourceMode) {
      note(counts.exec_bits, "restored with the wrong mode: " + t.paths[i]);
    }
  }
}

Counts run(const std::string& op, int kills, const std::string& work, const std::string& other,
           std::mt19937_64& rng, bool verbose) {
  const bool restore = op == "restore";
  Counts counts;
  // The window a kill falls in: as long as an undisturbed run takes, and a little more.
  double window = 0;
  for (int trial = 0; trial < 3; ++trial) {
    Trial t = make_trial(work, other, -1 - trial, rng);
    const QuarantineStore store = QuarantineStore::open_default();
    std::vector<std::string> stored;
    if (restore) {
      for (const std::string& path : t.paths) store.quarantine_file(threat_for(path));
      for (const Json& r : store.get_quarantine_list()) {
        stored.push_back(r["quarantine_filename"]);
      }
      std::sort(stored.begin(), stored.end());
    }
    window = std::max(window, run_child(store, t, restore, stored, -1));
  }
  window *= 1.2;
  std::uniform_real_distribution<double> delay(0, window);
  for (int trial = 0; trial < kills; ++trial) {
    Trial t = make_trial(work, other, trial, rng);
    const QuarantineStore store = QuarantineStore::open_default();
    std::vector<std::string> stored;
    if (restore) {
      for (const std::string& path : t.paths) store.quarantine_file(threat_for(path));
      for (const Json& r : store.get_quarantine_list()) {
        stored.push_back(r["quarantine_filename"]);
      }
      std::sort(stored.begin(), stored.end());
      if (stored.size() != static_cast<size_t>(kFiles)) {
        std::printf("setup failed: %zu entries\n", stored.size());
        counts.unrestorable += kFiles;
        continue;
      }
    }
    const double at = delay(rng);
    run_child(store, t, restore, stored, at);
    ++counts.kills;
    next_start();
    if (verbose) ::dprintf(report_fd, "trial %d, kill after %.2f ms\n", trial, at * 1000);
    check(store, t, counts, verbose);
    std::error_code ec;
    fs::remove_all(t.root, ec);
    if (!other.empty()) fs::remove_all(fs::path(t.src).parent_path(), ec);
  }
  ::dprintf(report_fd,
            "%s %s: %d kills in a %.1f ms window: lost %d, two places %d, no path %d, stray %d, "
            "damaged %d, exec bits %d, unrestorable %d\n",
            op.c_str(), other.empty() ? "same-fs" : "cross-fs", counts.kills, window * 1000,
            counts.lost, counts.two_places, counts.no_path, counts.stray, counts.damaged,
            counts.exec_bits, counts.unrestorable);
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  std::string op = "both", work, other;
  int kills = 20;
  bool cross = false, verbose = false;
  unsigned long long seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--op") {
      op = value();
    } else if (arg == "--kills") {
      kills = std::stoi(value());
    } else if (arg == "--cross-fs") {
      cross = true;
    } else if (arg == "--seed") {
      seed = std::stoull(value());
    } else if (arg == "--work") {
      work = value();
    } else if (arg == "--other") {
      other = value();
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (op != "quarantine" && op != "restore" && op != "both") {
    std::fprintf(stderr, "--op is quarantine, restore or both\n");
    return 2;
  }

  std::string pattern =
      (work.empty() ? fs::temp_directory_path().string() : work) + "/ardyx-kill-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  work = pattern;
  std::string other_dir;
  if (cross) {
    std::string base = other.empty() ? "/dev/shm" : other;
    std::string other_pattern = base + "/ardyx-kill-XXXXXX";
    struct stat a, b;
    if (::mkdtemp(other_pattern.data()) == nullptr || ::stat(work.c_str(), &a) != 0 ||
        ::stat(other_pattern.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
      std::printf("no second file system at %s; cross-fs trials skipped\n", base.c_str());
      fs::remove_all(work);
      return 77;
    }
    other_dir = other_pattern;
  }
  std::printf("seed %llu\n", seed);
  std::mt19937_64 rng(seed);

  // The store's diagnostics go to a file: they are expected, and thousands of them.
  std::fflush(stdout);
  report_fd = ::dup(1);
  FILE* log = std::fopen((work + "/diagnostics.txt").c_str(), "w");
  if (log != nullptr) ::dup2(::fileno(log), 1);
  int failures = 0;
  std::vector<std::string> ops =
      op == "both" ? std::vector<std::string>{"quarantine", "restore"} : std::vector{op};
  for (const std::string& o : ops)
    failures += run(o, kills, work, other_dir, rng, verbose).failures();
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!other_dir.empty()) fs::remove_all(other_dir, ec);
  return failures == 0 ? 0 : 1;
}
