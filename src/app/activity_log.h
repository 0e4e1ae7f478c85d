// The activity log: every user-visible event as one entry (time, level, message), kept in memory,
// rewritten whole to the log file after every entry, and handed to a display function.
//
// Threading: log() and clear_entries() may be called from any thread; one mutex guards the
// entries together with the file, so the file always holds a whole list. load() runs once,
// before other threads use the log. The display function is called outside the lock, on the
// thread that wrote the entry; it decides how the line reaches the screen.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ardyx {

inline constexpr std::string_view LOG_FILE = "scan_logs.json";

class ActivityLog {
 public:
  using Display = std::function<void(const std::string& timestamp, const std::string& msg,
                                     const std::string& level)>;
  using Clock = std::function<std::time_t()>;

  explicit ActivityLog(Display display, std::string file = std::string(LOG_FILE),
                       Clock clock = {});

  // Appends an entry and rewrites the file, then displays the entry with the time of day.
  void log(const std::string& msg, const std::string& level = "info");
  // Reads the stored entries and displays each with its full stored time. A file that cannot be
  // read or is malformed leaves the log empty and writes one diagnostic line.
  void load();
  // Empties the entries and rewrites the file (an empty array).
  void clear_entries();

  std::vector<nlohmann::ordered_json> entries() const;
  const std::string& file() const { return file_; }

  // The file's bytes for a list of entries: 2-space JSON, UTF-8 unescaped, "[]" when empty.
  static std::string serialize(const std::vector<nlohmann::ordered_json>& entries);

 private:
  void save_locked();

  Display display_;
  const std::string file_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::ordered_json> entries_;  // guarded by mutex_
};

}  // namespace ardyx
