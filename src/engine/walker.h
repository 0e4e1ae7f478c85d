// The walk that gathers the scan-eligible files under a path. It knows nothing of verdicts: it
// hands back each file's path with what the walk learnt about it (its size, whether it was
// reached through a symbolic link, and whether the caller's test found it settled from the
// status the walk took), so that the verdict need not ask the file system again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/eligibility.h"
#include "engine/exclusions.h"
#include "platform/files.h"

namespace ardyx {

// The gathered files of one walk, packed end to end in large blocks: a walk of a few hundred
// thousand files holds all of them at once, so each costs its name, a terminator and one small
// record; a directory's path is kept once for all of its files. Growing the list never copies
// the texts.
//
// Threading: filled by one thread; read-only (any number of readers) afterwards.
class WalkedFiles {
 public:
  struct File {
    const char* name;    // the entry's name in its directory; the whole path when it has none
    std::uint32_t size;  // at most what the name's rule allows: larger files are not gathered
    // The directory's number in the list, plus one (zero for none), shifted left by two; the
    // lowest bit tells whether the file was reached through a symbolic link, which the walk
    // followed, the next one whether WalkOptions::settled accepted it. Numbers rather than a
    // pointer and flags keep the record at 16 bytes.
    std::uint32_t dir_and_flags;

    static constexpr std::uint32_t kViaLink = 1;
    static constexpr std::uint32_t kSettled = 2;
    static constexpr unsigned kDirShift = 2;

    static constexpr std::uint32_t flags(bool via_link, bool settled) {
      return (via_link ? kViaLink : 0) | (settled ? kSettled : 0);
    }
    bool via_link() const { return (dir_and_flags & kViaLink) != 0; }
    bool settled() const { return (dir_and_flags & kSettled) != 0; }
  };
  static_assert(sizeof(File) <= 16);

  // Adds a file by its whole path.
  void push_back(std::string_view path, std::uint32_t size, bool via_link, bool settled = false);
  std::size_t size() const { return files_.size(); }
  const File& operator[](std::size_t i) const { return files_[i]; }
  // A file's path: its directory's path as the walk spelled it, one separator (none when that
  // already ends in one) and its name.
  std::string path(const File& file) const;
  std::string path(std::size_t i) const { return path(files_[i]); }

  // For the walk, which gathers texts on several threads and orders the records at the end:
  // copies a text into this list's storage without adding a record; numbers a directory path
  // kept in such storage, for the records that follow; adds a record whose text lies in storage
  // this list owns; takes over another list's storage.
  const char* _store(std::string_view text);
  std::uint32_t _add_dir(const char* dir);  // throws std::bad_alloc
  void _push_record(const File& file) { files_.push_back(file); }
  void _reserve(std::size_t count) { files_.reserve(files_.size() + count); }
  void _adopt_storage(WalkedFiles&& other);

 private:
  static constexpr std::size_t kBlockSize = 256 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;           // bytes taken in the last block
  std::vector<const char*> dirs_;  // by number
  std::vector<File> files_;
};

// Points at which a walk calls its observer, on the thread that handles the directory.
enum class WalkStage {
  kReached,            // a directory was listed and is about to be handled (dir)
  kBeforeFileListing,  // its files are about to be gathered from that listing (dir)
  kBeforeEntry,        // one entry of the listing is next (dir, entry)
};
using WalkObserver =
    std::function<void(WalkStage stage, const std::string& dir, const std::string& entry)>;

struct WalkOptions {
  bool recursive = true;
  // Enter none of the subdirectories and gather none of the files of a system directory.
  bool skip_system = false;
  // Stay out of kernel pseudo file systems (proc, sysfs, devtmpfs and the like).
  bool skip_pseudo_fs = false;
  // Gather the files whose names say nothing, for their first bytes to decide (see
  // eligibility.h); the names' other rules hold either way.
  bool by_content = kContentCandidatesEverywhere;
  // Directories are handed out to this many threads. The result does not depend on it.
  std::size_t threads = 1;
  // Polled before each directory and each entry; a stop ends the walk with what was gathered
  // before it, in walk order.
  const std::atomic<bool>* stop = nullptr;
  // Folders the walk does not enter and files it does not gather (null or empty: none); each
  // one left out is counted in WalkResult::excluded. The walk's own path too, when it is one.
  const Exclusions* exclusions = nullptr;
  // The system-path rule, used with skip_system.
  std::function<bool(std::string_view)> is_system_path;
  // Asked of each file a directory walk gathers, with the entry's name and the status the walk
  // took of it (after following a link), on whichever walk thread found it: true marks the file
  // settled (WalkedFiles::File::settled). Unset: none is. It must not throw.
  std::function<bool(const platform::FileStatus& status, std::string_view name)> settled;
  // A seam for tests. While it is set the walk runs on the calling thread alone, so that it
  // sees the directories in walk order; it is called just before the stop is polled.
  WalkObserver observer;
};

struct WalkResult {
  WalkedFiles files;
  // Eligible files passed over because they could not be looked at (denied, vanished), and
  // folders that could not be opened or listed, whose files were not looked at either. How deep
  // a folder lies, or how long its path is, plays no part.
  std::size_t unreadable = 0;
  // Folders not entered and eligible files not gathered because the exclusions name them (a
  // folder counts once, whatever it holds).
  std::size_t excluded = 0;
};

// Gathers the scan-eligible files under `path`:
// - a path that names a regular file (a link is followed) gives itself when it is eligible;
// - otherwise, without recursion, the eligible regular files of that directory in listing order;
// - with recursion, the tree top-down, depth first, each directory's files (in listing order)
//   before its subdirectories' subtrees (in listing order). Symbolic links to directories and
//   the pruned directory names are not entered; a directory that cannot be listed, or that has
//   vanished, is passed over with its subtree, counted in WalkResult::unreadable, and the walk
//   goes on. The walk's own path not existing gives an empty result without a count.
// Entries' paths are their directory's path, one separator (none when it already ends in one)
// and the name, so every path begins with `path` as spelled. Never throws but std::bad_alloc.
WalkResult walk_files(const std::string& path, const WalkOptions& options);

// Whether the subdirectory `name` of `parent` matches a pruned directory name.
bool is_pruned_dir(std::string_view parent, std::string_view name);

}  // namespace ardyx
