// The folder watcher on Windows (run under wine): files written by another process
// (watch_writer.exe) into a watched folder, judged once they are whole and closed.
#include <gtest/gtest.h>

#include "support/windows_lean.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/scan_engine.h"
#include "monitor/folder_watcher.h"
#include "platform/dir_watch.h"
#include "support/md5.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::md5_hex;
using ardyx::testing::TempDir;
using namespace std::chrono_literals;

// Runs a real FolderWatcher on a temporary folder while a child process fills it, then checks
// which paths got a verdict and which were threats. The fixture's constructor builds the signature
// list, engine and watcher, then waits for a running status so that the tests write only after
// that wait. The watcher's handlers record paths under one mutex and notify a condition variable,
// on which the tests wait with a deadline.
constexpr const char* kListed = "listed-content-that-the-signature-list-names";

// Runs watch_writer.exe with `args` (no word holds a double quote) and waits for its end.
int run_writer(const std::vector<std::string>& args) {
  // Quotes keep a path with spaces as one argument.
  std::wstring line = L"\"" + testing::fs_path(ARDYX_WATCH_WRITER).wstring() + L"\"";
  for (const std::string& a : args) line += L" \"" + testing::fs_path(a).wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer. A
  // failed start gives -1, which no test accepts.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
    return -1;
  ::WaitForSingleObject(pi.hProcess, 60000);
  // Starts as a failure, so an exit code that cannot be read is not taken for success. A writer
  // still running after the 60 seconds yields 259 (STILL_ACTIVE), also nonzero.
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

class FolderWatcherWinTest : public ::testing::Test {
 protected:
  FolderWatcherWinTest() {
    std::string list = scratch_.write("virus_db.txt", md5_hex(kListed) + "\n");
    ::testing::internal::CaptureStdout();
    db_ = std::make_unique<VirusDB>(list);
    ::testing::internal::GetCapturedStdout();
    engine_ = std::make_unique<ScanEngine>(*db_, scratch_ / "safe_cache.pkl");
    watcher_ = std::make_unique<FolderWatcher>(engine_->detector(), engine_->caches(), nullptr);
    // Handlers are set before start(), so no early verdict or status is missed. Both sets change
    // under one lock: whoever sees a path in threats_ also finds it in judged_.
    watcher_->on_judged([this](const std::string& path, bool threat) {
      std::lock_guard lock(mutex_);
      judged_.insert(path);
      if (threat) threats_.insert(path);
      changed_.notify_all();
    });
    watcher_->on_status([this](const WatcherStatus& status) {
      std::lock_guard lock(mutex_);
      running_ = status.running;
      changed_.notify_all();
    });
    FolderWatcher::Options options;
    options.folders = {watched_.path()};
    watcher_->configure(std::move(options));
    watcher_->start();
    EXPECT_TRUE(wait_for([this] { return running_; }));
  }

  template <typename P>
  bool wait_for(P done, std::chrono::milliseconds timeout = 30s) {
    // The predicate runs with mutex_ held, so it must not lock it again. On timeout the result is
    // the predicate's last value.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(); });
  }

  TempDir scratch_;
  TempDir watched_;
  std::unique_ptr<VirusDB> db_;
  std::unique_ptr<ScanEngine> engine_;
  std::unique_ptr<FolderWatcher> watcher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // A set counts distinct paths, so a file judged twice still counts once.
  std::set<std::string> judged_;
  std::set<std::string> threats_;
  bool running_ = false;
};

TEST_F(FolderWatcherWinTest, FileIsJudgedOnceWholeAndClosed) {
  // Half the listed content, a pause with the file open for writing, then the rest: a verdict
  // on the half would call it clean.
  const std::string file = watched_ / "download.exe";
  ASSERT_EQ(run_writer({"slow", file, kListed}), 0);
  ASSERT_TRUE(wait_for([&] { return threats_.contains(file); }));
  std::lock_guard lock(mutex_);
  // Exact equality also rules out a verdict on any other path.
  EXPECT_EQ(judged_, std::set<std::string>{file});
}

TEST_F(FolderWatcherWinTest, ThousandFilesAreAllJudged) {
  ASSERT_EQ(run_writer({"files", watched_.path(), "clean", "900", "harmless"}), 0);
  ASSERT_EQ(run_writer({"files", watched_.path(), "bad", "100", kListed}), 0);
  ASSERT_TRUE(wait_for([&] { return judged_.size() == 1000; }, 120s)) << judged_.size();
  std::lock_guard lock(mutex_);
  // With 900 + 100 distinct paths judged, the threat count is complete.
  EXPECT_EQ(threats_.size(), 100u);
}

TEST_F(FolderWatcherWinTest, NewSubfoldersAndFoldersMovedInAreJudged) {
  ASSERT_EQ(run_writer({"tree", watched_ / "made", kListed}), 0);
  // Made outside the watched folder, then moved in whole.
  ASSERT_EQ(run_writer({"tree", scratch_ / "outside", kListed}), 0);
  // The file arrives inside its folder and is never written under the watched path.
  ASSERT_EQ(run_writer({"move", scratch_ / "outside", watched_ / "moved"}), 0);
  // Compared as plain strings, so the separators must match the reported path.
  const std::string made = watched_ / "made\\inner\\x.exe";
  const std::string moved = watched_ / "moved\\inner\\x.exe";
  ASSERT_TRUE(wait_for([&] { return threats_.contains(made) && threats_.contains(moved); }))
      << judged_.size();
  EXPECT_TRUE(watcher_->stop());
}

}  // namespace
}  // namespace ardyx
