// Scheduled scans: due times in local time (in a time zone with summer time, set for the test),
// and the scheduler over a clock the test sets, its state kept in a scratch folder as it is kept
// in the data folder. The power source is the test's answer: the machine's own cannot be
// unplugged here (its sysfs reading is platform/power_test's).
#include "app/scan_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ardyx {
namespace {

using Kind = ScanSchedule::Kind;
using Repeat = ScanSchedule::Repeat;
using testing::TempDir;

// US Pacific time: summer time from 8 March 2026 02:00 to 1 November 2026 02:00.
#if defined(_WIN32)
constexpr const char* kZone = "PST8PDT";
#else
constexpr const char* kZone = "PST8PDT,M3.2.0,M11.1.0";
#endif

class Zone {
 public:
  explicit Zone(const char* zone = kZone) : tz_(std::make_unique<testing::ScopedEnv>("TZ", zone)) {
    apply();
  }
  ~Zone() {
    tz_.reset();  // the zone before, then read again
    apply();
  }

 private:
  static void apply() {
#if defined(_WIN32)
    _tzset();
#else
    tzset();
#endif
  }
  std::unique_ptr<testing::ScopedEnv> tz_;
};

// Seconds since the epoch of a UTC calendar time (days from the civil date, without the C
// library's time functions, which the code under test uses).
std::time_t utc(int y, int m, int d, int hour, int minute, int second = 0) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = era * 146097 + doe - 719468;
  return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}
// Pacific standard time (UTC-8) and summer time (UTC-7).
std::time_t pst(int y, int m, int d, int hour, int minute, int second = 0) {
  return utc(y, m, d, hour, minute, second) + 8 * 3600;
}
std::time_t pdt(int y, int m, int d, int hour, int minute, int second = 0) {
  return utc(y, m, d, hour, minute, second) + 7 * 3600;
}

ScanSchedule daily(int hour, int minute, Kind kind = Kind::kQuick) {
  return {.enabled = true, .kind = kind, .repeat = Repeat::kDaily, .hour = hour, .minute = minute};
}
ScanSchedule weekly(int weekday, int hour, int minute) {
  return {.enabled = true,
          .kind = Kind::kFull,
          .repeat = Repeat::kWeekly,
          .weekday = weekday,
          .hour = hour,
          .minute = minute};
}

TEST(ScheduleDueTimes, DailyAndWeeklyAcrossDaysWeeksYearsAndClockChanges) {
  Zone zone;
  const struct {
    const char* what;
    ScanSchedule schedule;
    std::time_t now;
    std::time_t latest;
    std::time_t next;
  } cases[] = {
      {"daily, later today", daily(18, 0), pst(2026, 1, 7, 12, 0), pst(2026, 1, 6, 18, 0),
       pst(2026, 1, 7, 18, 0)},
      {"daily, at the minute itself", daily(12, 0), pst(2026, 1, 7, 12, 0), pst(2026, 1, 7, 12, 0),
       pst(2026, 1, 8, 12, 0)},
      {"daily, over the new year", daily(23, 30), pst(2026, 1, 1, 8, 0), pst(2025, 12, 31, 23, 30),
       pst(2026, 1, 1, 23, 30)},
      // The night summer time begins is an hour short: the next run is 23 hours on.
      {"daily, the day summer time begins", daily(3, 0), pst(2026, 3, 7, 12, 0),
       pst(2026, 3, 7, 3, 0), pdt(2026, 3, 8, 3, 0)},
      // 02:30 does not exist that night: due at 03:30 of the new time.
      {"daily, a time the change skips", daily(2, 30), pdt(2026, 3, 8, 12, 0),
       pdt(2026, 3, 8, 3, 30), pdt(2026, 3, 9, 2, 30)},
      // 01:30 happens twice that night: due at its first pass, and only then, also while the
      // clock passes it again.
      {"daily, a time the change repeats", daily(1, 30), pst(2026, 11, 1, 12, 0),
       pdt(2026, 11, 1, 1, 30), pst(2026, 11, 2, 1, 30)},
      {"daily, during the repeated hour", daily(1, 30), pst(2026, 11, 1, 1, 45),
       pdt(2026, 11, 1, 1, 30), pst(2026, 11, 2, 1, 30)},
      // 7 January 2026 is a Wednesday.
      {"weekly on Sunday, mid-week", weekly(7, 12, 0), pst(2026, 1, 7, 12, 0),
       pst(2026, 1, 4, 12, 0), pst(2026, 1, 11, 12, 0)},
      {"weekly on today, later today", weekly(3, 18, 0), pst(2026, 1, 7, 12, 0),
       pst(2025, 12, 31, 18, 0), pst(2026, 1, 7, 18, 0)},
      {"weekly on today, earlier today", weekly(3, 9, 0), pst(2026, 1, 7, 12, 0),
       pst(2026, 1, 7, 9, 0), pst(2026, 1, 14, 9, 0)},
      {"weekly, across the start of summer time", weekly(1, 9, 0), pst(2026, 3, 7, 12, 0),
       pst(2026, 3, 2, 9, 0), pdt(2026, 3, 9, 9, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(latest_due(c.schedule, c.now), c.latest) << c.what;
    EXPECT_EQ(next_due(c.schedule, c.now), c.next) << c.what;
  }
  {
    // China Standard Time, without summer time: every day's 03:00 is 19:00 UTC the day before.
    Zone china("CST-8");
    EXPECT_EQ(latest_due(daily(3, 0), utc(2026, 3, 8, 12, 0)), utc(2026, 3, 7, 19, 0));
    EXPECT_EQ(next_due(weekly(7, 3, 0), utc(2026, 3, 8, 12, 0)), utc(2026, 3, 14, 19, 0));
  }
  ScanSchedule off = daily(3, 0);
  off.enabled = false;
  EXPECT_EQ(latest_due(off, pst(2026, 1, 7, 12, 0)), std::nullopt);
  EXPECT_EQ(next_due(off, pst(2026, 1, 7, 12, 0)), std::nullopt);
}

// A scheduler over a clock the test sets and a power source it chooses, recording its hooks.
class SchedulerTest : public ::testing::Test {
 protected:
  std::unique_ptr<ScanScheduler> make(const ScanSchedule& schedule) {
    auto scheduler = std::make_unique<ScanScheduler>(
        file, [this] { return now.load(); }, [this] { return power.load(); },
        ScanScheduler::Hooks{.due =
                                 [this](const ScanScheduler::Run& run) {
                                   std::lock_guard lock(mutex);
                                   due.push_back(run);
                                   seen.notify_all();
                                 },
                             .skipped =
                                 [this](const ScanScheduler::Run& run) {
                                   std::lock_guard lock(mutex);
                                   skipped.push_back(run);
                                 },
                             .failure = {}});
    scheduler->set_schedule(schedule);
    return scheduler;
  }
  // A scheduler that has read the stored state, as its thread does first.
  std::unique_ptr<ScanScheduler> loaded(const ScanSchedule& schedule) {
    auto scheduler = make(schedule);
    scheduler->load();
    return scheduler;
  }
  std::vector<ScanScheduler::Run> take_due() {
    std::lock_guard lock(mutex);
    return std::exchange(due, {});
  }

  void SetUp() override { std::filesystem::create_directories(testing::fs_path(dir / "ardyx")); }

  Zone zone;
  TempDir dir;
  // In the data folder, which the program's start has made.
  const std::string file = dir / "ardyx/schedule.json";
  std::atomic<std::time_t> now{pst(2026, 1, 1, 12, 0)};
  std::atomic<platform::PowerSource> power{platform::PowerSource::kMains};
  std::mutex mutex;
  std::condition_variable seen;
  std::vector<ScanScheduler::Run> due;
  std::vector<ScanScheduler::Run> skipped;
};

TEST_F(SchedulerTest, RunsMissedWhileTheProgramWasNotRunningAreCaughtUpOnceAtStart) {
  const ScanSchedule schedule = daily(3, 0);
  // The schedule was set on 1 January and ran on the 2nd; then the program did not run until
  // noon on the 6th.
  loaded(schedule)->write_pending();
  {
    now = pst(2026, 1, 2, 3, 0, 10);
    auto scheduler = loaded(schedule);
    scheduler->check();
    const auto runs = take_due();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].due, pst(2026, 1, 2, 3, 0));
    EXPECT_FALSE(runs[0].missed);
    EXPECT_TRUE(scheduler->claim(runs[0].due));
  }
  now = pst(2026, 1, 6, 12, 0);
  {
    auto scheduler = loaded(schedule);
    scheduler->check();
    // Asked again at every check while the window cannot start it (another scan runs).
    scheduler->check();
    const auto runs = take_due();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].due, pst(2026, 1, 6, 3, 0));  // four missed, one run
    EXPECT_TRUE(runs[0].missed);
    EXPECT_EQ(runs[0].kind, Kind::kQuick);
    EXPECT_TRUE(scheduler->claim(runs[0].due));
    EXPECT_FALSE(scheduler->claim(runs[0].due));  // a second post of the same run
    scheduler->check();
    EXPECT_TRUE(take_due().empty());
    EXPECT_EQ(scheduler->last_run(), pst(2026, 1, 6, 12, 0));
  }
  // Kept across starts: a restart the same day runs nothing, the next morning runs on time.
  auto scheduler = loaded(schedule);
  scheduler->check();
  EXPECT_TRUE(take_due().empty());
  EXPECT_EQ(scheduler->next_run(), pst(2026, 1, 7, 3, 0));
  now = pst(2026, 1, 7, 3, 0, 5);
  scheduler->check();
  const auto runs = take_due();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].missed);
}

TEST_F(SchedulerTest, TheThreadChecksAtStartAndStoresTheClaimedRun) {
  const ScanSchedule schedule = weekly(4, 9, 0);  // Thursdays at nine
  loaded(schedule)->write_pending();
  now = pst(2026, 1, 15, 18, 0);  // a Thursday evening, the program started now
  ScheduleState stored;
  {
    auto scheduler = make(schedule);
    scheduler->start(schedule);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(seen.wait_for(lock, std::chrono::seconds(30), [&] { return !due.empty(); }));
    EXPECT_EQ(due[0].due, pst(2026, 1, 15, 9, 0));
    EXPECT_EQ(due[0].kind, Kind::kFull);
    EXPECT_TRUE(due[0].missed);
    lock.unlock();
    EXPECT_TRUE(scheduler->claim(pst(2026, 1, 15, 9, 0)));
    stored = scheduler->state();
  }
  EXPECT_EQ(load_schedule_state(file), stored);
  EXPECT_EQ(stored.handled, pst(2026, 1, 15, 9, 0));
}

TEST_F(SchedulerTest, ANewOrChangedScheduleWaitsForItsFirstDueTime) {
  now = pst(2026, 1, 7, 15, 0);
  auto scheduler = loaded(daily(14, 0));
  scheduler->check();
  EXPECT_TRUE(take_due().empty());  // 14:00 today came before the schedule
  now = pst(2026, 1, 8, 14, 0, 30);
  scheduler->set_schedule(daily(14, 0, Kind::kFull));  // a change just after it came due
  scheduler->check();
  EXPECT_TRUE(take_due().empty());
  now = pst(2026, 1, 9, 14, 0, 30);
  scheduler->check();
  const auto runs = take_due();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].kind, Kind::kFull);
  // Turned off and on again later: nothing is caught up from the time it was off.
  scheduler->set_schedule(ScanSchedule{});
  now = pst(2026, 1, 12, 20, 0);
  scheduler->check();
  scheduler->set_schedule(daily(14, 0, Kind::kFull));
  scheduler->check();
  EXPECT_TRUE(take_due().empty());
}

TEST_F(SchedulerTest, OnBatteryADueRunIsLeftOutWhenTheUserAsksSo) {
  ScanSchedule schedule = daily(3, 0);
  now = pst(2026, 1, 1, 12, 0);
  auto scheduler = loaded(schedule);
  power = platform::PowerSource::kBattery;
  now = pst(2026, 1, 2, 3, 0, 10);
  scheduler->check();
  scheduler->check();
  EXPECT_TRUE(take_due().empty());
  ASSERT_EQ(skipped.size(), 1u);  // left out once, not asked again
  EXPECT_EQ(skipped[0].due, pst(2026, 1, 2, 3, 0));
  // Back on mains the next run is the next day's.
  power = platform::PowerSource::kMains;
  now = pst(2026, 1, 2, 9, 0);
  scheduler->check();
  EXPECT_TRUE(take_due().empty());
  // Without the choice, battery power does not stop a run; nor does a power source nobody knows.
  schedule.skip_on_battery = false;
  scheduler->set_schedule(schedule);
  power = platform::PowerSource::kBattery;
  now = pst(2026, 1, 3, 3, 0, 10);
  scheduler->check();
  EXPECT_EQ(take_due().size(), 1u);
  schedule.skip_on_battery = true;
  scheduler->set_schedule(schedule);
  power = platform::PowerSource::kUnknown;
  scheduler->check();
  EXPECT_EQ(take_due().size(), 1u);
  EXPECT_EQ(skipped.size(), 1u);
}

TEST_F(SchedulerTest, AClockSetBackNeitherRepeatsARunNorHoldsTheNextOnesOff) {
  const ScanSchedule schedule = daily(3, 0);
  now = pst(2026, 1, 1, 12, 0);
  auto scheduler = loaded(schedule);
  now = pst(2026, 1, 2, 3, 0, 10);
  scheduler->check();
  ASSERT_TRUE(scheduler->claim(pst(2026, 1, 2, 3, 0)));
  take_due();
  // Set back an hour, past the run: it does not run again when the clock passes 03:00 again.
  now = pst(2026, 1, 2, 2, 10);
  scheduler->check();
  now = pst(2026, 1, 2, 3, 0, 10);
  scheduler->check();
  EXPECT_TRUE(take_due().empty());
  // A clock that was years ahead when the run was taken, then put right: the run after the
  // correction comes on time.
  now = pdt(2030, 6, 1, 3, 0, 10);
  scheduler->check();
  ASSERT_TRUE(scheduler->claim(pdt(2030, 6, 1, 3, 0)));
  take_due();
  now = pst(2026, 1, 3, 12, 0);
  scheduler->check();
  EXPECT_TRUE(take_due().empty());
  now = pst(2026, 1, 4, 3, 0, 10);
  scheduler->check();
  EXPECT_EQ(take_due().size(), 1u);
}

TEST_F(SchedulerTest, AnUnreadableStateIsSetAsideAndTheScheduleStartsAfresh) {
  dir.write("ardyx/schedule.json", "{\"schedule\": 3");
  now = pst(2026, 1, 7, 12, 0);
  auto scheduler = loaded(daily(3, 0));
  scheduler->check();
  EXPECT_TRUE(take_due().empty());  // this morning's run came before the schedule was known
  scheduler->write_pending();
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::fs_path(dir / "ardyx")))
    aside += entry.path().filename().string().starts_with("schedule.json.unreadable-");
  EXPECT_EQ(aside, 1);
  ASSERT_TRUE(load_schedule_state(file));
  EXPECT_EQ(load_schedule_state(file)->since, pst(2026, 1, 7, 12, 0));
}

TEST(ScheduleText, SaysWhenAndWhat) {
  EXPECT_EQ(schedule_text(daily(3, 5)), "每天 03:05 快速扫描");
  EXPECT_EQ(schedule_text(weekly(7, 12, 0)), "每周日 12:00 全盘扫描");
  Zone zone;
  EXPECT_EQ(local_moment_text(pst(2026, 1, 4, 3, 0)), "1月4日 星期日 03:00");
}

}  // namespace
}  // namespace ardyx
