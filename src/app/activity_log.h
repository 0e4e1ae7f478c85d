// The activity log: every user-visible event as one entry (time, level, message), kept in memory,
// stored in the log file, and handed to a display function.
//
// Storage: log() appends the entry as one line to a journal beside the file (the file's name +
// ".journal", one write at the file's end) before it returns, so an entry survives a kill of the
// process the instant after; clear_entries() appends a clearing record the same way. A writer
// thread of the log's own folds the journal into the file: under the log's lock it renames the
// journal to the file's name + ".folding" (later entries start a new journal) and takes the
// entries, then writes the whole file atomically and removes the folded journal. Before the file
// is replaced, the folded journal gets a last line with the size and digest of the new file, so
// that a load after a kill between the replacement and the removal knows its records are in the
// file already. load() replays both journals on top of the file, so a kill at any instant loses
// no entry whose log() returned and doubles none.
//
// Threading: log(), clear_entries() and flush() may be called from any thread; one mutex guards
// the entries and the journal's end. No caller waits on a rewrite of the file: one serves every
// entry made since the one before, and rewrites of a large file are spaced out (a few times the
// time one takes, at most a second) so that the writer never keeps a core or the disk busy.
// flush() folds the latest state on the calling thread (the exit sequence calls it). load() runs
// once, before other threads use the log. The display function is called outside the lock, on
// the thread that wrote the entry; it decides how the line reaches the screen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/thread_annotations.h"
#include "platform/append_file.h"

namespace ardyx {

inline constexpr std::string_view LOG_FILE = "scan_logs.json";

class ActivityLog {
 public:
  using Display = std::function<void(const std::string& timestamp, const std::string& msg,
                                     const std::string& level)>;
  // A display that is also given an entry's `path` member (empty when it has none).
  using PathDisplay = std::function<void(const std::string& timestamp, const std::string& msg,
                                         const std::string& level, const std::string& path)>;
  using Clock = std::function<std::time_t()>;
  // Replaces the file's content with the bytes, or returns false with the reason. The default
  // is platform::write_file_atomic; tests put a recorder in its place.
  using Writer =
      std::function<bool(const std::string& path, std::string_view bytes, std::string* error)>;

  explicit ActivityLog(Display display, std::string file = std::string(LOG_FILE), Clock clock = {},
                       Writer writer = {});
  // Writes what the file does not hold yet, then ends the writer thread.
  ~ActivityLog();

  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Replaces the display; call before load() and before other threads use the log.
  void set_display(PathDisplay display) { display_ = std::move(display); }

  // Appends an entry and its journal line, then displays the entry with its full time, the one
  // it is stored with. A non-empty `path` (the file the entry is about) is stored as the
  // entry's fourth member, `path`, and handed to the display.
  void log(const std::string& msg, const std::string& level = "info", const std::string& path = {});
  // Reads the stored entries, replays the journals not yet folded into the file, and displays
  // each entry with its full stored time, after removing the temporary files an interrupted
  // rewrite left beside the file. A file that cannot be read or is malformed leaves the log
  // with the journals' entries only and writes one diagnostic line; its content is kept under a
  // new name beside it (said on standard output and in a log entry) so that the next rewrite
  // loses nothing of it. A journal line cut short by a kill is dropped.
  void load();
  // Empties the entries, journals the clearing, and has the file rewritten (an empty array), the
  // entries it held being kept beside it first (cleared_file). Returns the kept copy's path.
  std::string clear_entries();
  // The path of the copy a clearing at `t` keeps: the file's name + ".cleared-YYYYmmdd-HHMMSS".
  std::string cleared_file(std::time_t t) const;
  // Writes the entries to the file now, on the calling thread, unless the file already holds
  // them; waits for a rewrite in progress first. Returns whether the file holds them afterwards.
  bool flush();

  std::vector<nlohmann::ordered_json> entries() const;
  std::size_t size() const;
  const std::string& file() const { return file_; }
  const std::string& journal_file() const { return journal_; }
  const std::string& folding_file() const { return folding_; }

  // The file's bytes for a list of entries: 2-space JSON, UTF-8 unescaped, "[]" when empty.
  static std::string serialize(const std::vector<nlohmann::ordered_json>& entries);
  // Reads a log file's bytes into `entries`: every element up to the first that is not a valid
  // entry. False, with the reason in `error`, when the whole file is not a valid log.
  static bool parse(std::string_view bytes, std::vector<nlohmann::ordered_json>& entries,
                    std::string& error);

 private:
  // Brings the file up to date with the entries when it is behind; serialised by write_mutex_.
  bool write_pending() EXCLUDES(mutex_);
  // Writes texts_ as the whole file, marking the folded journal first; then removes that
  // journal. False when the file could not be written (the journal then stays).
  bool commit_fold() REQUIRES(write_mutex_) EXCLUDES(mutex_);
  void writer_loop();
  // Starts the writer thread unless it runs; false when no thread could be had.
  bool start_writer_locked() REQUIRES(mutex_);
  // Wakes the writer thread, or, without one, brings the file up to date on this thread.
  void hand_to_writer(bool threaded) EXCLUDES(mutex_);
  void append_journal_locked(std::string_view line) REQUIRES(mutex_);
  // Moves an unreadable log file aside, or keeps this run from replacing it.
  void keep_unreadable_file();
  // Writes the copy a clearing keeps, then removes the copies of earlier clearings.
  bool write_cleared_copy(const std::string& path, const std::vector<nlohmann::ordered_json>& kept)
      REQUIRES(write_mutex_);

  // The entries a clearing took away, to be kept under `path` by the next fold.
  struct ClearedCopy {
    std::string path;
    std::vector<nlohmann::ordered_json> entries;
  };

  PathDisplay display_;
  const std::string file_;
  const std::string journal_;  // entries not yet folded into the file, one line each
  const std::string folding_;  // the journal while it is being folded
  Clock clock_;
  Writer writer_fn_;

  mutable Mutex mutex_;
  std::vector<nlohmann::ordered_json> entries_ GUARDED_BY(mutex_);
  // Change counters, guarded by mutex_: every log, clear and load counts one change; a rewrite
  // covers the changes made before it copied the entries.
  std::uint64_t changes_ GUARDED_BY(mutex_) = 0;
  std::uint64_t attempted_ GUARDED_BY(mutex_) = 0;  // changes covered by the last rewrite tried
  std::uint64_t written_ GUARDED_BY(mutex_) =
      0;                                       // changes covered by the last rewrite that succeeded
  std::size_t copied_ GUARDED_BY(mutex_) = 0;  // entries already turned into texts_
  bool rebuild_ GUARDED_BY(mutex_) =
      false;  // entries_ was replaced: texts_ must be built again from 0
  bool blocked_ GUARDED_BY(mutex_) = false;  // the file must not be replaced in this run
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point next_write_
      GUARDED_BY(mutex_);  // pacing of the writer thread
  std::condition_variable_any wake_;
  std::thread writer_;

  // The journal open for appending; closed when it is renamed for folding or a write failed.
  std::optional<platform::AppendFile> journal_out_ GUARDED_BY(mutex_);
  bool journal_torn_ GUARDED_BY(mutex_) = false;     // it may end in a partial line
  bool journal_failing_ GUARDED_BY(mutex_) = false;  // the last append failed (said once)
  // The last clearing's copy, for the fold of the journal that records the clearing.
  std::optional<ClearedCopy> cleared_ GUARDED_BY(mutex_);

  Mutex write_mutex_;  // serialises rewrites; guards texts_ and the fold in progress
  std::vector<std::string> texts_
      GUARDED_BY(write_mutex_);  // each entry as it stands in the file, indentation included
  // The folding journal holds records that the file does not: the next rewrite must write
  // texts_ as they are, and no new journal may be folded before it succeeds.
  bool folding_pending_ GUARDED_BY(write_mutex_) = false;
  std::uint64_t fold_target_ GUARDED_BY(write_mutex_) = 0;  // changes that fold covers
  // The copy the fold in progress keeps before it replaces the file; none once written.
  std::optional<ClearedCopy> fold_copy_ GUARDED_BY(write_mutex_);
};

}  // namespace ardyx
