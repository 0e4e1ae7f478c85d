#include "quarantine/quarantine_store.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "base/thread_annotations.h"
#include "engine/error_text.h"
#include "engine/settings.h"
#include "platform/diag.h"
#include "platform/dir_list.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/paths.h"

namespace ardyx {
namespace {

using Json = nlohmann::ordered_json;
using sidecar::shown;

// How many names a quarantine tries (the plain one, then _2, _3, ...) before it gives up.
constexpr int kMaxNameAttempts = 1000;
// Mode of a stored file: its owner may read and write it, nobody may run it.
constexpr unsigned kStoredMode = 0600;
constexpr char kTargetExists[] = "目标文件已存在";

// A stored file's name, never a path: anything that could reach outside the quarantine
// directory is refused.
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name.find("..") == std::string::npos &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

std::string local_time_stamp() {
  std::time_t now = std::time(nullptr);
  const std::tm tm = platform::local_time(now);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return std::string(buf, n);
}

std::string parent_of(const std::string& path) { return platform::parent_dir(path); }

std::string base_of(const std::string& path) { return platform::base_name(path); }

bool present(const std::string& path) {
  platform::Error error;
  return platform::file_status(path, /*follow=*/false, &error).has_value() ||
         error.code() != platform::ErrorCode::kAbsent;
}

// Names of the temporary files the store's atomic writes and copies leave when killed: the
// sidecar's or intent's name plus ".XXXXXX", and a hidden partial copy of a stored file.
bool is_own_leftover(const std::string& name) {
  for (const char* suffix : {kSidecarSuffix, kIntentSuffix}) {
    const std::string middle = std::string(kQuarantineSuffix) + suffix + ".";
    size_t at = name.rfind(middle);
    if (at != std::string::npos && at + middle.size() + 6 == name.size()) return true;
  }
  return name.size() > 1 && name.front() == '.' &&
         name.ends_with(std::string(kQuarantineSuffix) + ".ardyx-partial");
}

struct Failure {
  bool reported = true;  // written to standard output, or a silent refusal
  std::string reason;
};

// Writes a small record beside the stored files and flushes the folder, so that it is on disk
// before anything it describes happens.
bool write_record(const std::string& dir, const std::string& path, const std::string& text,
                  std::string* error) {
  platform::Error failure;
  if (!platform::write_file_atomic(path, text, &failure, /*no_replace=*/true)) {
    *error = error_text(failure) + ": " + shown(path);
    return false;
  }
  platform::sync_dir(dir);
  return true;
}

bool read_text(const std::string& path, std::string* text, std::string* error) {
  platform::Error failure;
  if (platform::read_file(path, *text, &failure)) return true;
  *error = error_text(failure) + ": " + shown(path);
  return false;
}

// ---- recovery ------------------------------------------------------------------------------

// A quarantine (or a move from the former folder) was interrupted. Without the stored file the
// source was never taken: the sidecar goes. With it, the move is finished: a source that still
// holds the same bytes (a copy whose source had not yet been removed) is removed. The source is
// reached through its folders, none of which may have become a link since.
void recover_quarantine_intent(const platform::DirHandle& qdir, const sidecar::Intent& intent) {
  platform::Error error;
  std::optional<platform::FileStatus> kept = platform::status_at(qdir, intent.stored);
  if (!kept) {
    platform::remove_at(qdir, intent.stored + kSidecarSuffix, &error);
    platform::remove_at(qdir, platform::partial_copy_name(intent.stored), &error);
    diag::line("隔离区: 撤销了中断的隔离 " + shown(intent.path));
    return;
  }
  std::optional<platform::EntryAt> source = platform::open_entry(intent.path, &error);
  std::optional<platform::FileStatus> source_status;
  if (source) source_status = platform::status_at(source->dir, source->name);
  if (source_status && source_status->type == platform::EntryType::kRegular) {
    const platform::FileId source_id{source_status->device, source_status->ino};
    const bool same_file = source_id == platform::FileId{kept->device, kept->ino};
    if (same_file || platform::same_content_at(source->dir, source->name, qdir, intent.stored)) {
      const platform::RemoveResult removed = platform::remove_file_at(*source, source_id, &error);
      if (removed != platform::RemoveResult::removed && removed != platform::RemoveResult::absent) {
        // The source cannot go: undo instead, so the file is in one place.
        platform::remove_at(qdir, intent.stored, &error);
        platform::remove_at(qdir, intent.stored + kSidecarSuffix, &error);
        diag::line("隔离区: 撤销了中断的隔离 " + shown(intent.path));
        return;
      }
    }
  }
  platform::set_mode_at(qdir, intent.stored, kStoredMode, &error);
  if (!intent.legacy_sidecar.empty()) {
    std::optional<platform::EntryAt> legacy = platform::open_entry(intent.legacy_sidecar, &error);
    if (legacy) platform::remove_at(legacy->dir, legacy->name, &error);
  }
  diag::line("隔离区: 完成了中断的隔离 " + shown(intent.path));
}

// A restore was interrupted. Without the stored file it was renamed into place and only the
// sidecar is left to remove. With it, a target holding the same bytes is a finished copy and the
// stored file goes; otherwise the restore is undone and the entry stays.
void recover_restore_intent(const platform::DirHandle& qdir, const sidecar::Intent& intent) {
  platform::Error error;
  std::optional<platform::EntryAt> target = platform::open_entry(intent.path, &error);
  std::optional<platform::FileStatus> target_status;
  if (target) target_status = platform::status_at(target->dir, target->name);
  const bool target_file = target_status && target_status->type == platform::EntryType::kRegular;
  std::optional<platform::FileStatus> kept = platform::status_at(qdir, intent.stored);
  bool done = !kept;
  if (!done && target_file) {
    done = platform::FileId{kept->device, kept->ino} ==
               platform::FileId{target_status->device, target_status->ino} ||
           platform::same_content_at(target->dir, target->name, qdir, intent.stored);
    if (done && !platform::remove_at(qdir, intent.stored, &error)) done = false;
  }
  if (done) {
    if (target_file) platform::set_mode_at(target->dir, target->name, intent.mode, &error);
    platform::remove_at(qdir, intent.stored + kSidecarSuffix, &error);
    diag::line("隔离区: 完成了中断的恢复 " + shown(intent.path));
    return;
  }
  if (target) {
    platform::remove_at(target->dir, platform::partial_copy_name(target->name), &error);
  }
  diag::line("隔离区: 撤销了中断的恢复 " + shown(intent.path));
}

// The names in `dir` in listing order; none when it cannot be listed. The names stay UTF-8 on
// every system (a std::filesystem path would take them in the ANSI code page on Windows).
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  platform::DirReader reader(dir);
  reader.read_all(entries);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (platform::DirEntry& entry : entries) names.push_back(std::move(entry.name));
  return names;
}

void recover_intents(const std::string& dir) {
  std::vector<std::string> intents, leftovers;
  for (const std::string& name : names_in(dir)) {
    if (name.ends_with(std::string(kQuarantineSuffix) + kIntentSuffix)) {
      intents.push_back(name);
    } else if (is_own_leftover(name)) {
      leftovers.push_back(name);
    }
  }
  platform::Error error;
  platform::DirHandle qdir = platform::open_dir(dir, &error);
  if (!qdir.valid()) return;
  for (const std::string& name : leftovers) platform::remove_at(qdir, name, &error);
  for (const std::string& name : intents) {
    const std::string path = platform::join(dir, name);
    std::string text;
    std::optional<sidecar::Intent> intent;
    if (platform::read_file(path, text, &error)) intent = sidecar::parse_intent(text);
    if (!intent || !is_plain_name(intent->stored) || intent->stored + kIntentSuffix != name) {
      diag::line("隔离区: 无法读取中断记录 " + shown(path));
      continue;
    }
    if (intent->op == sidecar::Intent::Op::quarantine) {
      recover_quarantine_intent(qdir, *intent);
    } else {
      recover_restore_intent(qdir, *intent);
    }
    platform::remove_at(qdir, name, &error);
  }
  if (!intents.empty() || !leftovers.empty()) platform::sync_dir(dir);
}

// A free stored name for `base` (without the suffix): the plain one, then _2, _3, ... Names
// taken by a stored file, a sidecar or an intent record alone are all skipped.
std::optional<std::string> free_name(const platform::DirHandle& dir, const std::string& base) {
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    std::string name = base;
    if (attempt > 1) {
      // Appended piece by piece: GCC 12 reports a false overlap in `"_" + std::to_string(..)`
      // when it inlines the concatenation here (-Wrestrict), which fails a -Werror release build.
      name += '_';
      name += std::to_string(attempt);
    }
    name += kQuarantineSuffix;
    if (!platform::exists_at(dir, name) && !platform::exists_at(dir, name + kSidecarSuffix) &&
        !platform::exists_at(dir, name + kIntentSuffix)) {
      return name;
    }
  }
  return std::nullopt;
}

// Moves every entry of the former quarantine folder into `dir`, under the same protocol as a
// quarantine, so that a kill midway is finished by the next recovery.
void migrate_legacy(const std::string& dir, const std::string& legacy) {
  platform::Error error;
  std::string why;
  auto status = platform::file_status(legacy, /*follow=*/false, &error);
  if (!status || status->type != platform::EntryType::kDirectory ||
      status->uid != platform::current_user()) {
    return;  // absent, a link, or another user's: nothing of ours is there
  }
  platform::DirHandle target = platform::open_dir(dir, &error);
  if (!target.valid()) return;
  recover_intents(legacy);  // a restore from the old folder that a kill interrupted
  platform::DirHandle legacy_dir = platform::open_dir(legacy, &error);
  if (!legacy_dir.valid()) return;

  std::vector<std::string> names;
  for (const std::string& name : names_in(legacy)) {
    if (name.ends_with(kQuarantineSuffix)) names.push_back(name);
  }
  for (const std::string& name : names) {
    // The intent names the file by its real path, which the next start walks without links.
    std::optional<platform::EntryAt> source =
        platform::resolve_entry(platform::join(legacy, name), &error);
    if (!source) continue;
    const std::string from = source->path;
    auto entry = platform::status_at(legacy_dir, name);
    if (!entry || entry->type != platform::EntryType::kRegular) continue;
    if (platform::id_at(source->dir, source->name) != platform::FileId{entry->device, entry->ino})
      continue;
    const std::string base =
        name.substr(0, name.size() - std::string_view(kQuarantineSuffix).size());
    std::optional<std::string> new_name = free_name(target, base);
    if (!new_name) continue;

    // The sidecar travels with the file and gains the mode the file kept in the old folder.
    std::optional<Json> info;
    std::string text;
    if (platform::read_file(from + kSidecarSuffix, text, &error)) info = sidecar::parse(text);
    if (info && !info->contains(kOriginalModeKey)) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%04o", entry->mode & 07777);
      (*info)[kOriginalModeKey] = digits;
    }
    const std::string stored = platform::join(dir, *new_name);
    sidecar::Intent intent{sidecar::Intent::Op::quarantine, *new_name, from, entry->mode,
                           from + kSidecarSuffix};
    if (!write_record(dir, stored + kIntentSuffix, sidecar::write_intent(intent), &why)) {
      continue;
    }
    bool ok =
        !info || write_record(dir, stored + kSidecarSuffix,
                              info->dump(2, ' ', false, Json::error_handler_t::replace), &why);
    if (ok) {
      ok = platform::move_file_at(*source, platform::FileId{entry->device, entry->ino}, target,
                                  *new_name, kStoredMode, /*copy=*/false,
                                  &error) == platform::MoveResult::moved;
      if (!ok) why = error_text(error);
    }
    if (ok) {
      platform::remove_at(legacy_dir, name + kSidecarSuffix, &error);
      platform::sync_dir(legacy);
    } else {
      platform::remove_at(target, *new_name + kSidecarSuffix, &error);
      diag::line("隔离区: 无法移入旧隔离文件 " + shown(from) + ": " + why);
    }
    platform::remove_at(target, *new_name + kIntentSuffix, &error);
    platform::sync_dir(dir);
  }
}

std::string legacy_dir_for(const std::string& dir) {
  const std::string legacy = platform::join(platform::temp_dir(), std::string(kQuarantineDirName));
  return legacy == dir ? std::string() : legacy;
}

// Runs the recovery once per process and directory before the store first touches it.
// (Stores of one folder may be built more than once in a process, as the tests do.)
struct RecoveredDirs {
  Mutex mutex;
  std::set<std::string> done GUARDED_BY(mutex);
};

// One operation on the folder at a time, across threads and processes: the window and the
// command-line scanner may both work in it, and a recovery must never take another's move in
// progress for one that a kill interrupted. The lock file lies beside the folder, so that the
// folder holds the store's files alone. Where it cannot be made, the operation goes on without.
std::optional<platform::FileLock> hold(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == platform::kPathSeparator))
    dir.pop_back();
  return platform::FileLock::acquire(dir + ".lock");
}

void ensure_recovered(const std::string& dir) {
  static RecoveredDirs recovered;
  {
    MutexLock lock(recovered.mutex);
    if (!recovered.done.insert(dir).second) return;
  }
  _recover_quarantine_dir(dir, legacy_dir_for(dir));
}

// ---- operations ----------------------------------------------------------------------------

std::optional<Failure> quarantine_into(const std::string& dir, const ThreatInfo& threat,
                                       const std::string& time_stamp) {
  platform::Error error;
  std::string why;
  // The judged content is the link's final target: that is the file that moves. It is reached
  // through the folders that hold it, opened one by one, and every later step acts on its entry
  // in the last of them, whatever becomes of the path meanwhile.
  std::optional<platform::EntryAt> source_at = platform::resolve_entry(threat.path, &error);
  if (!source_at) {
    if (error.code() == platform::ErrorCode::kAbsent) return Failure{false, "文件不存在"};
    return Failure{true, error_text(error) + ": " + shown(threat.path)};
  }
  const std::string& real = source_at->path;
  auto source = platform::status_at(source_at->dir, source_at->name);
  if (!source) return Failure{false, "文件不存在"};
  if (source->type != platform::EntryType::kRegular) {
    return Failure{true, "不是普通文件: " + shown(real)};
  }
  // A threat from a scan names the file that was read; a file picked by hand is the one found
  // now, and each later step is held to it.
  const platform::FileId found{source->device, source->ino};
  const platform::FileId judged = threat.identity.value_or(found);
  const std::string replaced = "文件已被替换，未隔离: " + shown(threat.path);
  if (found != judged) return Failure{true, replaced};

  platform::DirHandle qdir = platform::open_dir(dir, &error);
  if (!qdir.valid()) return Failure{true, error_text(error) + ": " + shown(dir)};
  const std::string base = threat.md5.substr(0, 16) + "_" + time_stamp;
  std::optional<std::string> name = free_name(qdir, base);
  if (!name) return Failure{true, "隔离目录中同名文件过多: " + shown(base + kQuarantineSuffix)};
  const std::string stored = platform::join(dir, *name);
  const std::string intent_name = *name + kIntentSuffix;
  const std::string sidecar_name = *name + kSidecarSuffix;

  // Where the file came from is on disk before it leaves its place.
  sidecar::Intent intent{sidecar::Intent::Op::quarantine, *name, real, source->mode, {}};
  if (!write_record(dir, stored + kIntentSuffix, sidecar::write_intent(intent), &why)) {
    return Failure{true, why};
  }
  auto undo = [&](const std::string& reason) {
    platform::Error ignored;
    platform::remove_at(qdir, sidecar_name, &ignored);
    platform::remove_at(qdir, intent_name, &ignored);
    platform::sync_dir(dir);
    return Failure{true, reason};
  };
  if (!write_record(dir, stored + kSidecarSuffix,
                    sidecar::write(real, threat, time_stamp, source->mode), &why)) {
    return undo(why);
  }
  // A file of another user is copied, so that the stored file is ours and its mode ours to set.
  const bool copy = source->uid != platform::current_user();
  switch (platform::move_file_at(*source_at, judged, qdir, *name, kStoredMode, copy, &error)) {
    case platform::MoveResult::moved:
      break;
    case platform::MoveResult::target_exists:
      return undo("隔离目录中已有同名文件: " + shown(*name));
    case platform::MoveResult::changed:
      return undo(replaced);
    case platform::MoveResult::failed:
      return undo(error_text(error) + ": " + shown(real));
  }
  if (platform::id_at(source_at->dir, source_at->name) == judged) {
    return Failure{true, "文件仍在原处: " + shown(real)};
  }
  platform::remove_at(qdir, intent_name, &error);
  platform::sync_dir(dir);
  return std::nullopt;
}

std::optional<Failure> restore_from(const std::string& dir, const std::string& filename) {
  if (!is_plain_name(filename)) return Failure{true, "不是隔离文件名: " + shown(filename)};
  platform::Error error;
  std::string why;
  platform::DirHandle qdir = platform::open_dir(dir, &error);
  if (!qdir.valid()) return Failure{true, error_text(error) + ": " + shown(dir)};
  const std::string stored = platform::join(dir, filename);
  const std::string sidecar_path = stored + kSidecarSuffix;
  auto kept = platform::status_at(qdir, filename);
  if (!kept) return Failure{false, "隔离文件不存在"};
  if (!platform::exists_at(qdir, filename + kSidecarSuffix))
    return Failure{false, "隔离记录不存在"};

  std::string text;
  if (!read_text(sidecar_path, &text, &why)) return Failure{true, why};
  std::optional<Json> info = sidecar::parse(text);
  if (!info) return Failure{true, "隔离记录不是 JSON 对象: " + shown(sidecar_path)};
  sidecar::RestorePath target = sidecar::restore_path(*info);
  if (!target.error.empty()) return Failure{true, target.error};
  if (target.path.empty()) return Failure{false, "隔离记录中没有原路径"};
  const std::string parent = parent_of(target.path);
  const std::string name = base_of(target.path);
  if (name.empty() || name == "." || name == "..") {
    return Failure{true, "原路径没有文件名: " + shown(target.path)};
  }
  if (kept->type != platform::EntryType::kRegular) {
    return Failure{true, "不是普通文件: " + shown(stored)};
  }

  platform::DirHandle target_dir = platform::open_restore_dir(parent, &error);
  if (!target_dir.valid()) return Failure{true, error_text(error)};
  if (platform::exists_at(target_dir, name)) return Failure{true, kTargetExists};
  const unsigned mode = sidecar::original_mode(*info).value_or(kept->mode);

  const std::string intent_path = stored + kIntentSuffix;
  sidecar::Intent intent{sidecar::Intent::Op::restore, filename, target.path, mode, {}};
  if (!write_record(dir, intent_path, sidecar::write_intent(intent), &why)) {
    return Failure{true, why};
  }
  platform::EntryAt from{platform::open_dir(dir, &error), filename, stored};
  platform::MoveResult moved =
      from.dir.valid() ? platform::move_file_at(from, platform::FileId{kept->device, kept->ino},
                                                target_dir, name, mode, /*copy=*/false, &error)
                       : platform::MoveResult::failed;
  if (moved != platform::MoveResult::moved) {
    platform::Error ignored;
    platform::remove_at(qdir, filename + kIntentSuffix, &ignored);
    platform::sync_dir(dir);
    if (moved == platform::MoveResult::target_exists) return Failure{true, kTargetExists};
    if (moved == platform::MoveResult::changed) {
      return Failure{true, "隔离文件已被替换，未恢复: " + shown(stored)};
    }
    return Failure{true, error_text(error) + ": " + shown(target.path)};
  }
  if (!platform::remove_at(qdir, filename + kSidecarSuffix, &error)) {
    return Failure{true, error_text(error) + ": " + shown(sidecar_path)};
  }
  platform::remove_at(qdir, filename + kIntentSuffix, &error);
  platform::sync_dir(dir);
  return std::nullopt;
}

bool finish(const std::optional<Failure>& failure, const char* prefix, std::string* error) {
  if (!failure) {
    if (error) error->clear();
    return true;
  }
  if (error) *error = failure->reason;
  if (failure->reported) diag::line(prefix + failure->reason);
  return false;
}

}  // namespace

void _recover_quarantine_dir(const std::string& quarantine_dir, const std::string& legacy_dir) {
  try {
    recover_intents(quarantine_dir);
    if (!legacy_dir.empty()) migrate_legacy(quarantine_dir, legacy_dir);
  } catch (const std::exception& e) {
    diag::line(std::string("隔离区恢复失败: ") + e.what());
  }
}

QuarantineStore::QuarantineStore(std::string dir) : dir_(std::move(dir)) {}

QuarantineStore QuarantineStore::open_default() {
  const std::optional<std::string> data = platform::data_dir();
  if (!data) throw std::runtime_error("无法使用隔离目录: 找不到用户数据目录");
  const std::string app_dir = platform::join(*data, "ardyx");
  platform::Error problem = platform::ensure_private_dir(app_dir);
  if (!problem.ok()) {
    throw std::runtime_error("无法使用隔离目录 " + app_dir + ": " + error_text(problem));
  }
  std::string dir = platform::join(app_dir, std::string(kQuarantineDirName));
  problem = platform::ensure_private_dir(dir);
  if (!problem.ok())
    throw std::runtime_error("无法使用隔离目录 " + dir + ": " + error_text(problem));
  return QuarantineStore(std::move(dir));
}

void QuarantineStore::recover() const {
  const std::optional<platform::FileLock> lock = hold(dir_);
  _recover_quarantine_dir(dir_, legacy_dir_for(dir_));
}

bool QuarantineStore::_quarantine_file_at(const ThreatInfo& threat, const std::string& time_stamp,
                                          std::string* error) const {
  try {
    const std::optional<platform::FileLock> lock = hold(dir_);
    ensure_recovered(dir_);
    return finish(quarantine_into(dir_, threat, time_stamp), "隔离失败: ", error);
  } catch (const std::exception& e) {
    return finish(Failure{true, e.what()}, "隔离失败: ", error);
  }
}

bool QuarantineStore::quarantine_file(const ThreatInfo& threat, std::string* error) const {
  return _quarantine_file_at(threat, local_time_stamp(), error);
}

bool QuarantineStore::restore_quarantined(const std::string& filename, std::string* error) const {
  try {
    const std::optional<platform::FileLock> lock = hold(dir_);
    ensure_recovered(dir_);
    return finish(restore_from(dir_, filename), "恢复失败: ", error);
  } catch (const std::exception& e) {
    return finish(Failure{true, e.what()}, "恢复失败: ", error);
  }
}

bool QuarantineStore::delete_quarantined(const std::string& filename) const {
  try {
    if (!is_plain_name(filename)) return false;
    const std::optional<platform::FileLock> lock = hold(dir_);
    ensure_recovered(dir_);
    platform::Error error;
    platform::DirHandle qdir = platform::open_dir(dir_, &error);
    if (!qdir.valid()) return false;
    if (!platform::remove_at(qdir, filename, &error)) return false;
    if (!platform::remove_at(qdir, filename + kSidecarSuffix, &error)) return false;
    platform::sync_dir(dir_);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<nlohmann::ordered_json> QuarantineStore::get_quarantine_list() const {
  std::vector<Json> records;
  try {
    const std::optional<platform::FileLock> lock = hold(dir_);
    ensure_recovered(dir_);
    for (const std::string& name : names_in(dir_)) {
      if (!name.ends_with(kQuarantineSuffix)) continue;
      const std::string sidecar_path = platform::join(dir_, name + kSidecarSuffix);
      if (!present(sidecar_path)) {
        Json record;
        record["original_path"] = "未知";
        record["md5"] = std::string(text::utf8_prefix(name, 32));
        record["threat_type"] = "未知";
        record["quarantine_time"] = "未知";
        record["quarantine_filename"] = name;
        records.push_back(std::move(record));
        continue;
      }
      std::string text, error;
      if (!read_text(sidecar_path, &text, &error)) break;
      std::optional<Json> info = sidecar::parse(text);
      if (!info) break;
      records.push_back(sidecar::listing_record(std::move(*info), name));
    }
  } catch (const std::exception&) {
    // A failure shortens the list; what was gathered is still handed out.
  }
  return records;
}

bool delete_threat_file(const ThreatInfo& threat, std::string* error) {
  std::string reason;
  try {
    platform::Error failure;
    std::optional<platform::EntryAt> entry = platform::resolve_entry(threat.path, &failure);
    std::optional<platform::FileStatus> target;
    if (entry) target = platform::status_at(entry->dir, entry->name);
    if (!entry && failure.code() != platform::ErrorCode::kAbsent) {
      reason = error_text(failure);
    } else if (!target) {
      reason = "文件不存在";
    } else if (target->type != platform::EntryType::kRegular) {
      reason = "不是普通文件: " + shown(entry->path);
    } else {
      const platform::FileId found{target->device, target->ino};
      const platform::FileId judged = threat.identity.value_or(found);
      const std::string replaced = "文件已被替换，未删除: " + shown(threat.path);
      if (found != judged) {
        reason = replaced;
      } else {
        switch (platform::remove_file_at(*entry, judged, &failure)) {
          case platform::RemoveResult::removed:
            if (error) error->clear();
            return true;
          case platform::RemoveResult::absent:
            reason = "文件不存在";
            break;
          case platform::RemoveResult::changed:
            reason = replaced;
            break;
          case platform::RemoveResult::failed:
            reason = error_text(failure);
            break;
        }
      }
    }
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (error) *error = reason;
  return false;
}

bool delete_threat_file(const std::string& path, std::string* error) {
  return delete_threat_file(ThreatInfo{path, "unknown", "未知", 5, "manual", std::nullopt}, error);
}

}  // namespace ardyx
