// A scratch directory for one test, removed with everything in it when the test ends.
#pragma once

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ardyx::testing {

// The program's paths are UTF-8 texts; a std::filesystem path made from a plain std::string
// would read it in the ANSI code page on Windows.
// The folders that a test program's quick scans walk in place of /var/tmp and /dev/shm, in
// that order (ARDYX_MACHINE_TEMP_DIRS, set for every test program before main).
inline std::vector<std::string> machine_temp_dirs() {
  std::vector<std::string> dirs;
  const char* given = std::getenv("ARDYX_MACHINE_TEMP_DIRS");
  std::string rest = given ? given : "/var/tmp:/dev/shm";
  for (std::size_t colon; (colon = rest.find(':')) != std::string::npos; rest.erase(0, colon + 1)) {
    dirs.push_back(rest.substr(0, colon));
  }
  dirs.push_back(rest);
  return dirs;
}

inline std::filesystem::path fs_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#if defined(_WIN32)
inline constexpr char kSeparator = '\\';
// File names are UTF-16 text, and a few characters ("\\ / : * ? \" < > |") are not allowed.
inline constexpr bool kNamesAreBytes = false;
// The variable the program takes its persistent data folder from.
inline constexpr const char* kDataHomeVariable = "LOCALAPPDATA";
#else
inline constexpr char kSeparator = '/';
// A file name is any bytes but '/' and NUL, UTF-8 or not.
inline constexpr bool kNamesAreBytes = true;
inline constexpr const char* kDataHomeVariable = "XDG_DATA_HOME";
#endif

// `dir` and `name` joined with the system's separator; the '/' inside `name` become that
// separator too, so that tests write "sub/file" once for both systems.
inline std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  out += kSeparator;
  for (char c : name) out += c == '/' ? kSeparator : c;
  return out;
}

class TempDir {
 public:
  TempDir() {
#if defined(_WIN32)
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (unsigned attempt = 0; path_.empty(); ++attempt) {
      if (attempt == 100) throw std::runtime_error("cannot create a scratch directory");
      const auto candidate = base / ("ardyx-test-" + std::to_string(stamp) + "-" +
                                     std::to_string(counter.fetch_add(1)));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = utf8_text(candidate);
    }
#else
    std::string pattern = std::filesystem::temp_directory_path().string() + "/ardyx-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ec;
    // Make everything removable again, whatever a test did to the modes.
    for (auto it = std::filesystem::recursive_directory_iterator(
             fs_path(path_), std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
#if defined(_WIN32)
      std::error_code ignored;
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
#else
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
#endif
    }
#if !defined(_WIN32)
    ::chmod(path_.c_str(), 0700);
#endif
    std::filesystem::remove_all(fs_path(path_), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` in the directory ('/' in `name` as in join).
  std::string operator/(std::string_view name) const { return join(path_, name); }

  // Writes `content` to `name` (parents created) and returns the full path.
  std::string write(std::string_view name, std::string_view content) const {
    std::string full = *this / name;
    std::filesystem::create_directories(fs_path(full).parent_path());
    std::ofstream out(fs_path(full), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + full);
    return full;
  }

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object, restoring the old state after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    set(name, value);
  }
  ~ScopedEnv() { set(name_.c_str(), had_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets `name` to `value`, or removes it for a null `value`.
  static void set(const char* name, const char* value) {
#if defined(_WIN32)
    // The wide form reaches the process environment that the platform layer reads; an empty
    // value removes the variable.
    ::_wputenv_s(fs_path(name).wstring().c_str(), value ? fs_path(value).wstring().c_str() : L"");
#else
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
#endif
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// Points the user's temporary directory at `dir` for the life of the object: TMPDIR, on Windows
// TMP and TEMP (what the system's GetTempPath reads).
class ScopedTempDirEnv {
 public:
  explicit ScopedTempDirEnv(const std::string& dir)
#if defined(_WIN32)
      : tmp_("TMP", dir.c_str()),
        temp_("TEMP", dir.c_str()){}
#else
      : tmpdir_("TMPDIR", dir.c_str()) {
  }
#endif

        private :
#if defined(_WIN32)
      ScopedEnv tmp_,
      temp_;
#else
  ScopedEnv tmpdir_;
#endif
};

// Changes the working directory for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(fs_path(dir));
  }
  ~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace ardyx::testing
