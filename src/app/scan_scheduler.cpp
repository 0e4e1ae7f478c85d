#include "app/scan_scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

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
constexpr std::uint64_t kMaxStateBytes = 64 * 1024;

// A wall clock that moved this much more or less than the thread's steady wait since the last
// look has jumped: the machine slept, or the clock was set.
constexpr std::chrono::seconds kJump{120};

bool same_minute(const std::tm& a, int year, int month, int day, int hour, int minute) {
  return a.tm_year == year && a.tm_mon == month && a.tm_mday == day && a.tm_hour == hour &&
         a.tm_min == minute;
}

// The moment of `hour`:`minute` on the local day `days` days after the day of `base`.
std::optional<std::time_t> moment_on(const std::tm& base, int days, int hour, int minute) {
  // The calendar day first (mktime carries the day over months and years), at noon, which every
  // time zone's changes leave alone.
  std::tm day{};
  day.tm_year = base.tm_year;
  day.tm_mon = base.tm_mon;
  day.tm_mday = base.tm_mday + days;
  day.tm_hour = 12;
  day.tm_isdst = -1;
  const std::time_t noon = std::mktime(&day);
  if (noon == static_cast<std::time_t>(-1)) return std::nullopt;
  const std::tm date = platform::local_time(noon);
  // A time of day that the clock passes twice (the change back to winter time) is taken at its
  // first pass. One that it skips (the change to summer time) is taken as the same time of the
  // clock after the change: read as winter time, it lands there, and read as summer time an hour
  // before it (the C libraries normalise it either way, so both are asked and the later kept).
  std::optional<std::time_t> passed;
  std::optional<std::time_t> skipped;
  for (int dst : {0, 1}) {
    std::tm wanted{};
    wanted.tm_year = date.tm_year;
    wanted.tm_mon = date.tm_mon;
    wanted.tm_mday = date.tm_mday;
    wanted.tm_hour = hour;
    wanted.tm_min = minute;
    wanted.tm_isdst = dst;
    const std::time_t t = std::mktime(&wanted);
    if (t == static_cast<std::time_t>(-1)) continue;
    if (same_minute(platform::local_time(t), date.tm_year, date.tm_mon, date.tm_mday, hour,
                    minute)) {
      if (!passed || t < *passed) passed = t;
    } else if (!skipped || t > *skipped) {
      skipped = t;
    }
  }
  return passed ? passed : skipped;
}

// 1 Monday ... 7 Sunday.
int iso_weekday(const std::tm& t) { return t.tm_wday == 0 ? 7 : t.tm_wday; }

// The schedule's when and what, which the stored times belong to; the battery choice is not
// part of it.
std::string schedule_key(const ScanSchedule& s) {
  if (!s.enabled) return "off";
  char text[48];
  std::snprintf(text, sizeof text, "%s %s %d %02d:%02d",
                s.kind == ScanSchedule::Kind::kFull ? "full" : "quick",
                s.repeat == ScanSchedule::Repeat::kWeekly ? "weekly" : "daily",
                s.repeat == ScanSchedule::Repeat::kWeekly ? s.weekday : 0, s.hour, s.minute);
  return text;
}

const char* const kWeekdayNames[] = {"一", "二", "三", "四", "五", "六", "日"};

bool read_time_member(const Json& root, const char* key, std::optional<std::time_t>& out) {
  const auto it = root.find(key);
  if (it == root.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  out = static_cast<std::time_t>(it->get<long long>());
  return true;
}

Json time_member(const std::optional<std::time_t>& t) {
  return t ? Json(static_cast<long long>(*t)) : Json(nullptr);
}

}  // namespace

std::optional<std::time_t> latest_due(const ScanSchedule& schedule, std::time_t now) {
  if (!schedule.enabled) return std::nullopt;
  const std::tm today = platform::local_time(now);
  int back = 0;
  int step = 1;
  if (schedule.repeat == ScanSchedule::Repeat::kWeekly) {
    back = (iso_weekday(today) - schedule.weekday + 7) % 7;
    step = 7;
  }
  std::optional<std::time_t> t = moment_on(today, -back, schedule.hour, schedule.minute);
  if (t && *t > now) t = moment_on(today, -back - step, schedule.hour, schedule.minute);
  return t;
}

std::optional<std::time_t> next_due(const ScanSchedule& schedule, std::time_t now) {
  if (!schedule.enabled) return std::nullopt;
  const std::tm today = platform::local_time(now);
  int ahead = 0;
  int step = 1;
  if (schedule.repeat == ScanSchedule::Repeat::kWeekly) {
    ahead = (schedule.weekday - iso_weekday(today) + 7) % 7;
    step = 7;
  }
  std::optional<std::time_t> t = moment_on(today, ahead, schedule.hour, schedule.minute);
  if (t && *t <= now) t = moment_on(today, ahead + step, schedule.hour, schedule.minute);
  return t;
}

std::optional<std::string> schedule_state_file() {
  const std::optional<std::string> data = platform::data_dir();
  if (!data) return std::nullopt;
  return platform::join(platform::join(*data, "ardyx"), "schedule.json");
}

std::optional<ScheduleState> load_schedule_state(const std::string& file) {
  platform::remove_stale_temp_files(file);
  platform::Error failure;
  std::optional<platform::InputFile> in = platform::InputFile::open(file, &failure);
  if (!in) return std::nullopt;
  std::string bytes;
  bool good = in->read_rest(bytes, kMaxStateBytes, &failure);
  if (good && bytes.empty()) return std::nullopt;
  ScheduleState state;
  if (good) {
    try {
      const Json root = Json::parse(bytes);
      const auto key = root.find("schedule");
      const auto since = root.find("since");
      good = root.is_object() && key != root.end() && key->is_string() && since != root.end() &&
             since->is_number_integer() && read_time_member(root, "handled", state.handled) &&
             read_time_member(root, "last_run", state.last_run);
      if (good) {
        state.schedule = key->get<std::string>();
        state.since = static_cast<std::time_t>(since->get<long long>());
      }
    } catch (const Json::exception&) {
      good = false;
    }
  }
  if (good) return state;
  // Kept for a look, never read again: the scheduler starts afresh, missing nothing but the
  // catch-up of a run missed before.
  diag::line("[Schedule] 无法读取定时扫描记录 " + file);
  const std::tm local = platform::local_time(std::time(nullptr));
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  platform::keep_aside(file, "unreadable-" + std::string(stamp, n));
  return std::nullopt;
}

bool save_schedule_state(const std::string& file, const ScheduleState& state, std::string* error) {
  Json root = Json::object();
  root["version"] = 1;
  root["schedule"] = state.schedule;
  root["since"] = static_cast<long long>(state.since);
  root["handled"] = time_member(state.handled);
  root["last_run"] = time_member(state.last_run);
  std::string bytes = root.dump(2);
  bytes.push_back('\n');
  platform::Error failure;
  if (!platform::write_file_atomic(file, bytes, &failure)) {
    if (error) *error = "无法保存定时扫描记录: " + error_text(failure);
    return false;
  }
  return true;
}

ScanScheduler::ScanScheduler(std::optional<std::string> state_file, Clock clock, PowerCheck power,
                             Hooks hooks)
    : file_(std::move(state_file)),
      clock_(std::move(clock)),
      power_(std::move(power)),
      hooks_(std::move(hooks)) {}

ScanScheduler::~ScanScheduler() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  write_pending();
}

void ScanScheduler::start(const ScanSchedule& schedule) {
  {
    MutexLock lock(mutex_);
    schedule_ = schedule;
  }
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error& e) {
    diag::error_line(std::string("[Schedule] 无法启动定时扫描: ") + e.what());
  }
}

void ScanScheduler::adopt(const ScanSchedule& schedule, std::time_t now) {
  schedule_ = schedule;
  const std::string key = schedule_key(schedule);
  if (state_.schedule == key) return;
  state_.schedule = key;
  state_.since = now;
  dirty_ = true;
}

void ScanScheduler::set_schedule(const ScanSchedule& schedule) {
  {
    MutexLock lock(mutex_);
    if (!loaded_) {
      schedule_ = schedule;  // taken in by load()
      return;
    }
    adopt(schedule, clock_());
    poked_ = true;
  }
  wake_.notify_all();
}

void ScanScheduler::check_now() {
  {
    MutexLock lock(mutex_);
    poked_ = true;
  }
  wake_.notify_all();
}

void ScanScheduler::load() {
  std::optional<ScheduleState> stored;
  if (file_) stored = load_schedule_state(*file_);
  MutexLock lock(mutex_);
  if (stored) state_ = std::move(*stored);
  loaded_ = true;
  adopt(schedule_, clock_());
}

void ScanScheduler::check() {
  const std::time_t now = clock_();
  Run run;
  bool skip_on_battery = false;
  {
    MutexLock lock(mutex_);
    if (!loaded_ || !schedule_.enabled) return;
    // Stored times later than the clock: it was set back since. A run handled at the next due
    // time stays handled (the clock went back past it); one further ahead would hold every run
    // off until the clock got there, so the latest due time counts as handled instead.
    if (state_.since > now) {
      state_.since = now;
      dirty_ = true;
    }
    if (state_.handled && *state_.handled > now) {
      const std::optional<std::time_t> next = next_due(schedule_, now);
      if (!next || *state_.handled > *next) {
        state_.handled = latest_due(schedule_, now);
        dirty_ = true;
      }
    }
    const std::optional<std::time_t> due = latest_due(schedule_, now);
    if (!due || *due < state_.since || (state_.handled && *due <= *state_.handled)) return;
    run.kind = schedule_.kind;
    run.due = *due;
    run.missed = now - *due > kLate.count();
    skip_on_battery = schedule_.skip_on_battery;
  }
  if (skip_on_battery && power_ && power_() == platform::PowerSource::kBattery) {
    {
      MutexLock lock(mutex_);
      if (state_.handled && *state_.handled >= run.due) return;
      state_.handled = run.due;
      dirty_ = true;
    }
    if (hooks_.skipped) hooks_.skipped(run);
    return;
  }
  if (hooks_.due) hooks_.due(run);
}

bool ScanScheduler::claim(std::time_t due) {
  {
    MutexLock lock(mutex_);
    if (!loaded_) return false;
    const std::time_t now = clock_();
    const std::optional<std::time_t> latest = latest_due(schedule_, now);
    if (!latest || *latest != due || due < state_.since) return false;
    if (state_.handled && due <= *state_.handled) return false;
    state_.handled = due;
    state_.last_run = now;
    dirty_ = true;
    poked_ = true;  // the thread writes it
  }
  wake_.notify_all();
  return true;
}

void ScanScheduler::write_pending() {
  ScheduleState snapshot;
  {
    MutexLock lock(mutex_);
    if (!dirty_) return;
    dirty_ = false;
    if (!file_) return;
    snapshot = state_;
  }
  std::string error;
  if (!save_schedule_state(*file_, snapshot, &error)) {
    diag::line("[Schedule] " + error);
    if (hooks_.failure) hooks_.failure(error);
  }
}

void ScanScheduler::loop() {
  load();
  std::time_t wall = clock_();
  auto steady = std::chrono::steady_clock::now();
  for (;;) {
    check();
    write_pending();
    {
      UniqueLock lock(mutex_);
      wake_.wait_for(lock, kTick, [&]() REQUIRES(mutex_) { return stopping_ || poked_; });
      if (stopping_) return;
      poked_ = false;
    }
    // The check that follows catches up whatever the jump made due; the line says why a run
    // may start at an odd moment.
    const std::time_t wall_now = clock_();
    const auto steady_now = std::chrono::steady_clock::now();
    const long long moved = static_cast<long long>(wall_now - wall);
    const long long waited =
        std::chrono::duration_cast<std::chrono::seconds>(steady_now - steady).count();
    if (std::llabs(moved - waited) > kJump.count())
      diag::line("[Schedule] 时钟跳变 " + std::to_string(moved - waited) + " 秒（唤醒或调整时间）");
    wall = wall_now;
    steady = steady_now;
  }
}

std::optional<std::time_t> ScanScheduler::next_run() const {
  MutexLock lock(mutex_);
  return next_due(schedule_, clock_());
}

std::optional<std::time_t> ScanScheduler::last_run() const {
  MutexLock lock(mutex_);
  return state_.last_run;
}

ScheduleState ScanScheduler::state() const {
  MutexLock lock(mutex_);
  return state_;
}

std::string local_moment_text(std::time_t t) {
  const std::tm local = platform::local_time(t);
  char text[64];
  std::snprintf(text, sizeof text, "%d月%d日 星期%s %02d:%02d", local.tm_mon + 1, local.tm_mday,
                kWeekdayNames[iso_weekday(local) - 1], local.tm_hour, local.tm_min);
  return text;
}

}  // namespace ardyx
