// The user's settings while the program runs: read from settings.json once at the start (a few
// hundred bytes, before the window shows), and written again whenever they change, on a thread
// of its own, so that the UI thread never waits for the disk. The file is written as every
// stored file is (engine/user_settings.h): temporary file, flush, rename; a damaged one is set
// aside, never lost.
//
// Threading: any thread may call every operation. Failures of a background write are reported
// through the failure callback on the writer thread, before flush() or the destructor returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/thread_annotations.h"
#include "engine/user_settings.h"

namespace ardyx {

class SettingsStore {
 public:
  using FailureReport = std::function<void(const std::string& error)>;

  // `file` is the settings file; without one (no data folder is known) the settings hold for
  // this run only. `on_failure` is told why a write failed, in the user's words.
  SettingsStore(std::optional<std::string> file, FailureReport on_failure);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;
  // Writes what is still pending and ends the writer.
  ~SettingsStore();

  // Reads the file into the current settings (the defaults when there is none or it is
  // damaged). Returns the name a damaged file was set aside as, else empty.
  std::string load();
  UserSettings current() const;
  // Replaces the current settings at once; the file follows in the background. Changes that come
  // faster than the disk are one write of the latest.
  void change(UserSettings settings);
  // Waits until every change made so far has been written, or has failed.
  void flush();
  const std::optional<std::string>& file() const { return file_; }

 private:
  void write_loop();
  // Writes the latest settings if a change is pending; false when none was.
  bool write_latest();

  const std::optional<std::string> file_;
  const FailureReport on_failure_;
  mutable Mutex mutex_;
  std::condition_variable_any changed_;  // a change to write, or the end
  std::condition_variable_any written_;  // a write has ended
  UserSettings current_ GUARDED_BY(mutex_);
  std::uint64_t changes_ GUARDED_BY(mutex_) = 0;        // changes made
  std::uint64_t written_up_to_ GUARDED_BY(mutex_) = 0;  // changes written (or failed)
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread writer_ GUARDED_BY(mutex_);  // started by the first change
};

}  // namespace ardyx
