#include "engine/scan_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/settings.h"
#include "engine/winpath.h"
#include "platform/md5.h"
#include "platform/paths.h"

namespace ardyx {
namespace {

// Environment variables that name system directories, in the order they are read.
constexpr std::array<const char*, 8> SYSTEM_DIR_VARIABLES = {
    "WINDIR",       "SystemRoot",         "ProgramFiles",            "ProgramFiles(x86)",
    "ProgramW6432", "CommonProgramFiles", "CommonProgramFiles(x86)", "ProgramData",
};

constexpr std::array<std::string_view, 4> FIXED_SYSTEM_DIRS = {
    "c:\\windows", "c:\\program files", "c:\\program files (x86)", "c:\\programdata"};

bool has_extension_in(std::string_view path, const auto& sorted_extensions) {
  auto ext = winpath::extension(path);
  if (!ext) return false;
  std::string lowered = winpath::lower(*ext);
  return std::binary_search(sorted_extensions.begin(), sorted_extensions.end(),
                            std::string_view(lowered));
}

// Closes a descriptor when it leaves scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads up to `size` bytes, retrying short reads, so that every piece but the last is exactly
// `size` bytes. Returns the count, or -1 on a read error.
ssize_t read_full(int fd, unsigned char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

ScanEngine::ScanEngine(const VirusDB& db_arg, std::string cache_file)
    : db(db_arg), whitelist(std::move(cache_file)), quarantine_dir(_init_quarantine()) {}

std::string ScanEngine::_init_quarantine() {
  // A persistent private folder in the user's data folder: the temporary directory is emptied at
  // boot, and there another user could take the name first.
  const std::optional<std::string> data = platform::data_dir();
  if (!data) throw std::runtime_error("无法使用隔离目录: 找不到用户数据目录");
  const std::string app_dir = platform::join(*data, "ardyx");
  std::string problem = platform::ensure_private_dir(app_dir);
  if (!problem.empty()) throw std::runtime_error("无法使用隔离目录 " + app_dir + ": " + problem);
  std::string dir = platform::join(app_dir, std::string(QUARANTINE_DIR_NAME));
  problem = platform::ensure_private_dir(dir);
  if (!problem.empty()) {
    throw std::runtime_error("无法使用隔离目录 " + dir + ": " + problem);
  }
  return dir;
}

std::unordered_set<std::string> ScanEngine::_build_system_dirs_cache() const {
  std::unordered_set<std::string> dirs;
  for (const char* name : SYSTEM_DIR_VARIABLES) {
    auto value = platform::env(name);
    if (value && !value->empty()) dirs.insert(winpath::lower(winpath::normalize(*value)));
  }
  for (std::string_view dir : FIXED_SYSTEM_DIRS) {
    dirs.insert(winpath::lower(winpath::normalize(dir)));
  }
  return dirs;
}

const std::unordered_set<std::string>& ScanEngine::_get_system_dirs() const {
  std::call_once(_system_dirs_once, [this] { _system_dirs_cache = _build_system_dirs_cache(); });
  return _system_dirs_cache;
}

bool ScanEngine::_is_system_path(std::string_view filepath) const {
  if (filepath.empty()) return true;
  std::string path = winpath::lower(winpath::normalize(filepath));
  for (const std::string& dir : _get_system_dirs()) {
    if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) continue;
    if (path.size() == dir.size() || path[dir.size()] == '\\') return true;
  }
  return false;
}

bool ScanEngine::_should_scan_file(const std::string& filepath) const {
  struct stat st;
  if (::stat(filepath.c_str(), &st) != 0) return false;
  if (static_cast<std::uint64_t>(st.st_size) > MAX_FILE_SIZE_BYTES) return false;
  return has_extension_in(filepath, SCAN_EXTENSIONS);
}

bool ScanEngine::_is_script_file(std::string_view filepath) const {
  return has_extension_in(filepath, SCRIPT_EXTENSIONS);
}

std::optional<std::string> ScanEngine::calc_md5(const std::string& filepath) const {
  if (!_should_scan_file(filepath)) return std::nullopt;
  const size_t piece = gpu_accel.load() ? GPU_BUFFER_SIZE : NORMAL_BUFFER_SIZE;

  Fd file(::open(filepath.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return std::nullopt;
  platform::Md5 md5;

  // One buffer per thread and read size, reused by every digest on that thread.
  thread_local std::vector<unsigned char> buffer;
  if (buffer.size() < piece) buffer.resize(piece);
  for (;;) {
    ssize_t n = read_full(file.fd, buffer.data(), piece);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (stop_requested.load(std::memory_order_relaxed)) return std::nullopt;
    if (!md5.update(buffer.data(), static_cast<size_t>(n))) return std::nullopt;
    if (static_cast<size_t>(n) < piece) break;
  }

  std::optional<platform::Md5Digest> digest = md5.finish();
  if (!digest) return std::nullopt;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text(digest->size() * 2, '0');
  for (std::size_t i = 0; i < digest->size(); ++i) {
    text[2 * i] = HEX[(*digest)[i] >> 4];
    text[2 * i + 1] = HEX[(*digest)[i] & 0x0F];
  }
  return text;
}

std::optional<Finding> ScanEngine::heuristic_scan(const std::string& filepath) const {
  if (!_is_script_file(filepath)) return std::nullopt;
  if (_is_system_path(filepath)) return std::nullopt;
  try {
    struct stat st;
    if (::stat(filepath.c_str(), &st) != 0) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > HEURISTIC_MAX_SIZE_BYTES) return std::nullopt;
    Fd file(::open(filepath.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return std::nullopt;
    thread_local std::vector<unsigned char> buffer;
    buffer.resize(HEURISTIC_READ_LIMIT);
    ssize_t n = read_full(file.fd, buffer.data(), HEURISTIC_READ_LIMIT);
    if (n < 0) return std::nullopt;
    return analyze_script_bytes(
        std::string_view(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n)));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ThreatInfo> ScanEngine::scan_file(const std::string& filepath) {
  try {
    if (_is_system_path(filepath)) return std::nullopt;
    struct stat st;
    if (::stat(filepath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (!_should_scan_file(filepath)) return std::nullopt;

    std::optional<std::string> md5 = calc_md5(filepath);
    if (md5 && whitelist.is_safe(*md5)) return std::nullopt;
    if (md5) {
      auto [hit, source] = db.check_md5(*md5);
      if (hit) return ThreatInfo{filepath, *md5, "恶意软件." + source, 10, "md5"};
    }
    if (std::optional<Finding> finding = heuristic_scan(filepath)) {
      return ThreatInfo{filepath, md5.value_or("unknown"), finding->description,
                        finding->severity, "heuristic"};
    }
    if (md5) whitelist.add_safe(*md5);
    return std::nullopt;
  } catch (...) {
    // Only an allocation failure can get here; the verdict then finds nothing.
    return std::nullopt;
  }
}

}  // namespace ardyx
