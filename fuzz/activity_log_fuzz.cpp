// Feeds arbitrary bytes to the activity log's readers. Whatever the file reader accepts must
// survive a round trip (written out and read back, the same entries), and a log loaded from it
// and given one more entry must write exactly the bytes of its whole list written at once. Read
// as a journal, the bytes must fold into a file that reads back as the entries loaded.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/activity_log.h"

namespace {

std::string g_scratch_dir;

// A private folder for the log file the loading check reads, made once per process and removed
// at its end.
const std::string& scratch_file() {
  static const std::string path = [] {
    std::string dir = "/tmp/activity_log_fuzz-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    g_scratch_dir = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_scratch_dir, ec);
    });
    return dir + "/scan_logs.json";
  }();
  return path;
}

}  // namespace

static void check_journal(std::string_view bytes);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ardyx::ActivityLog;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_journal(bytes);
  std::vector<nlohmann::ordered_json> entries;
  std::string error;
  if (!ActivityLog::parse(bytes, entries, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::vector<nlohmann::ordered_json> again;
  if (!ActivityLog::parse(ActivityLog::serialize(entries), again, error) || again != entries) {
    std::abort();
  }

  { std::ofstream(scratch_file(), std::ios::binary | std::ios::trunc) << bytes; }
  // The journals beside the file start empty: what one input logged is not replayed into the
  // next.
  std::error_code ec;
  std::filesystem::remove(scratch_file() + ".journal", ec);
  std::filesystem::remove(scratch_file() + ".folding", ec);
  std::string written;
  ActivityLog log(
      nullptr, scratch_file(), [] { return std::time_t{0}; },
      [&](const std::string&, std::string_view out, std::string*) {
        written.assign(out);
        return true;
      });
  log.load();
  if (log.entries() != entries) std::abort();
  log.log("next", "info");
  if (!log.flush() || written != ActivityLog::serialize(log.entries())) std::abort();
  return 0;
}

// The same bytes as a journal beside a missing file: whatever lines it takes, the file folded
// from them reads back as the same entries.
static void check_journal(std::string_view bytes) {
  using ardyx::ActivityLog;
  std::error_code ec;
  std::filesystem::remove(scratch_file(), ec);
  std::filesystem::remove(scratch_file() + ".folding", ec);
  { std::ofstream(scratch_file() + ".journal", std::ios::binary | std::ios::trunc) << bytes; }
  std::string written = "unwritten";
  {
    ActivityLog log(
        nullptr, scratch_file(), [] { return std::time_t{0}; },
        [&](const std::string&, std::string_view out, std::string*) {
          written.assign(out);
          return true;
        });
    log.load();
    const auto loaded = log.entries();
    if (!log.flush()) std::abort();
    std::vector<nlohmann::ordered_json> again;
    std::string error;
    if (written != "unwritten" && (!ActivityLog::parse(written, again, error) || again != loaded)) {
      std::abort();
    }
  }
  std::filesystem::remove(scratch_file() + ".journal", ec);
}
