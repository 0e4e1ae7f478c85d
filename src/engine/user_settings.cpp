#include "engine/user_settings.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/error_text.h"
#include "platform/diag.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/paths.h"

namespace ardyx {
namespace {

using Json = nlohmann::ordered_json;

// The file is a few lines; anything near this size is not one the program wrote.
constexpr std::uint64_t kMaxSettingsBytes = std::uint64_t{4} << 20;

constexpr const char* kExclusions = "exclusions";
constexpr const char* kWatcherEnabled = "watcher_enabled";
constexpr const char* kWatchedFolders = "watched_folders";
constexpr const char* kWatcherQuarantine = "watcher_quarantine";
constexpr const char* kSchedule = "schedule";

enum class Read {
  kNothing,  // nothing there, an empty file, or a folder or FIFO in its place: nothing to keep
  kGood,
  kDamaged,  // content that is not the settings, or a file that cannot be read: kept aside
};

bool read_strings(const Json& object, const char* key, std::vector<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_array()) return false;
  std::vector<std::string> values;
  for (const Json& element : *it) {
    if (!element.is_string()) return false;
    values.push_back(element.get<std::string>());
  }
  out = std::move(values);
  return true;
}

bool read_bool(const Json& object, const char* key, bool& out) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool read_int(const Json& object, const char* key, int low, int high, int& out) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_number_integer()) return false;
  const auto value = it->get<long long>();
  if (value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

// One of `names` (its index into `out`), where the member is there.
template <typename Enum, std::size_t N>
bool read_name(const Json& object, const char* key, const char* const (&names)[N], Enum& out) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_string()) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (it->get<std::string>() == names[i]) {
      out = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

constexpr const char* kKindNames[] = {"quick", "full"};
constexpr const char* kRepeatNames[] = {"daily", "weekly"};

// "HH:MM" in 24 hours.
bool read_time(const Json& object, const char* key, int& hour, int& minute) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_string()) return false;
  const std::string text = it->get<std::string>();
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (text.size() != 5 || text[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4))
    return false;
  const int h = (text[0] - '0') * 10 + (text[1] - '0');
  const int m = (text[3] - '0') * 10 + (text[4] - '0');
  if (h > 23 || m > 59) return false;
  hour = h;
  minute = m;
  return true;
}

bool read_schedule(const Json& root, ScanSchedule& out) {
  const auto it = root.find(kSchedule);
  if (it == root.end()) return true;
  if (!it->is_object()) return false;
  ScanSchedule read;
  if (!read_bool(*it, "enabled", read.enabled) || !read_name(*it, "scan", kKindNames, read.kind) ||
      !read_name(*it, "repeat", kRepeatNames, read.repeat) ||
      !read_int(*it, "weekday", 1, 7, read.weekday) ||
      !read_time(*it, "time", read.hour, read.minute) ||
      !read_bool(*it, "skip_on_battery", read.skip_on_battery)) {
    return false;
  }
  out = read;
  return true;
}

Json schedule_json(const ScanSchedule& schedule) {
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", schedule.hour, schedule.minute);
  Json out = Json::object();
  out["enabled"] = schedule.enabled;
  out["scan"] = kKindNames[static_cast<int>(schedule.kind)];
  out["repeat"] = kRepeatNames[static_cast<int>(schedule.repeat)];
  out["weekday"] = schedule.weekday;
  out["time"] = time;
  out["skip_on_battery"] = schedule.skip_on_battery;
  return out;
}

// Members missing from the file keep their defaults (a file from an older version); members of
// the wrong kind make the whole file damaged, as a half-read file would silently drop choices.
// Members this version does not know are passed over.
bool parse(std::string_view bytes, UserSettings& settings, std::string& why) {
  Json root;
  try {
    root = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception& e) {
    why = e.what();
    return false;
  }
  if (!root.is_object()) {
    why = "内容不是对象";
    return false;
  }
  UserSettings read;
  if (!read_strings(root, kExclusions, read.exclusions) ||
      !read_bool(root, kWatcherEnabled, read.watcher_enabled) ||
      !read_strings(root, kWatchedFolders, read.watched_folders) ||
      !read_bool(root, kWatcherQuarantine, read.watcher_quarantine) ||
      !read_schedule(root, read.schedule)) {
    why = "内容的格式不对";
    return false;
  }
  settings = std::move(read);
  return true;
}

Read read_settings(const std::string& file, UserSettings& settings, std::string& why) {
  platform::Error failure;
  std::optional<platform::InputFile> in = platform::InputFile::open(file, &failure);
  if (!in) {
    if (platform::is_missing(failure.code()) ||
        failure.code() == platform::ErrorCode::kNotRegular ||
        failure.code() == platform::ErrorCode::kIsDirectory) {
      why = error_text(failure);
      return Read::kNothing;
    }
    why = error_text(failure);
    return Read::kDamaged;
  }
  std::string bytes;
  if (!in->read_rest(bytes, kMaxSettingsBytes, &failure)) {
    why = error_text(failure);
    return Read::kDamaged;
  }
  if (bytes.empty()) return Read::kNothing;
  return parse(bytes, settings, why) ? Read::kGood : Read::kDamaged;
}

// Renames a damaged file to "<file>.unreadable-<local time>" so that nothing the user wrote is
// lost when the next save replaces it.
std::optional<std::string> set_aside(const std::string& file, platform::Error* error) {
  const std::tm local = platform::local_time(std::time(nullptr));
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return platform::keep_aside(file, "unreadable-" + std::string(stamp, n), error);
}

}  // namespace

std::string schedule_text(const ScanSchedule& s) {
  static const char* const kDays[] = {"一", "二", "三", "四", "五", "六", "日"};
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", s.hour, s.minute);
  const std::string when = s.repeat == ScanSchedule::Repeat::kWeekly
                               ? std::string("每周") + kDays[std::clamp(s.weekday, 1, 7) - 1]
                               : std::string("每天");
  return when + " " + time + " " + (s.kind == ScanSchedule::Kind::kFull ? "全盘扫描" : "快速扫描");
}

std::optional<std::string> user_settings_file() {
  const std::optional<std::string> data = platform::data_dir();
  if (!data) return std::nullopt;
  return platform::join(platform::join(*data, "ardyx"), "settings.json");
}

UserSettings load_user_settings(const std::string& file, std::string* set_aside_as) {
  if (set_aside_as) set_aside_as->clear();
  platform::remove_stale_temp_files(file);
  UserSettings settings;
  std::string why;
  switch (read_settings(file, settings, why)) {
    case Read::kGood:
      return settings;
    case Read::kNothing:
      return UserSettings{};
    case Read::kDamaged:
      break;
  }
  diag::line("无法读取设置文件 " + file + ": " + why);
  platform::Error error;
  if (std::optional<std::string> kept = set_aside(file, &error)) {
    diag::line("无法读取的设置文件已另存为: " + *kept);
    if (set_aside_as) *set_aside_as = *kept;
  } else {
    // The next save tries again before it writes (save_user_settings), so the file is not
    // replaced while it stays unread.
    diag::line("无法另存设置文件: " + error_text(error));
  }
  return UserSettings{};
}

std::optional<UserSettings> read_user_settings(const std::string& file, std::string* why) {
  UserSettings settings;
  std::string reason;
  switch (read_settings(file, settings, reason)) {
    case Read::kGood:
      return settings;
    case Read::kNothing:
      return UserSettings{};
    case Read::kDamaged:
      break;
  }
  if (why) *why = reason;
  return std::nullopt;
}

bool save_user_settings(const std::string& file, const UserSettings& settings, std::string* error) {
  // A file that this run could not read is still in place when setting it aside failed at the
  // load (or it was damaged since): it goes aside now, or the save does not replace it.
  UserSettings current;
  std::string why;
  if (read_settings(file, current, why) == Read::kDamaged) {
    platform::Error aside_error;
    if (!set_aside(file, &aside_error)) {
      if (error) *error = "原设置文件无法读取，也无法另存: " + error_text(aside_error);
      return false;
    }
  }

  Json root = Json::object();
  root[kExclusions] = settings.exclusions;
  root[kWatcherEnabled] = settings.watcher_enabled;
  root[kWatchedFolders] = settings.watched_folders;
  root[kWatcherQuarantine] = settings.watcher_quarantine;
  root[kSchedule] = schedule_json(settings.schedule);
  std::string bytes;
  try {
    // Strict: a path that is not valid UTF-8 would be stored altered and then match nothing.
    bytes = root.dump(2);
  } catch (const Json::exception&) {
    if (error) *error = "设置中有路径不是有效的 UTF-8 文本，无法保存";
    return false;
  }
  bytes.push_back('\n');
  platform::Error failure;
  if (!platform::write_file_atomic(file, bytes, &failure)) {
    if (error) *error = "无法保存设置: " + error_text(failure);
    return false;
  }
  return true;
}

}  // namespace ardyx
