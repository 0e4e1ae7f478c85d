// The quarantine store: moves a threat into the quarantine folder beside a JSON sidecar record,
// lists what it holds, restores a file to where it came from and deletes it.
//
// Every move first writes an intent record in the quarantine directory and the sidecar, and
// removes the intent last, so that a kill at any instant is completed or rolled back by
// QuarantineStore::recover, which the first operation of a process also runs.
//
// Threading: the window's operations run on its UI thread, and ardyx-scan --quarantine may work
// in the same folder from another process: every operation, and the recovery it may run first,
// holds a lock on the file "<folder>.lock" beside the folder (platform/file_lock.h) for its
// length, so that they never interleave. None of them throws (open_default excepted).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/threat_info.h"
#include "quarantine/sidecar.h"

namespace ardyx {

// Suffix of a stored file's name, and what its sidecar's and its intent record's names add.
inline constexpr char kQuarantineSuffix[] = ".quarantined";
inline constexpr char kSidecarSuffix[] = ".info";
inline constexpr char kIntentSuffix[] = ".intent";

using sidecar::kOriginalModeKey;
using sidecar::kOriginalPathBytesKey;

// The quarantine folder and the operations on what it holds. The store keeps nothing in memory
// besides the folder's path: every listing reads the folder afresh.
class QuarantineStore {
 public:
  // A store over the existing folder `dir`; nothing is created or checked.
  explicit QuarantineStore(std::string dir);

  // The store over the program's own persistent private folder, kQuarantineDirName inside the
  // "ardyx" folder of the user's data folder (XDG_DATA_HOME, else ~/.local/share; on Windows
  // %LOCALAPPDATA%), both made with mode 0700 where missing. Not the temporary directory: it is
  // emptied at boot, and there another user could take the name first. Throws
  // std::runtime_error, naming the path, when a folder cannot be made or is not safe to use
  // (a link, not a folder, another user's).
  static QuarantineStore open_default();

  const std::string& dir() const { return dir_; }

  // Moves the file whose content was judged (the fully resolved target where `threat.path` is
  // a symbolic link) into quarantine, records its real path and mode, and stores it with mode
  // 0600. The file is reached through the folders that hold it, opened one by one without
  // following a link in their place, and is moved, copied and removed only while its entry
  // there is the file `threat.identity` names (for a threat without one, the file found when
  // the quarantine starts): when another file has taken its place the result is false with
  // "文件已被替换，未隔离: {path}" and nothing is removed. False, silently, when nothing exists at
  // `threat.path`; false with a "隔离失败: {e}" line on any other failure. `error`, when given,
  // receives the reason. Never replaces an existing stored file or sidecar: a name already taken
  // gets a counter before the suffix.
  bool quarantine_file(const ThreatInfo& threat, std::string* error = nullptr) const;

  // Puts the stored file `filename` back at the path its sidecar names (creating missing folders
  // 0700, following no symbolic link, refusing a folder others control), with its former mode,
  // and removes the sidecar. False, silently, when the stored file or its sidecar is missing or
  // the path is empty; false with a "恢复失败: {e}" line on any other failure, among them an
  // existing file at the path ("目标文件已存在"), a relative path and a `filename` that is not a
  // plain name. `error`, when given, receives the reason.
  bool restore_quarantined(const std::string& filename, std::string* error = nullptr) const;

  // Deletes the stored file `filename` and its sidecar; true also when neither existed. False,
  // silently, on failure or when `filename` is not a plain name.
  bool delete_quarantined(const std::string& filename) const;

  // One record per stored file, in directory order: the sidecar's keys as read (with
  // `original_path` showing where restore puts the file) plus `quarantine_filename` last, or the
  // placeholder record for a stored file without a sidecar. A listing or sidecar failure ends
  // the list there.
  std::vector<nlohmann::ordered_json> get_quarantine_list() const;

  // Completes or rolls back every quarantine and restore that a kill interrupted, removes the
  // store's own temporary files, and moves the entries of the former quarantine folder (in the
  // user's temporary directory, when it is a real directory of this user) into the current one.
  // Meant to be called once at start; the first operation in a process on a folder runs it as
  // well.
  void recover() const;

  // quarantine_file with a given time stamp ("%Y%m%d_%H%M%S") instead of the local clock's.
  bool _quarantine_file_at(const ThreatInfo& threat, const std::string& time_stamp,
                           std::string* error = nullptr) const;

 private:
  std::string dir_;
};

// Deletes the file whose content was judged at `threat.path` (the resolved target of a symbolic
// link), reached through the folders that hold it and removed only while its entry is still the
// file `threat.identity` names (the file found at the start where it names none). True only when
// that file is gone; otherwise false with the reason in `error` ("文件已被替换，未删除: {path}"
// when another file has taken its place), and nothing is removed.
bool delete_threat_file(const ThreatInfo& threat, std::string* error);
// The same for a file picked by hand: the one found at `path` when the delete starts.
bool delete_threat_file(const std::string& path, std::string* error);

// QuarantineStore::recover's work on one quarantine directory, with `legacy_dir` (empty for none)
// as the former folder whose entries are moved in.
void _recover_quarantine_dir(const std::string& quarantine_dir, const std::string& legacy_dir);

}  // namespace ardyx
