// ardyx-scan: the detection engine on the command line, for scripts, mail filters and fleet
// tools. The same detector as the window (built-in lists, virus_db.txt, the signatures folders'
// hash lists and rule files, the trusted list), the user's exclusions from settings.json and,
// unless --no-cache, the caches the window started from the desktop keeps in its state folder.
//
// Exit status: 1 when anything was found (whatever else happened: a finding is never hidden
// behind another status); otherwise 2 when an error stopped some or all of the work (an option
// or path that is wrong, a signature or rule file that could not be used, a scan that failed);
// otherwise 3 when some file could not be read or was not fully scanned; otherwise 0.
//
// It takes no instance lock and ends no process: a window that runs goes on running. Its name
// differs from the window's, whose start ends only processes of its own name.
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/report.h"
#include "engine/caches.h"
#include "engine/detection_load.h"
#include "engine/detector.h"
#include "engine/error_text.h"
#include "engine/exclusions.h"
#include "engine/scan.h"
#include "engine/signature_sets.h"
#include "engine/trusted_list.h"
#include "engine/user_settings.h"
#include "engine/virus_db.h"
#include "engine/whitelist_cache.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/diag.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "quarantine/quarantine_store.h"

#ifndef ARDYX_VERSION
#define ARDYX_VERSION "0"
#endif

namespace ardyx::cli {
namespace {

constexpr int kNothingFound = 0;
constexpr int kFound = 1;
constexpr int kError = 2;
constexpr int kIncomplete = 3;

class Run {
 public:
  explicit Run(Options options) : options_(std::move(options)) {}

  int main() {
    const auto started = std::chrono::steady_clock::now();
    // The engine's developer lines (the lists loaded, a failed quarantine) are notes for the
    // person at the console: on standard error, never among the results on standard output.
    const bool quiet = options_.quiet;
    diag::set_line_sink([quiet](std::string_view text, bool failure) {
      if (quiet && !failure) return;
      platform::write_stderr("ardyx-scan: " + text_value(text) + "\n");
    });
    Scan::reserve_scan_files();

    const std::optional<std::string> state = platform::state_dir();
    std::string cache_file;
    if (!options_.no_cache) {
      if (!state) {
        note("找不到保存缓存的文件夹，本次不使用缓存");
      } else if (const platform::Error problem = platform::ensure_private_dir(*state);
                 !problem.ok()) {
        note("缓存文件夹无法使用，本次不使用缓存: " + error_text(problem.about(*state)));
      } else {
        cache_file = platform::join(*state, std::string(WHITELIST_CACHE_FILE));
      }
    }

    // The detector, as the window builds it.
    VirusDB db(state ? platform::join(*state, "virus_db.txt") : std::string("virus_db.txt"));
    auto trusted = std::make_shared<TrustedList>(trusted_list_file());
    if (!trusted->set_aside().empty()) note("无法读取的信任列表已另存为: " + trusted->set_aside());
    Caches caches(cache_file);
    const bool given_folders = !options_.signature_dirs.empty();
    std::vector<std::string> folders =
        given_folders ? options_.signature_dirs : signature_folders();
    if (given_folders) {
      for (const std::string& dir : folders) {
        if (!platform::is_directory(dir)) error(dir, "签名文件夹不存在或不是文件夹");
      }
    }
    LoadedDetection loaded = load_detection(folders, cache_file.empty() ? nullptr : &caches);
    report_sources(loaded);
    const Detector detector(db, loaded.sources(trusted));
    summary_.signatures =
        db.get_total_count() + 1 + (loaded.any_sets() ? loaded.sets.sets->threat_count() : 0);
    summary_.rules = loaded.any_rules() ? loaded.rules.rules->rule_count() : 0;

    // The exclusions of the user's settings, read and left as they are.
    auto exclusions = std::make_shared<Exclusions>();
    if (const std::optional<std::string> file = user_settings_file()) {
      std::string why;
      if (std::optional<UserSettings> settings = read_user_settings(*file, &why)) {
        exclusions = std::make_shared<Exclusions>(settings->exclusions);
      } else {
        note("设置文件无法读取，本次扫描不排除任何路径: " + why);
      }
    }

    if (options_.quarantine) {
      try {
        store_.emplace(QuarantineStore::open_default());
      } catch (const std::exception& e) {
        error("", std::string("隔离区无法使用，未扫描: ") + e.what());
        return finish(started);
      }
    }

    ScanOptions scan_options;
    scan_options.threads = options_.threads;
    scan_options.exclusions = exclusions;
    ScanCallbacks callbacks;
    callbacks.on_threat = [this](const ThreatInfo& threat) { found(threat); };
    callbacks.on_progress = [this](std::size_t, std::size_t) { ++files_; };
    callbacks.on_not_fully_scanned = [this](const NotFullyScanned& file) {
      write(not_fully_scanned_line(options_.json, utc_now(), file.path, file.reason));
    };
    Scan scan(detector, caches, scan_options, callbacks);
    summary_.threads =
        options_.threads > 0 ? options_.threads : Scan::pool_size_for(false, std::nullopt);

    for (const std::string& given : options_.paths) {
      const std::string path = absolute(given);
      summary_.paths.push_back(path);
      platform::Error failure;
      if (!platform::file_status(path, true, &failure)) {
        error(given, error_text(failure));
        continue;
      }
      try {
        scan.scan_path(path);
      } catch (const std::exception& e) {
        error(given, std::string("扫描出错: ") + e.what());
      } catch (...) {
        error(given, "扫描出错");
      }
    }
    summary_.unreadable = scan.unreadable_count();
    summary_.not_fully_scanned = scan.not_fully_scanned_count();
    summary_.excluded = scan.excluded_count();
    if (!cache_file.empty()) caches.save();
    return finish(started);
  }

 private:
  void write(const std::string& line) { platform::write_stdout(line); }

  // A note for the person at the console, which --quiet leaves out.
  void note(const std::string& text) {
    if (!options_.quiet) platform::write_stderr("ardyx-scan: " + text_value(text) + "\n");
  }

  // An error that stops some of the work: on standard error always, and in the JSON stream.
  void error(const std::string& path, const std::string& message) {
    ++summary_.errors;
    const std::string time = utc_now();
    platform::write_stderr(error_line(false, time, path, message));
    if (options_.json) write(error_line(true, time, path, message));
  }

  void report_sources(const LoadedDetection& loaded) {
    for (const std::string& problem : loaded.sets.folder_errors) error("", problem);
    const auto check = [this](const SourceFile& file) {
      if (!file.refused.empty()) {
        error(file.path, "签名文件无法使用: " + file.refused);
      } else if (!file.problems.empty()) {
        note("签名文件 " + file.path + " 有 " + std::to_string(file.problems.size()) +
             " 行无法读取");
      }
    };
    for (const SourceFile& file : loaded.sets.files) check(file);
    for (const SourceFile& file : loaded.rules.files) check(file);
  }

  void found(const ThreatInfo& threat) {
    ++summary_.threats;
    std::optional<QuarantineOutcome> outcome;
    if (store_) {
      outcome.emplace();
      // Members of one container are found one by one; the container goes once.
      if (quarantined_.contains(threat.path)) {
        outcome->done = true;
      } else {
        std::string why;
        outcome->done = store_->quarantine_file(threat, &why);
        if (outcome->done) {
          quarantined_.insert(threat.path);
          ++summary_.quarantined;
        } else {
          outcome->error = why.empty() ? "文件已不存在" : why;
          ++summary_.quarantine_failed;
        }
      }
    }
    write(finding_line(options_.json, utc_now(), threat, outcome));
  }

  int finish(std::chrono::steady_clock::time_point started) {
    summary_.files = files_.load();
    summary_.cache = !options_.no_cache;
    summary_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (summary_.threats > 0) {
      summary_.exit_status = kFound;
    } else if (summary_.errors > 0) {
      summary_.exit_status = kError;
    } else if (summary_.unreadable + summary_.not_fully_scanned > 0) {
      summary_.exit_status = kIncomplete;
    } else {
      summary_.exit_status = kNothingFound;
    }
    if (!options_.quiet) write(summary_line(options_.json, utc_now(), summary_));
    return summary_.exit_status;
  }

  // The path made absolute against the working directory, so that the exclusions (absolute
  // prefixes) apply to what it holds and the lines name files wherever they are read.
  static std::string absolute(const std::string& path) {
    if (platform::is_absolute_path(path)) return path;
    if (std::optional<std::string> real = platform::real_path(path)) return *real;
    return path;
  }

  const Options options_;
  Summary summary_;
  std::atomic<std::size_t> files_{0};
  std::optional<QuarantineStore> store_;
  std::set<std::string> quarantined_;
};

}  // namespace
}  // namespace ardyx::cli

int main(int argc, char** argv) {
  using namespace ardyx;
  std::string problem;
  std::optional<cli::Options> options =
      cli::parse_options(platform::program_arguments(argc, argv), problem);
  if (!options) {
    platform::write_stderr("ardyx-scan: " + cli::text_value(problem) +
                           "\n用 ardyx-scan --help 查看用法。\n");
    return cli::kError;
  }
  if (options->help) {
    platform::write_stdout(cli::usage_text());
    return cli::kNothingFound;
  }
  if (options->version) {
    platform::write_stdout(std::string("ardyx-scan ") + ARDYX_VERSION + "\n");
    return cli::kNothingFound;
  }
  if (options->paths.empty()) {
    platform::write_stderr("ardyx-scan: 没有给出要扫描的路径\n用 ardyx-scan --help 查看用法。\n");
    return cli::kError;
  }
  try {
    return cli::Run(std::move(*options)).main();
  } catch (const std::exception& e) {
    platform::write_stderr(std::string("ardyx-scan: ") + e.what() + "\n");
    return cli::kError;
  }
}
