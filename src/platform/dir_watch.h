// Watching folders for files that are finished: written and closed, or moved in. One
// declaration, one implementation per operating system.
//
// Linux: inotify, one watch per folder, subfolders added as they appear. A program that makes a
// folder and writes into it at once beats the watch added when the folder's creation is seen,
// so every folder that appears is listed right after its watch exists and the files already in
// it are reported too. A full event queue (the kernel drops events past it) makes the watcher
// list its folders again and report every file in them. At the system's watch limit the folder
// that found no watch is reported as not watched.
// Windows: ReadDirectoryChangesW, overlapped and recursive, one per root. A file that was added,
// renamed into place or changed is reported once it can be opened while no one else may write
// to it and its size has stayed the same between two looks. A result without data (the
// system's buffer ran over) makes that root be listed again.
//
// Neither blocks any other program: this only looks at what others have written.
//
// Threading: one thread adds roots and waits; wake() may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"

namespace ardyx::platform {

struct WatchEvent {
  enum class Kind {
    kFile,       // `path` is a regular file that was finished, moved in or found in a new folder
    kLost,       // the watch on `path` (a root or a folder below it) is gone: not watched now
    kFailed,     // `path` could not be watched (`error` says why: kNoSpace at the watch limit)
    kRescanned,  // events were lost; the roots have been listed again (their files follow)
  };
  Kind kind = Kind::kFile;
  std::string path;
  Error error;
};

class DirWatch {
 public:
  // `skip` names folders (and files) that are neither watched nor reported; it may be empty.
  explicit DirWatch(std::function<bool(const std::string&)> skip = {});
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // Whether the system gave the watcher what it needs (an inotify instance, a wake event).
  bool ok() const;
  // Starts watching `root` and every folder below it. Files already there are not reported.
  // Failures below the root come as kFailed events from the next wait(); the root's own
  // failure is returned.
  Error add(const std::string& root);
  // The roots watched now (those whose watch has not been lost).
  std::vector<std::string> roots() const;
  // Waits at most `timeout` for events and appends them to `out`. Returns false when woken by
  // wake() (or when the watcher cannot wait at all), true otherwise.
  bool wait(std::vector<WatchEvent>& out, std::chrono::milliseconds timeout);
  // Makes a wait() in progress, or the next one, return at once with false.
  void wake();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ardyx::platform
