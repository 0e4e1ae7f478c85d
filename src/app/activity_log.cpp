#include "app/activity_log.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <system_error>

#include "platform/diag.h"
#include "platform/files.h"

namespace ardyx {
namespace {

using Json = nlohmann::ordered_json;

// A rewrite of the file starts no sooner than this many times the last one took after its end,
// and never waits longer than kMaxWriteGap for that reason: a small log is written at once, a
// large one keeps the writer busy a sixth of the time at most.
constexpr int kWritePace = 5;
constexpr std::chrono::milliseconds kMaxWriteGap{1000};

std::string format_time(std::time_t t, const char* format) {
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

// The text shown for a stored member: strings as they are, anything else as JSON.
std::string member_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One entry as it stands inside the file's array: its 2-space form one level in. A dump holds
// no raw line break but the ones between its lines (breaks in strings are escaped), so each of
// its lines moves in by two spaces.
std::string entry_text(const Json& entry) {
  // Text that is not valid UTF-8 (a Linux file name in a message) is stored with U+FFFD in
  // place of the bad bytes rather than failing the whole write.
  const std::string raw = entry.dump(2, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 2 +
              2 * static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '\n')));
  out += "  ";
  for (char c : raw) {
    out.push_back(c);
    if (c == '\n') out += "  ";
  }
  return out;
}

std::string join_entries(const std::vector<std::string>& texts) {
  if (texts.empty()) return "[]";
  std::size_t size = 4;
  for (const std::string& t : texts) size += t.size() + 2;
  std::string out;
  out.reserve(size);
  out += "[\n";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ",\n";
    out += texts[i];
  }
  out += "\n]";
  return out;
}

}  // namespace

ActivityLog::ActivityLog(Display display, std::string file, Clock clock, Writer writer)
    : display_(std::move(display)),
      file_(std::move(file)),
      clock_(std::move(clock)),
      writer_fn_(std::move(writer)) {
  if (!clock_) clock_ = [] { return std::time(nullptr); };
  if (!writer_fn_) {
    writer_fn_ = [](const std::string& path, std::string_view bytes, std::string* error) {
      return platform::write_file_atomic(path, bytes, error);
    };
  }
}

ActivityLog::~ActivityLog() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  write_pending();
}

std::string ActivityLog::serialize(const std::vector<Json>& entries) {
  Json array = Json::array();
  for (const auto& entry : entries) array.push_back(entry);
  return array.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool ActivityLog::parse(std::string_view bytes, std::vector<Json>& entries, std::string& error) {
  entries.clear();
  try {
    Json parsed = Json::parse(bytes.begin(), bytes.end());
    if (!parsed.is_array()) {
      error = "内容不是数组";
      return false;
    }
    entries.reserve(parsed.size());
    for (auto& element : parsed) {
      if (!element.is_object()) {
        error = "条目不是对象";
        return false;
      }
      for (const char* key : {"time", "message", "level"}) {
        if (!element.contains(key)) {
          error = std::string("条目缺少 ") + key;
          return false;
        }
      }
      entries.push_back(std::move(element));
    }
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

void ActivityLog::start_writer_locked() {
  if (writer_.joinable() || stopping_) return;
  writer_ = std::thread([this] { writer_loop(); });
}

void ActivityLog::log(const std::string& msg, const std::string& level) {
  std::time_t now = clock_();
  std::string display_time = format_time(now, "%H:%M:%S");
  Json entry;
  entry["time"] = format_time(now, "%Y-%m-%d %H:%M:%S");
  entry["level"] = level;
  entry["message"] = msg;
  bool threaded = true;
  {
    MutexLock lock(mutex_);
    entries_.push_back(std::move(entry));
    ++changes_;
    try {
      start_writer_locked();
    } catch (const std::system_error&) {
      threaded = false;  // no thread to be had: this caller writes the file itself
    }
  }
  if (threaded) {
    wake_.notify_one();
  } else {
    write_pending();
  }
  if (display_) display_(display_time, msg, level);
}

void ActivityLog::load() {
  // Runs before any rewrite of this run, so every temporary file of the log's shape beside it
  // is a leftover of an earlier run.
  platform::remove_stale_temp_files(file_);

  std::string error;
  platform::InputFile::Failure failure;
  std::optional<platform::InputFile> in = platform::InputFile::open(file_, &error, &failure);
  if (failure == platform::InputFile::Failure::kMissing) return;

  std::string bytes;
  std::vector<Json> loaded;
  bool ok = in && in->read_rest(bytes, platform::kDefaultReadLimit, &error) &&
            parse(bytes, loaded, error);
  // Entries before a faulty one are shown, as they were read, before the failure is reported.
  if (display_) {
    for (const Json& element : loaded) {
      display_(member_text(element["time"]), member_text(element["message"]),
               member_text(element["level"]));
    }
  }
  if (ok) {
    MutexLock lock(mutex_);
    entries_ = std::move(loaded);
    rebuild_ = true;
    ++changes_;
    written_ = attempted_ = changes_;  // the file holds exactly these entries
    return;
  }
  diag::line("加载日志失败: " + error);
  {
    MutexLock lock(mutex_);
    entries_.clear();
    rebuild_ = true;
  }
  // An empty file, a directory or a FIFO holds nothing to keep; any other file does.
  const bool has_content =
      in ? in->size() > 0 || !bytes.empty() : failure != platform::InputFile::Failure::kNotRegular;
  if (has_content) keep_unreadable_file();
}

void ActivityLog::keep_unreadable_file() {
  std::string error;
  const std::string tag = "unreadable-" + format_time(clock_(), "%Y%m%d-%H%M%S");
  if (std::optional<std::string> kept = platform::keep_aside(file_, tag, &error)) {
    diag::line("无法读取的日志文件已另存为: " + *kept);
    log("无法读取的日志文件已另存为: " + *kept, "warning");
    return;
  }
  // Left where it is, the file would be replaced by the next rewrite: this run keeps its
  // entries in memory only.
  {
    MutexLock lock(mutex_);
    blocked_ = true;
  }
  diag::line("无法另存日志文件: " + error + "，本次运行不改写 " + file_);
  log("日志文件无法读取，也无法另存 (" + error + ")，本次运行不改写 " + file_, "warning");
}

void ActivityLog::clear_entries() {
  bool threaded = true;
  {
    MutexLock lock(mutex_);
    entries_.clear();
    rebuild_ = true;
    ++changes_;
    try {
      start_writer_locked();
    } catch (const std::system_error&) {
      threaded = false;
    }
  }
  if (threaded) {
    wake_.notify_one();
  } else {
    write_pending();
  }
}

bool ActivityLog::flush() { return write_pending(); }

bool ActivityLog::write_pending() {
  MutexLock write_lock(write_mutex_);
  std::vector<Json> fresh;
  std::uint64_t target;
  {
    MutexLock lock(mutex_);
    if (blocked_) return false;
    target = changes_;
    attempted_ = target;
    if (written_ == target) return true;
    if (rebuild_) {
      texts_.clear();
      copied_ = 0;
      rebuild_ = false;
    }
    // Only the entries made since the last rewrite are copied under the lock; the ones before
    // are already in texts_.
    fresh.assign(entries_.begin() + static_cast<std::ptrdiff_t>(copied_), entries_.end());
    copied_ = entries_.size();
  }
  std::string bytes;
  try {
    for (const Json& entry : fresh) texts_.push_back(entry_text(entry));
    bytes = join_entries(texts_);
  } catch (const std::exception& e) {
    diag::line(std::string("保存日志失败: ") + e.what());
    MutexLock lock(mutex_);
    rebuild_ = true;
    return false;
  }
  std::string error;
  if (!writer_fn_(file_, bytes, &error)) {
    diag::line("保存日志失败: " + error);
    return false;
  }
  MutexLock lock(mutex_);
  written_ = std::max(written_, target);
  return true;
}

void ActivityLog::writer_loop() {
  UniqueLock lock(mutex_);
  for (;;) {
    lock.wait(wake_, [this]() REQUIRES(mutex_) {
      return stopping_ || (changes_ > attempted_ && !blocked_);
    });
    if (stopping_) return;
    if (std::chrono::steady_clock::now() < next_write_) {
      lock.wait_until(wake_, next_write_, [this]() REQUIRES(mutex_) { return stopping_; });
      continue;
    }
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    write_pending();
    const auto end = std::chrono::steady_clock::now();
    lock.lock();
    next_write_ = end + std::min<std::chrono::steady_clock::duration>((end - start) * kWritePace,
                                                                      kMaxWriteGap);
  }
}

std::vector<Json> ActivityLog::entries() const {
  MutexLock lock(mutex_);
  return entries_;
}

}  // namespace ardyx
