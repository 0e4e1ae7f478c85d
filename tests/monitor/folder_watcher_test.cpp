// The folder watcher on real folders, with files written by another process (a shell), on a
// real detector whose signature list holds one content's digest.
#include "monitor/folder_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/scan_engine.h"
#include "platform/dir_watch.h"
#include "platform/test_process.h"
#include "support/md5.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::Child;
using ardyx::testing::md5_hex;
using ardyx::testing::ScopedEnv;
using ardyx::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kListed = "listed content that the signature list names\n";

// Runs `script` in /bin/sh with the words after it as $1, $2, ..., and waits for its end.
void shell(const std::string& script, const std::vector<std::string>& words) {
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
  argv.insert(argv.end(), words.begin(), words.end());
  Child child(argv);
  auto status = child.wait_exit(60s);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << script;
}

// What the watcher's handlers were told, for the test thread to wait on.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> judged;
  std::vector<WatcherFinding> findings;
  std::vector<WatcherStatus> statuses;

  template <typename P>
  bool wait_for(P done, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return done(); });
  }
};

class FolderWatcherTest : public ::testing::Test {
 protected:
  FolderWatcherTest() : tmpdir_("TMPDIR", scratch_.path().c_str()) {
    std::string list = scratch_.write("virus_db.txt", md5_hex(kListed) + "\n");
    ::testing::internal::CaptureStdout();
    db_ = std::make_unique<VirusDB>(list);
    ::testing::internal::GetCapturedStdout();
    engine_ = std::make_unique<ScanEngine>(*db_, scratch_ / "safe_cache.pkl");
    std::filesystem::create_directories(scratch_ / "quarantine");
    store_ = std::make_unique<QuarantineStore>(scratch_ / "quarantine");
    std::filesystem::create_directories(watched_ / "");
  }

  std::unique_ptr<FolderWatcher> make(FolderWatcher::Options options) {
    auto watcher =
        std::make_unique<FolderWatcher>(engine_->detector(), engine_->caches(), store_.get());
    watcher->on_judged([this](const std::string& path, bool) {
      std::lock_guard lock(record_.mutex);
      record_.judged.insert(path);
      record_.changed.notify_all();
    });
    watcher->on_finding([this](const WatcherFinding& finding) {
      std::lock_guard lock(record_.mutex);
      record_.findings.push_back(finding);
      record_.changed.notify_all();
    });
    watcher->on_status([this](const WatcherStatus& status) {
      std::lock_guard lock(record_.mutex);
      record_.statuses.push_back(status);
      record_.changed.notify_all();
    });
    watcher->configure(std::move(options));
    watcher->start();
    EXPECT_TRUE(record_.wait_for([this] {
      return !record_.statuses.empty() && record_.statuses.back().running;
    })) << "the watcher never said it watches";
    return watcher;
  }

  FolderWatcher::Options options() {
    FolderWatcher::Options o;
    o.folders = {watched_.path()};
    return o;
  }

  std::size_t judged() {
    std::lock_guard lock(record_.mutex);
    return record_.judged.size();
  }

  TempDir scratch_;
  ScopedEnv tmpdir_;
  TempDir watched_;
  std::unique_ptr<VirusDB> db_;
  std::unique_ptr<ScanEngine> engine_;
  std::unique_ptr<QuarantineStore> store_;
  Record record_;
};

TEST_F(FolderWatcherTest, ListedFileWrittenByAnotherProcessIsFoundAndOthersAreJudgedClean) {
  auto watcher = make(options());
  EXPECT_EQ(watcher->status().watched, std::vector<std::string>{watched_.path()});
  shell("printf '%s' \"$2\" > \"$1/clean.exe\"; printf '%s' \"$3\" > \"$1/bad.exe\"",
        {watched_.path(), "harmless", kListed});
  ASSERT_TRUE(record_.wait_for([this] { return record_.findings.size() == 1; }));
  ASSERT_TRUE(record_.wait_for([this] { return record_.judged.size() == 2; }));
  const WatcherFinding& found = record_.findings[0];
  EXPECT_EQ(found.threat.path, watched_ / "bad.exe");
  EXPECT_EQ(found.threat.md5, md5_hex(kListed));
  EXPECT_FALSE(found.quarantined);
  EXPECT_TRUE(found.quarantine_error.empty());
  EXPECT_TRUE(std::filesystem::exists(watched_ / "bad.exe"));

  // Moved in from outside the watched folder: judged as well.
  scratch_.write("outside.exe", kListed);
  shell("mv \"$1\" \"$2\"", {scratch_ / "outside.exe", watched_ / "moved.exe"});
  ASSERT_TRUE(record_.wait_for([this] { return record_.findings.size() == 2; }));
  EXPECT_EQ(record_.findings[1].threat.path, watched_ / "moved.exe");
  EXPECT_TRUE(watcher->stop());
  EXPECT_FALSE(watcher->status().running);
}

// What a container step reports for a container it cannot read in full, played by a test double
// of the step interface: files named "*partial*" cannot be judged in full.
class PartialStep final : public DetectionStep {
 public:
  std::string_view name() const override { return "partial"; }
  Kind kind() const override { return Kind::kContent; }
  bool reads_itself(std::string_view name, std::uint64_t) const override {
    return name.find("partial") != std::string_view::npos;
  }
  std::optional<Detection> examine(const FileView&) const noexcept override { return {}; }
  Outcome assess(const FileView&) const noexcept override {
    return {std::nullopt, false, "压缩包已损坏"};
  }
};

TEST_F(FolderWatcherTest, FileNotFullyScannedIsReportedWithItsReasonAndIsNoFinding) {
  auto watcher = make(options());
  Detector::Steps steps = Detector::standard_steps(*db_);
  steps.push_back(std::make_unique<PartialStep>());
  watcher->set_detector(std::make_shared<const Detector>(*db_, std::move(steps)));
  std::vector<NotFullyScanned> partial;
  watcher->on_not_fully_scanned([this, &partial](const NotFullyScanned& file) {
    std::lock_guard lock(record_.mutex);
    partial.push_back(file);
    record_.changed.notify_all();
  });
  shell("printf x > \"$1/partial.exe\"; printf y > \"$1/other.exe\"", {watched_.path()});
  ASSERT_TRUE(record_.wait_for([&] { return record_.judged.size() == 2 && partial.size() == 1; }));
  EXPECT_EQ(partial[0].path, watched_ / "partial.exe");
  EXPECT_EQ(partial[0].reason, "压缩包已损坏");
  EXPECT_TRUE(record_.findings.empty());
  EXPECT_TRUE(watcher->stop());
  watcher->on_not_fully_scanned({});
}

TEST_F(FolderWatcherTest, ThousandFilesDroppedAtOnceAreAllJudged) {
  auto watcher = make(options());
  // Every tenth file is listed.
  shell(
      "i=0; while [ $i -lt 1000 ]; do "
      "if [ $((i % 10)) -eq 0 ]; then printf '%s' \"$2\" > \"$1/f$i.exe\"; "
      "else printf 'clean %s' $i > \"$1/f$i.exe\"; fi; i=$((i + 1)); done",
      {watched_.path(), kListed});
  ASSERT_TRUE(record_.wait_for([this] { return record_.judged.size() == 1000; }, 60s)) << judged();
  std::lock_guard lock(record_.mutex);
  EXPECT_EQ(record_.findings.size(), 100u);
}

TEST_F(FolderWatcherTest, FilesWrittenAtOnceIntoNewSubfoldersAreJudged) {
  auto watcher = make(options());
  // Each folder is made and written into at once, nested two deep, faster than a watch on a
  // new folder can be added: the listing that follows the watch finds them.
  shell(
      "i=0; while [ $i -lt 200 ]; do mkdir -p \"$1/d$i/inner\" && "
      "printf '%s' \"$2\" > \"$1/d$i/inner/x.exe\"; i=$((i + 1)); done",
      {watched_.path(), kListed});
  ASSERT_TRUE(record_.wait_for([this] { return record_.findings.size() >= 200; }, 60s))
      << record_.findings.size();
  // A file written later into one of them comes through its own watch.
  shell("printf '%s' \"$2\" > \"$1/d7/inner/later.exe\"", {watched_.path(), kListed});
  ASSERT_TRUE(record_.wait_for(
      [this] { return record_.judged.contains(watched_ / "d7/inner/later.exe"); }));
}

TEST_F(FolderWatcherTest, ExcludedFoldersAndTheQuarantineAreNotJudged) {
  FolderWatcher::Options o = options();
  o.exclusions = Exclusions({watched_ / "private"});
  o.quarantine = true;
  std::filesystem::create_directories(watched_ / "private");
  auto watcher = make(std::move(o));
  shell(
      "printf '%s' \"$2\" > \"$1/private/a.exe\"; mkdir \"$1/private/sub\"; "
      "printf '%s' \"$2\" > \"$1/private/sub/b.exe\"; printf '%s' \"$2\" > \"$1/c.exe\"",
      {watched_.path(), kListed});
  ASSERT_TRUE(record_.wait_for([this] { return record_.findings.size() == 1; }));
  std::this_thread::sleep_for(300ms);  // anything judged late would show now
  std::lock_guard lock(record_.mutex);
  EXPECT_EQ(record_.judged, std::set<std::string>{watched_ / "c.exe"});
  // Quarantined at once: gone from the folder, stored in the quarantine.
  ASSERT_EQ(record_.findings.size(), 1u);
  EXPECT_TRUE(record_.findings[0].quarantined) << record_.findings[0].quarantine_error;
  EXPECT_FALSE(std::filesystem::exists(watched_ / "c.exe"));
  EXPECT_EQ(store_->get_quarantine_list().size(), 1u);
}

TEST_F(FolderWatcherTest, MissingAndLostFoldersAreReportedAsNotProtected) {
  FolderWatcher::Options o = options();
  o.folders.push_back(scratch_ / "absent");
  const std::string doomed = scratch_ / "doomed";
  std::filesystem::create_directories(doomed);
  o.folders.push_back(doomed);
  auto watcher = make(std::move(o));
  WatcherStatus status = watcher->status();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.missing, std::vector<std::string>{scratch_ / "absent"});
  EXPECT_EQ(status.watched.size(), 2u);

  std::filesystem::remove_all(doomed);
  ASSERT_TRUE(record_.wait_for([this] { return record_.statuses.back().missing.size() == 2; }));
  EXPECT_EQ(watcher->status().watched, std::vector<std::string>{watched_.path()});

  // With no folder left the watcher is not protecting anything.
  std::filesystem::remove_all(watched_.path());
  ASSERT_TRUE(record_.wait_for([this] { return !record_.statuses.back().running; }));
  EXPECT_EQ(watcher->status().missing.size(), 3u);
}

TEST_F(FolderWatcherTest, NewOptionsRestartTheWatchOnOtherFolders) {
  auto watcher = make(options());
  TempDir other;
  FolderWatcher::Options o;
  o.folders = {other.path()};
  watcher->configure(std::move(o));
  ASSERT_TRUE(record_.wait_for([this, &other] {
    return record_.statuses.back().watched == std::vector<std::string>{other.path()};
  }));
  shell("printf x > \"$1/old.exe\"; printf x > \"$2/new.exe\"", {watched_.path(), other.path()});
  ASSERT_TRUE(record_.wait_for([&] { return record_.judged.contains(other / "new.exe"); }));
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(record_.mutex);
  EXPECT_FALSE(record_.judged.contains(watched_ / "old.exe"));
}

// The kernel's event queue holds 16,384 events; past that it drops them and says so once. The
// watch then lists its folders again and reports every file there.
TEST(DirWatchTest, QueueOverflowListsTheFoldersAgain) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  platform::DirWatch watch;
  ASSERT_TRUE(watch.ok());
  ASSERT_TRUE(watch.add(dir.path()).ok());
  // Nobody reads while another process finishes 20,000 files.
  shell("cd \"$1\" && i=0; while [ $i -lt 20000 ]; do : > f$i; i=$((i + 1)); done; : > sub/last",
        {dir.path()});
  std::vector<platform::WatchEvent> events;
  std::set<std::string> files;
  bool rescanned = false;
  for (int round = 0; round < 50 && files.size() < 20001; ++round) {
    events.clear();
    ASSERT_TRUE(watch.wait(events, 200ms));
    for (const auto& e : events) {
      if (e.kind == platform::WatchEvent::Kind::kRescanned) rescanned = true;
      if (e.kind == platform::WatchEvent::Kind::kFile) files.insert(e.path);
    }
  }
  EXPECT_TRUE(rescanned);
  EXPECT_EQ(files.size(), 20001u);
  EXPECT_TRUE(files.contains(dir / "sub/last"));
}

// A root may be a symbolic link to its folder (a Downloads folder on another disk); below it
// links are not followed: a link to a folder elsewhere is not watched through the root.
TEST(DirWatchTest, RootThroughALinkIsWatchedLinksBelowItAreNot) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real/sub");
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "real/to_elsewhere");
  platform::DirWatch watch;
  ASSERT_TRUE(watch.add(dir / "link").ok());
  shell("printf x > \"$1/real/sub/a.exe\"; printf x > \"$1/elsewhere/b.exe\"", {dir.path()});
  std::vector<platform::WatchEvent> events;
  ASSERT_TRUE(watch.wait(events, 5s));
  ASSERT_TRUE(watch.wait(events, 200ms));
  std::vector<std::string> paths;
  for (const auto& e : events) paths.push_back(e.path);
  EXPECT_EQ(paths, std::vector<std::string>{dir / "link/sub/a.exe"});
}

TEST(DirWatchTest, WakeEndsAWaitAtOnce) {
  TempDir dir;
  platform::DirWatch watch;
  ASSERT_TRUE(watch.add(dir.path()).ok());
  std::thread waker([&watch] {
    std::this_thread::sleep_for(50ms);
    watch.wake();
  });
  std::vector<platform::WatchEvent> events;
  EXPECT_FALSE(watch.wait(events, 60s));
  waker.join();
  EXPECT_EQ(watch.add(dir / "absent").code(), platform::ErrorCode::kNotFound);
}

// Another user's folder below a watched one (as in /tmp) cannot be watched, nor written by this
// user: no failure is reported for it.
TEST(DirWatchTest, FoldersClosedToTheUserAreNotReported) {
  if (::geteuid() == 0) {
    // Root opens every folder: the test runs itself again as an ordinary user.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    Child child({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self,
                 "--gtest_filter=DirWatchTest.FoldersClosedToTheUserAreNotReported"});
    auto status = child.wait_exit(60s);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    return;
  }
  TempDir dir;
  std::filesystem::create_directories(dir / "closed");
  std::filesystem::permissions(dir / "closed", std::filesystem::perms::none);
  platform::DirWatch watch;
  ASSERT_TRUE(watch.add(dir.path()).ok());
  std::vector<platform::WatchEvent> events;
  ASSERT_TRUE(watch.wait(events, 50ms));
  EXPECT_TRUE(events.empty());
  std::filesystem::permissions(dir / "closed", std::filesystem::perms::owner_all);
}

// At the watch limit the folders that found no watch are reported, and the rest still works.
// The limit is lowered in a user namespace of the test's own (the host's stays as it is):
// the test runs itself again inside one.
TEST(DirWatchTest, WatchLimitLeavesFoldersReportedAsUnwatched) {
  if (std::getenv("ARDYX_INSIDE_WATCH_LIMIT") == nullptr) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    Child child({"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sh", "-c",
                 "echo 20 > /proc/sys/user/max_inotify_watches || exit 77; "
                 "ARDYX_INSIDE_WATCH_LIMIT=1 exec \"$0\" "
                 "--gtest_filter=DirWatchTest.WatchLimitLeavesFoldersReportedAsUnwatched",
                 self});
    auto status = child.wait_exit(60s);
    ASSERT_TRUE(status && WIFEXITED(*status));
    if (WEXITSTATUS(*status) == 77) GTEST_SKIP() << "no user namespace with its own limit here";
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    return;
  }
  TempDir dir;
  for (int i = 0; i < 30; ++i) std::filesystem::create_directories(dir / ("d" + std::to_string(i)));
  platform::DirWatch watch;
  ASSERT_TRUE(watch.add(dir.path()).ok());
  std::vector<platform::WatchEvent> events;
  ASSERT_TRUE(watch.wait(events, 100ms));
  std::size_t failed = 0;
  for (const auto& e : events) {
    if (e.kind != platform::WatchEvent::Kind::kFailed) continue;
    EXPECT_EQ(e.error.code(), platform::ErrorCode::kNoSpace) << e.path;
    ++failed;
  }
  // The root and 19 folders below it have watches, the other 11 not.
  EXPECT_EQ(failed, 11u);
  shell("printf x > \"$1/ok.exe\"", {dir.path()});
  events.clear();
  ASSERT_TRUE(watch.wait(events, 5s));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].path, dir / "ok.exe");
}

}  // namespace
}  // namespace ardyx
