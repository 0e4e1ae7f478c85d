#include "app/activity_log.h"

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/diag.h"

namespace ardyx {
namespace {

std::string format_time(std::time_t t, const char* format) {
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

// The text shown for a stored member: strings as they are, anything else as JSON.
std::string member_text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

ActivityLog::ActivityLog(Display display, std::string file, Clock clock)
    : display_(std::move(display)), file_(std::move(file)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::time(nullptr); };
}

std::string ActivityLog::serialize(const std::vector<nlohmann::ordered_json>& entries) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& entry : entries) array.push_back(entry);
  // Text that is not valid UTF-8 (a Linux file name in a message) is stored with U+FFFD in
  // place of the bad bytes rather than failing the whole write.
  return array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void ActivityLog::save_locked() {
  std::string error;
  std::string bytes;
  try {
    bytes = serialize(entries_);
  } catch (const std::exception& e) {
    diag::line(std::string("保存日志失败: ") + e.what());
    return;
  }
  if (!platform::write_file_atomic(file_, bytes, &error)) {
    diag::line("保存日志失败: " + error);
  }
}

void ActivityLog::log(const std::string& msg, const std::string& level) {
  std::time_t now = clock_();
  std::string display_time = format_time(now, "%H:%M:%S");
  nlohmann::ordered_json entry;
  entry["time"] = format_time(now, "%Y-%m-%d %H:%M:%S");
  entry["level"] = level;
  entry["message"] = msg;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    save_locked();
  }
  if (display_) display_(display_time, msg, level);
}

void ActivityLog::load() {
  struct stat st;
  if (::stat(file_.c_str(), &st) != 0) return;
  std::vector<nlohmann::ordered_json> loaded;
  try {
    std::ifstream in(file_, std::ios::binary);
    if (!in) throw std::runtime_error("无法打开 " + file_);
    std::stringstream content;
    content << in.rdbuf();
    if (in.bad()) throw std::runtime_error("读取失败 " + file_);
    auto parsed = nlohmann::ordered_json::parse(content.str());
    if (!parsed.is_array()) throw std::runtime_error("内容不是数组");
    for (auto& element : parsed) {
      if (!element.is_object()) throw std::runtime_error("条目不是对象");
      for (const char* key : {"time", "message", "level"}) {
        if (!element.contains(key)) throw std::runtime_error(std::string("条目缺少 ") + key);
      }
      if (display_) {
        display_(member_text(element["time"]), member_text(element["message"]),
                 member_text(element["level"]));
      }
      loaded.push_back(std::move(element));
    }
  } catch (const std::exception& e) {
    diag::line(std::string("加载日志失败: ") + e.what());
    std::lock_guard lock(mutex_);
    entries_.clear();
    return;
  }
  std::lock_guard lock(mutex_);
  entries_ = std::move(loaded);
}

void ActivityLog::clear_entries() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  save_locked();
}

std::vector<nlohmann::ordered_json> ActivityLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace ardyx
