#include "app/activity_log.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <system_error>

#include "engine/error_text.h"
#include "platform/append_file.h"
#include "platform/diag.h"
#include "platform/dir_list.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/md5.h"
#include "platform/paths.h"

namespace ardyx {
namespace {

using Json = nlohmann::ordered_json;

// A rewrite of the file starts no sooner than this many times the last one took after its end,
// and never waits longer than kMaxWriteGap for that reason: a small log is written at once, a
// large one keeps the writer busy a sixth of the time at most.
constexpr int kWritePace = 5;
constexpr std::chrono::milliseconds kMaxWriteGap{1000};

std::string format_time(std::time_t t, const char* format) {
  const std::tm local = platform::local_time(t);
  char buffer[64];
  size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

// The text shown for a stored member: strings as they are, anything else as JSON.
std::string member_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One entry as it stands inside the file's array: its 2-space form one level in. A dump holds
// no raw line break but the ones between its lines (breaks in strings are escaped), so each of
// its lines moves in by two spaces.
std::string entry_text(const Json& entry) {
  // Text that is not valid UTF-8 (a Linux file name in a message) is stored with U+FFFD in
  // place of the bad bytes rather than failing the whole write.
  const std::string raw = entry.dump(2, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 2 +
              2 * static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '\n')));
  out += "  ";
  for (char c : raw) {
    out.push_back(c);
    if (c == '\n') out += "  ";
  }
  return out;
}

std::string join_entries(const std::vector<std::string>& texts) {
  if (texts.empty()) return "[]";
  std::size_t size = 4;
  for (const std::string& t : texts) size += t.size() + 2;
  std::string out;
  out.reserve(size);
  out += "[\n";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ",\n";
    out += texts[i];
  }
  out += "\n]";
  return out;
}

constexpr std::string_view kClearRecord = "#clear";
constexpr std::string_view kFoldRecord = "#fold ";

// The kept copy of a clearing: the file's name + ".cleared-" + the clearing's local time.
constexpr std::string_view kClearedInfix = ".cleared-";
constexpr const char* kClearedTimeFormat = "%Y%m%d-%H%M%S";

bool all_of_class(std::string_view text, int (*is_class)(int)) {
  return std::all_of(text.begin(), text.end(),
                     [is_class](char c) { return is_class(static_cast<unsigned char>(c)) != 0; });
}

// Whether `name` is a clearing's copy of the log file `base` ("scan_logs.json.cleared-20240131-
// 235958"), or what an interrupted write of one left behind (that name + "." + six letters or
// digits). Other names beside the log, a user's own among them, are never taken for one.
bool is_cleared_copy_name(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return false;
  name.remove_prefix(base.size());
  if (!name.starts_with(kClearedInfix)) return false;
  name.remove_prefix(kClearedInfix.size());
  if (name.size() != 15 && name.size() != 22) return false;
  if (!all_of_class(name.substr(0, 8), isdigit) || name[8] != '-' ||
      !all_of_class(name.substr(9, 6), isdigit)) {
    return false;
  }
  return name.size() == 15 || (name[15] == '.' && all_of_class(name.substr(16), isalnum));
}

// The mark a folded journal gets before the file is replaced: the new file's size and digest.
std::string fold_mark(std::string_view bytes, const platform::Md5Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string mark(kFoldRecord);
  mark += std::to_string(bytes.size());
  mark += ' ';
  for (unsigned char b : digest) {
    mark += kHex[b >> 4];
    mark += kHex[b & 15];
  }
  mark += '\n';
  return mark;
}

// What a journal file holds: entries and clearings in order, and the last fold mark.
struct JournalRecord {
  bool clear = false;
  std::string cleared_tag;  // a clearing's time, which names its kept copy
  Json entry;
};

struct Journal {
  bool exists = false;
  bool readable = true;
  bool regular = true;  // false for a directory, FIFO, socket or device in its place
  std::string error;
  std::vector<JournalRecord> records;
  std::string last_mark;  // the last fold mark's line, without its line break
  bool torn = false;      // the last line has no line break: a write cut short
  std::size_t bad_lines = 0;
};

// Whether an open failed because what is there is not a regular file (a directory, FIFO,
// socket or device).
bool not_a_file(const platform::Error& failure) {
  return failure.code() == platform::ErrorCode::kNotRegular ||
         failure.code() == platform::ErrorCode::kIsDirectory;
}

Journal read_journal(const std::string& path) {
  Journal journal;
  platform::Error failure;
  std::optional<platform::InputFile> in = platform::InputFile::open(path, &failure);
  if (!in && platform::is_missing(failure.code())) return journal;
  journal.exists = true;
  journal.regular = in || !not_a_file(failure);
  std::string bytes;
  if (!in || !in->read_rest(bytes, platform::kDefaultReadLimit, &failure)) {
    journal.error = error_text(failure);
    journal.readable = false;
    return journal;
  }
  std::string_view rest(bytes);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      journal.torn = true;  // killed mid-write: the entry's log() had not returned
      break;
    }
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.empty()) continue;  // the break that ends a line cut short before it
    if (line == kClearRecord) {
      journal.records.push_back({true, {}, {}});
      continue;
    }
    if (line.starts_with(kClearRecord) && line[kClearRecord.size()] == ' ') {
      journal.records.push_back({true, std::string(line.substr(kClearRecord.size() + 1)), {}});
      continue;
    }
    if (line.starts_with(kFoldRecord)) {
      journal.last_mark.assign(line);
      continue;
    }
    Json entry = Json::parse(line.begin(), line.end(), nullptr, false);
    if (entry.is_discarded() || !entry.is_object() || !entry.contains("time") ||
        !entry.contains("level") || !entry.contains("message")) {
      ++journal.bad_lines;
      continue;
    }
    journal.records.push_back({false, {}, std::move(entry)});
  }
  return journal;
}

// What the last clearing replayed took away, and the time that names its copy.
struct ReplayedClear {
  std::string tag;
  std::vector<Json> entries;
};

// Replays the records onto `entries`; a clearing that names its copy leaves what it cleared in
// `last_clear`.
void replay(const Journal& journal, std::vector<Json>& entries,
            std::optional<ReplayedClear>& last_clear) {
  for (const JournalRecord& r : journal.records) {
    if (r.clear) {
      if (!r.cleared_tag.empty()) {
        last_clear = ReplayedClear{r.cleared_tag, std::move(entries)};
      } else {
        last_clear.reset();  // written by a build that kept no copy: nothing to hand on
      }
      entries.clear();
    } else {
      entries.push_back(r.entry);
    }
  }
}

}  // namespace

ActivityLog::ActivityLog(Display display, std::string file, Clock clock, Writer writer)
    : file_(std::move(file)),
      journal_(file_ + ".journal"),
      folding_(file_ + ".folding"),
      clock_(std::move(clock)),
      writer_fn_(std::move(writer)) {
  if (display) {
    display_ = [display = std::move(display)](const std::string& timestamp, const std::string& msg,
                                              const std::string& level, const std::string&) {
      display(timestamp, msg, level);
    };
  }
  if (!clock_) clock_ = [] { return std::time(nullptr); };
  if (!writer_fn_) {
    writer_fn_ = [](const std::string& path, std::string_view bytes, std::string* error) {
      platform::Error failure;
      if (platform::write_file_atomic(path, bytes, &failure)) return true;
      if (error) *error = error_text(failure);
      return false;
    };
  }
}

ActivityLog::~ActivityLog() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  write_pending();
}

std::string ActivityLog::serialize(const std::vector<Json>& entries) {
  Json array = Json::array();
  for (const auto& entry : entries) array.push_back(entry);
  return array.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool ActivityLog::parse(std::string_view bytes, std::vector<Json>& entries, std::string& error) {
  entries.clear();
  try {
    Json parsed = Json::parse(bytes.begin(), bytes.end());
    if (!parsed.is_array()) {
      error = "内容不是数组";
      return false;
    }
    entries.reserve(parsed.size());
    for (auto& element : parsed) {
      if (!element.is_object()) {
        error = "条目不是对象";
        return false;
      }
      for (const char* key : {"time", "message", "level"}) {
        if (!element.contains(key)) {
          error = std::string("条目缺少 ") + key;
          return false;
        }
      }
      entries.push_back(std::move(element));
    }
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

bool ActivityLog::start_writer_locked() {
  if (writer_.joinable() || stopping_) return true;
  try {
    writer_ = std::thread([this] { writer_loop(); });
  } catch (const std::system_error&) {
    return false;  // no thread to be had: the caller writes the file itself
  }
  return true;
}

void ActivityLog::hand_to_writer(bool threaded) {
  if (threaded) {
    wake_.notify_one();
  } else {
    write_pending();
  }
}

void ActivityLog::log(const std::string& msg, const std::string& level, const std::string& path) {
  // Shown as stored: every line of the view carries the same date-and-time form, whether it was
  // written in this run or read from the file.
  std::string time = format_time(clock_(), "%Y-%m-%d %H:%M:%S");
  Json entry;
  entry["time"] = time;
  entry["level"] = level;
  entry["message"] = msg;
  if (!path.empty()) entry["path"] = path;
  // One line: a compact dump escapes every line break inside the strings.
  std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace);
  line += '\n';
  bool threaded = true;
  {
    MutexLock lock(mutex_);
    entries_.push_back(std::move(entry));
    ++changes_;
    append_journal_locked(line);
    threaded = start_writer_locked();
  }
  hand_to_writer(threaded);
  if (display_) display_(time, msg, level, path);
}

void ActivityLog::append_journal_locked(std::string_view line) {
  if (blocked_) return;
  platform::Error error;
  if (!journal_out_) journal_out_ = platform::AppendFile::open(journal_, true, &error);
  bool ok = journal_out_.has_value();
  if (ok) {
    // After a write cut short, a line break first ends the partial line, so that this one
    // stands on a line of its own.
    ok = journal_torn_ ? journal_out_->append("\n" + std::string(line), &error)
                       : journal_out_->append(line, &error);
    if (!ok) {
      journal_torn_ = true;
      journal_out_.reset();
    }
  }
  if (ok) {
    journal_torn_ = false;
    journal_failing_ = false;
    return;
  }
  // The entry is in memory and reaches the file with the next rewrite.
  if (!journal_failing_) diag::line("保存日志失败: " + error_text(error));
  journal_failing_ = true;
}

void ActivityLog::load() {
  // Runs before any rewrite of this run, so every temporary file of the log's shape beside it
  // is a leftover of an earlier run.
  platform::remove_stale_temp_files(file_);

  std::string error;
  platform::Error failure;
  std::optional<platform::InputFile> in = platform::InputFile::open(file_, &failure);
  const bool missing = !in && platform::is_missing(failure.code());

  std::string bytes;
  std::vector<Json> loaded;
  bool ok = missing;
  if (!ok && in) {
    ok = in->read_rest(bytes, platform::kDefaultReadLimit, &failure);
    if (ok) ok = parse(bytes, loaded, error);
  }
  if (!ok && error.empty()) error = error_text(failure);

  Journal folding = read_journal(folding_);
  Journal journal = read_journal(journal_);
  // A folded journal whose mark names the file as it stands was folded into it before a kill
  // kept it from being removed: its records are in the file already.
  bool folded = false;
  if (folding.exists && ok && !folding.last_mark.empty()) {
    if (std::optional<platform::Md5Digest> digest = platform::md5_of(bytes)) {
      folded = fold_mark(bytes, *digest) == folding.last_mark + "\n";
    }
  }
  if (folded && platform::remove_file(folding_)) folding = Journal{};

  std::vector<Json> entries = ok ? std::move(loaded) : std::vector<Json>{};
  const bool replay_folding = folding.exists && folding.readable && !folded;
  // A clearing still in a journal may have been cut short before its copy was written: the
  // copy goes to the fold that carries the clearing, as it would have in that run.
  std::optional<ReplayedClear> folding_clear;
  std::optional<ReplayedClear> journal_clear;
  if (replay_folding) replay(folding, entries, folding_clear);
  // What the file holds once the folded journal's rewrite is done.
  std::vector<std::string> fold_texts;
  if (replay_folding) {
    fold_texts.reserve(entries.size());
    for (const Json& e : entries) fold_texts.push_back(entry_text(e));
  }
  replay(journal, entries, journal_clear);
  // Only the last clearing's copy is kept: a later one makes the earlier one's moot.
  if (journal_clear) folding_clear.reset();

  // Entries before a faulty one are shown, as they were read, before the failure is reported.
  const auto show = [this](const Json& element) {
    const auto path = element.find("path");
    display_(member_text(element["time"]), member_text(element["message"]),
             member_text(element["level"]),
             path != element.end() && path->is_string() ? path->get<std::string>() : "");
  };
  if (!ok && display_) {
    for (const Json& element : loaded) show(element);
  }
  if (!ok) diag::line("加载日志失败: " + error);
  if (display_) {
    for (const Json& element : entries) show(element);
  }
  for (const Journal* j : {&folding, &journal}) {
    if (j->bad_lines > 0) {
      diag::line("日志暂存文件中 " + std::to_string(j->bad_lines) + " 行无法读取，已略过");
    }
  }

  const bool to_fold = replay_folding || !journal.records.empty();
  if (replay_folding) {
    MutexLock write_lock(write_mutex_);
    texts_ = std::move(fold_texts);
    folding_pending_ = true;
    fold_target_ = 0;  // the journal beside it is folded after this one
    if (folding_clear) {
      fold_copy_ = ClearedCopy{file_ + std::string(kClearedInfix) + folding_clear->tag,
                               std::move(folding_clear->entries)};
    }
  }
  {
    MutexLock lock(mutex_);
    if (journal_clear) {
      cleared_ = ClearedCopy{file_ + std::string(kClearedInfix) + journal_clear->tag,
                             std::move(journal_clear->entries)};
    }
    entries_ = std::move(entries);
    rebuild_ = true;
    ++changes_;
    // A journal ending in a line cut short: the next entry starts on a line of its own.
    journal_torn_ = journal.torn;
    // Without anything to fold, the file holds exactly these entries.
    if (ok && !to_fold) written_ = attempted_ = changes_;
  }

  // A journal that cannot be read must not be folded away unread.
  bool keep_journals = true;
  std::vector<std::string> kept_files;
  for (const Journal* j : {&folding, &journal}) {
    if (!j->exists || j->readable) continue;
    const std::string& path = j == &folding ? folding_ : journal_;
    diag::line("无法读取日志暂存文件 " + path + ": " + j->error);
    platform::Error aside_error;
    const std::string tag = "unreadable-" + format_time(clock_(), "%Y%m%d-%H%M%S");
    if (std::optional<std::string> kept = platform::keep_aside(path, tag, &aside_error)) {
      diag::line("无法读取的日志暂存文件已另存为: " + *kept);
      // A file's content is history the user may want; anything else in its place is not.
      if (j->regular) kept_files.push_back(*kept);
    } else {
      keep_journals = false;
      diag::line("无法另存日志暂存文件: " + error_text(aside_error) + "，本次运行不改写 " + file_);
    }
  }
  if (!keep_journals) {
    MutexLock lock(mutex_);
    blocked_ = true;
  }
  // Logged once both journals are out of the way, so that these entries are journaled anew.
  for (const std::string& kept : kept_files)
    log("无法读取的日志暂存文件已另存为: " + kept, "warning");

  if (!ok) {
    // An empty file, a directory or a FIFO holds nothing to keep; any other file does.
    const bool has_content = in ? in->size() > 0 || !bytes.empty() : !not_a_file(failure);
    if (has_content) keep_unreadable_file();
  }

  bool threaded = true;
  {
    MutexLock lock(mutex_);
    if (written_ == changes_ || blocked_) return;
    threaded = start_writer_locked();
  }
  hand_to_writer(threaded);
}

void ActivityLog::keep_unreadable_file() {
  platform::Error error;
  const std::string tag = "unreadable-" + format_time(clock_(), "%Y%m%d-%H%M%S");
  if (std::optional<std::string> kept = platform::keep_aside(file_, tag, &error)) {
    diag::line("无法读取的日志文件已另存为: " + *kept);
    log("无法读取的日志文件已另存为: " + *kept, "warning");
    return;
  }
  // Left where it is, the file would be replaced by the next rewrite: this run keeps its
  // entries in memory only.
  {
    MutexLock lock(mutex_);
    blocked_ = true;
  }
  diag::line("无法另存日志文件: " + error_text(error) + "，本次运行不改写 " + file_);
  log("日志文件无法读取，也无法另存 (" + error_text(error) + ")，本次运行不改写 " + file_,
      "warning");
}

std::string ActivityLog::cleared_file(std::time_t t) const {
  return file_ + std::string(kClearedInfix) + format_time(t, kClearedTimeFormat);
}

std::string ActivityLog::clear_entries() {
  const std::time_t now = clock_();
  const std::string tag = format_time(now, kClearedTimeFormat);
  const std::string kept = cleared_file(now);
  bool threaded = true;
  {
    MutexLock lock(mutex_);
    // The entries move to the copy untouched; the writer thread stores them. A copy of an
    // earlier clearing not yet written is dropped, since only the last one is kept.
    cleared_ = ClearedCopy{kept, std::move(entries_)};
    entries_.clear();
    rebuild_ = true;
    ++changes_;
    append_journal_locked(std::string(kClearRecord) + " " + tag + "\n");
    threaded = start_writer_locked();
  }
  hand_to_writer(threaded);
  return kept;
}

bool ActivityLog::write_cleared_copy(const std::string& path, const std::vector<Json>& kept) {
  std::string error;
  std::string bytes;
  try {
    bytes = serialize(kept);
  } catch (const std::exception& e) {
    diag::line(std::string("保存清空前的日志失败: ") + e.what());
    return false;
  }
  if (!writer_fn_(path, bytes, &error)) {
    diag::line("保存清空前的日志失败: " + error);
    return false;
  }
  // One copy is kept: those of earlier clearings go, and what a write of one cut short left.
  const std::string base = platform::base_name(file_);
  const std::string own = platform::base_name(path);
  platform::DirReader dir(platform::parent_dir(file_), true);
  std::vector<platform::DirEntry> names;
  if (!dir.read_all(names)) return true;
  for (const platform::DirEntry& entry : names) {
    if (entry.name == own || !is_cleared_copy_name(entry.name, base)) continue;
    const std::optional<platform::FileStatus> st = dir.status(entry.name, false);
    if (!st || st->type != platform::EntryType::kRegular) continue;
    platform::remove_file(platform::join(platform::parent_dir(file_), entry.name));
  }
  return true;
}

bool ActivityLog::flush() { return write_pending(); }

bool ActivityLog::write_pending() {
  MutexLock write_lock(write_mutex_);
  // A fold left unfinished by a failed rewrite is finished first, with the same bytes; then the
  // journal written since is folded.
  for (int round = 0; round < 2; ++round) {
    const bool finishing = folding_pending_;
    std::vector<Json> fresh;
    if (!finishing) {
      MutexLock lock(mutex_);
      if (blocked_) return false;
      const std::uint64_t target = changes_;
      attempted_ = target;
      if (written_ == target) return true;
      // The journal is renamed under the lock, so that it holds exactly the records of the
      // entries taken here; later entries go to a new journal.
      journal_out_.reset();
      platform::Error error;
      if (!platform::rename_replacing(journal_, folding_, &error)) {
        // Nothing journaled (every append failed): no folded journal may stay from before.
        if (!platform::is_missing(error.code()) || !platform::remove_file(folding_, &error)) {
          diag::line("保存日志失败: " + error_text(error));
          return false;
        }
      }
      folding_pending_ = true;
      fold_target_ = target;
      // The clearing recorded in the journal just folded keeps its copy first.
      if (cleared_) {
        fold_copy_ = std::move(cleared_);
        cleared_.reset();
      }
      if (rebuild_) {
        texts_.clear();
        copied_ = 0;
        rebuild_ = false;
      }
      // Only the entries made since the last rewrite are copied under the lock; the ones before
      // are already in texts_.
      fresh.assign(entries_.begin() + static_cast<std::ptrdiff_t>(copied_), entries_.end());
      copied_ = entries_.size();
    }
    try {
      for (const Json& entry : fresh) texts_.push_back(entry_text(entry));
    } catch (const std::exception& e) {
      // texts_ no longer matches the folded journal: rebuilt from the entries, which hold its
      // records, and folded again with the next journal.
      diag::line(std::string("保存日志失败: ") + e.what());
      texts_.clear();
      folding_pending_ = false;
      MutexLock lock(mutex_);
      rebuild_ = true;
      return false;
    }
    if (!commit_fold()) return false;
    if (!finishing) return true;
  }
  return true;
}

bool ActivityLog::commit_fold() {
  std::string bytes;
  try {
    bytes = join_entries(texts_);
  } catch (const std::exception& e) {
    diag::line(std::string("保存日志失败: ") + e.what());
    return false;
  }
  std::string error;
  // What a clearing took away is stored before the file that no longer holds it replaces the
  // old one; until it is, the file stays as it was and the journal keeps the clearing.
  if (fold_copy_) {
    if (!write_cleared_copy(fold_copy_->path, fold_copy_->entries)) return false;
    fold_copy_.reset();
  }
  // The folded journal is marked with the new file's digest before the file is replaced: a
  // load that finds the mark matching the file knows the journal's records are in it.
  if (platform::path_exists(folding_)) {
    std::optional<platform::Md5Digest> digest = platform::md5_of(bytes);
    platform::Error failure;
    std::optional<platform::AppendFile> out =
        digest ? platform::AppendFile::open(folding_, false, &failure) : std::nullopt;
    if (!out || !out->append(fold_mark(bytes, *digest), &failure)) {
      diag::line("保存日志失败: " +
                 (digest ? error_text(failure) : std::string("MD5 unavailable")));
      return false;
    }
  }
  if (!writer_fn_(file_, bytes, &error)) {
    diag::line("保存日志失败: " + error);
    return false;
  }
  // Left behind, it is recognised by its mark at the next load.
  platform::remove_file(folding_);
  folding_pending_ = false;
  MutexLock lock(mutex_);
  written_ = std::max(written_, fold_target_);
  return true;
}

void ActivityLog::writer_loop() {
  UniqueLock lock(mutex_);
  for (;;) {
    lock.wait(wake_, [this]() REQUIRES(mutex_) {
      return stopping_ || (changes_ > attempted_ && !blocked_);
    });
    if (stopping_) return;
    if (std::chrono::steady_clock::now() < next_write_) {
      lock.wait_until(wake_, next_write_, [this]() REQUIRES(mutex_) { return stopping_; });
      continue;
    }
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    write_pending();
    const auto end = std::chrono::steady_clock::now();
    lock.lock();
    next_write_ = end + std::min<std::chrono::steady_clock::duration>((end - start) * kWritePace,
                                                                      kMaxWriteGap);
  }
}

std::size_t ActivityLog::size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

std::vector<Json> ActivityLog::entries() const {
  MutexLock lock(mutex_);
  return entries_;
}

}  // namespace ardyx
