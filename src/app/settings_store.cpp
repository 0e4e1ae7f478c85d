#include "app/settings_store.h"

#include <system_error>
#include <utility>

#include "platform/diag.h"

namespace ardyx {

SettingsStore::SettingsStore(std::optional<std::string> file, FailureReport on_failure)
    : file_(std::move(file)), on_failure_(std::move(on_failure)) {}

SettingsStore::~SettingsStore() {
  std::thread writer;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    writer = std::move(writer_);
  }
  changed_.notify_all();
  // The writer takes what is pending before it sees the end.
  if (writer.joinable()) writer.join();
}

std::string SettingsStore::load() {
  if (!file_) return {};
  std::string set_aside;
  UserSettings loaded = load_user_settings(*file_, &set_aside);
  MutexLock lock(mutex_);
  current_ = std::move(loaded);
  return set_aside;
}

UserSettings SettingsStore::current() const {
  MutexLock lock(mutex_);
  return current_;
}

void SettingsStore::change(UserSettings settings) {
  bool have_writer = true;
  {
    MutexLock lock(mutex_);
    current_ = std::move(settings);
    ++changes_;
    if (!file_) {
      written_up_to_ = changes_;
      return;
    }
    if (!writer_.joinable() && !stopping_) {
      try {
        writer_ = std::thread([this] { write_loop(); });
      } catch (const std::system_error&) {
        have_writer = false;
      }
    }
  }
  if (have_writer) {
    changed_.notify_one();
  } else {
    write_latest();  // no thread to be had: written on this one rather than not at all
  }
}

bool SettingsStore::write_latest() {
  UserSettings snapshot;
  std::uint64_t up_to = 0;
  {
    MutexLock lock(mutex_);
    if (changes_ == written_up_to_) return false;
    snapshot = current_;
    up_to = changes_;
  }
  std::string error;
  if (!save_user_settings(*file_, snapshot, &error)) {
    diag::line("保存设置失败: " + error);
    // Before the write counts as done: whoever flushed may end what the report uses.
    if (on_failure_) on_failure_(error);
  }
  {
    MutexLock lock(mutex_);
    if (up_to > written_up_to_) written_up_to_ = up_to;
  }
  written_.notify_all();
  return true;
}

void SettingsStore::flush() {
  UniqueLock lock(mutex_);
  const std::uint64_t target = changes_;
  written_.wait(lock, [&]() REQUIRES(mutex_) { return written_up_to_ >= target; });
}

void SettingsStore::write_loop() {
  for (;;) {
    {
      UniqueLock lock(mutex_);
      changed_.wait(lock,
                    [&]() REQUIRES(mutex_) { return changes_ > written_up_to_ || stopping_; });
    }
    // The end comes once nothing is pending: a change made before it is still written.
    if (!write_latest()) return;
  }
}

}  // namespace ardyx
