// Reading and writing whole files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/file_identity.h"

namespace ardyx::platform {

// What a directory entry or a path names.
enum class EntryType {
  kUnknown,  // the listing did not say; ask for the entry's status
  kRegular,
  kDirectory,
  kSymlink,
  kOther,  // FIFO, socket, device
};

// Why a walk could not look at or open a file: the class of the failure's code (walk_class),
// one of kNone, kNotFound, kDenied, kNameTooLong, kLoop, kNotRegular and kOther.
using FileError = ErrorCode;

struct FileStatus {
  EntryType type = EntryType::kUnknown;
  std::uint64_t size = 0;
  std::uint64_t device = 0;  // the file system it lies on
  std::uint64_t ino = 0;     // the file's number on that file system
  unsigned mode = 0;         // permission bits, 07777
  unsigned uid = 0;          // the owner
  // The last change of the content and of the content or the metadata, ns since 1970-01-01
  // UTC, where the same query gives them (Linux); `times_known` tells. With the device, the
  // number and the size they make the file's FileIdentity. A Windows listing does not give the
  // file's index, which needs an open handle, so there they stay unknown.
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool times_known = false;
};

// The identity that an open of a regular file with this status would find; no value when the
// status is not of a regular file or does not carry the times.
inline std::optional<FileIdentity> identity_of(const FileStatus& st) {
  if (st.type != EntryType::kRegular || !st.times_known) return std::nullopt;
  return FileIdentity{st.device, st.ino, st.size, st.mtime_ns, st.ctime_ns};
}

// The metadata of `path`, following a symbolic link when `follow_links`; no value on failure,
// with the class of the failure in `error` when given.
std::optional<FileStatus> file_status(const std::string& path, bool follow_links,
                                      FileError* error = nullptr);

// Whether anything exists at `path` (a symbolic link is followed).
bool path_exists(const std::string& path);

// Upper bound on what read_file takes in unless told otherwise.
inline constexpr std::uint64_t kDefaultReadLimit = std::uint64_t{256} << 20;

// A stored input opened for reading. The open never blocks (a FIFO or a device at the path
// cannot stall it) and only a regular file is accepted, so a read can neither hang nor run on
// without end. Closed with the object.
class InputFile {
 public:
  // Opens `path`. On failure returns no value and fills `error`, when given: kNotFound when
  // nothing of that name exists, kIsDirectory ("Is a directory") for a directory, kNotRegular
  // ("Not a regular file") for a FIFO, socket or device, the system's error otherwise.
  static std::optional<InputFile> open(const std::string& path, Error* error = nullptr);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to `n` bytes into `buffer`: the count read, 0 at the end, no value on failure
  // (with the system's error in `error` when given).
  std::optional<std::size_t> read(char* buffer, std::size_t n, Error* error = nullptr);
  // Appends up to `max_bytes` more bytes to `data`, stopping at the end of the file. Fails with
  // kTooLarge ("File too large") when the file holds more than that.
  bool read_rest(std::string& data, std::uint64_t max_bytes, Error* error = nullptr);

 private:
  InputFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Reads the whole regular file into `data`, at most `max_bytes` of it (a larger file fails
// with kTooLarge before its content is read). On failure returns false and fills `error`, when
// given, as InputFile::open and read_rest do.
bool read_file(const std::string& path, std::string& data, Error* error = nullptr,
               std::uint64_t max_bytes = kDefaultReadLimit);

// Whole-file replacement that never leaves a torn file: the content goes to a temporary file in
// the same directory (`path` + "." + six letters or digits), is flushed to disk and renamed over
// the old one, and the directory is flushed after the rename so that the new name survives a
// power cut.

// Replaces the content of `path` with `bytes`. On failure returns false, fills `error` when
// given, removes the temporary file and leaves the old content whole. (When
// only the final flush of the directory fails, the new content is already in place.)
// With `no_replace`, fails (kExists) instead of replacing a file that already exists.
bool write_file_atomic(const std::string& path, std::string_view bytes, Error* error = nullptr,
                       bool no_replace = false);

// As write_file_atomic, with the content handed over in pieces rather than whole: `produce` is
// called once with a function that writes the next piece (false once a write has failed). The
// new content replaces the old only when `produce` returns true and every write succeeded.
using PieceWriter = std::function<bool(std::string_view)>;
bool write_file_atomic_pieces(const std::string& path,
                              const std::function<bool(const PieceWriter&)>& produce,
                              Error* error = nullptr);

}  // namespace ardyx::platform

// Moving files without loss: status, resolution, modes and moves that never replace a file, for
// the quarantine store. Every function here fills `error`, when given, on failure.
namespace ardyx::platform {

// As above, with the whole error: no value with kAbsent when nothing is there, with the
// system's error for any other failure.
std::optional<FileStatus> file_status(const std::string& path, bool follow, Error* error);

// The absolute path with every symbolic link resolved, or no value.
std::optional<std::string> real_path(const std::string& path, Error* error = nullptr);

// The effective user id of this process.
unsigned current_user();

// Sets the permission bits of the file at `path` without following a final symbolic link.
bool set_mode(const std::string& path, unsigned mode, Error* error);

// Removes a file (never a directory); true also when nothing was there.
bool remove_file(const std::string& path, Error* error = nullptr);

// Flushes a directory's entries to disk, so that a rename or removal in it survives a power cut.
bool sync_dir(const std::string& dir);

// Name of the visible temporary file that a copy into a directory uses where the file system
// cannot create unnamed files; one that a kill left behind is found again by this name.
std::string partial_copy_name(const std::string& name);

// An open directory, closed when the object goes. Names inside it are resolved against the
// directory that was opened, whatever happens to its path afterwards. The folders of an EntryAt
// are opened only to reach names in them (on Linux with O_PATH, which needs no read permission),
// so they are not listed or written into.
class DirHandle {
 public:
  DirHandle() = default;
  explicit DirHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens the directory `path` itself; a symbolic link in its place is refused.
DirHandle open_dir(const std::string& path, Error* error);

// Opens the directory a file is restored into, walking from the root one component at a time:
// a symbolic link anywhere on the way is refused, missing directories are created with mode
// 0700, a directory that others can write without the sticky bit is refused, and so is a last
// directory owned by another user (root excepted). `path` must be absolute.
DirHandle open_restore_dir(const std::string& path, Error* error);

// Whether `name` exists (as anything, links not followed) inside `dir`.
bool exists_at(const DirHandle& dir, const std::string& name);

// Status of `name` inside `dir`, links not followed; no value when absent or on failure.
std::optional<FileStatus> status_at(const DirHandle& dir, const std::string& name);

// Whether the regular files `a` in `a_dir` and `b` in `b_dir` hold the same bytes. Links are
// not followed.
bool same_content_at(const DirHandle& a_dir, const std::string& a, const DirHandle& b_dir,
                     const std::string& b);

// Sets the mode of the regular file `name` inside `dir`.
bool set_mode_at(const DirHandle& dir, const std::string& name, unsigned mode, Error* error);

// Removes the file `name` inside `dir`; true also when nothing was there.
bool remove_at(const DirHandle& dir, const std::string& name, Error* error);

// A directory entry reached through open folders: the folder that holds it, opened, and the
// entry's name in it. What happens to the path afterwards (a folder on it renamed, or swapped for
// a link) does not change which folder the handle is.
struct EntryAt {
  DirHandle dir;
  std::string name;
  std::string path;  // the entry's absolute path as walked
};

// Resolves `path` as real_path does, every symbolic link followed, and opens the folder that
// holds the file it ends at. Linux: walked from "/" one name at a time through descriptors, every
// folder opened with O_NOFOLLOW after its entry was seen to be a folder (a link met on the way is
// read and its target walked in its place, at most 40 links), so a path of any length can be
// walked and a folder swapped for a link midway fails the walk. No value on failure, with an
// kAbsent in `error` when nothing exists at `path` itself (no link followed yet) and the reason
// otherwise.
std::optional<EntryAt> resolve_entry(const std::string& path, Error* error);

// Opens the folder that holds the entry at the absolute `path`, which must hold no link: a
// symbolic link (or junction) on the way is refused, one in the last place is the entry itself.
// An absent last entry still gives its folder; a missing folder gives no value with kAbsent in
// `error`.
std::optional<EntryAt> open_entry(const std::string& path, Error* error);

// Which file an entry is: no value when it is absent or its status cannot be read.
inline std::optional<FileId> id_at(const DirHandle& dir, const std::string& name) {
  std::optional<FileStatus> st = status_at(dir, name);
  if (!st) return std::nullopt;
  return FileId{st->device, st->ino};
}

enum class MoveResult {
  moved,
  target_exists,
  changed,  // the entry is no longer the expected file: nothing was moved or removed
  failed,
};

// Moves the regular file `from` to `name` inside `to`, only when the entry is the file
// `expected` and never replacing what is there, and gives it `mode`. On one file system this is
// a rename of the entry (unless `copy`), after which the moved file is checked again and put back
// if it is not `expected`; otherwise, or when `copy` is set, the content is read from the opened
// entry (checked to be `expected`), copied to an unnamed file in `to` (a hidden named one where
// the file system has no unnamed files) with mode 0600, flushed and compared, given its name,
// and the source entry is removed only while it still is `expected`. Times are kept. Any
// failure leaves the source in place and removes what was written. Both folders are flushed.
MoveResult move_file_at(const EntryAt& from, const FileId& expected, const DirHandle& to,
                        const std::string& name, unsigned mode, bool copy, Error* error);

enum class RemoveResult { removed, absent, changed, failed };

// Removes the regular file `entry` only while it is the file `expected`; a read-only file too.
RemoveResult remove_file_at(const EntryAt& entry, const FileId& expected, Error* error);

// move_file_at for the file at the link-free absolute path `from`, the file being the one the
// walk finds there.
MoveResult move_file(const std::string& from, const DirHandle& to, const std::string& name,
                     unsigned mode, bool copy, Error* error);

// True when `path` names a directory (a symbolic link is followed).
bool is_directory(const std::string& path);
// Removes what an interrupted write_file_atomic of `path` left behind: entries of its directory
// named exactly `path`'s file name + "." + six ASCII letters or digits that are regular files
// owned by this user. Anything else (other names, links, other owners) stays. Returns how many
// were removed.
std::size_t remove_stale_temp_files(const std::string& path);

// Renames `path` to `path` + "." + `tag`, or, where that name is taken, to the first free one of
// `path` + "." + `tag` + "-2", "-3", ...; never replaces a file. Returns the new path, or no value
// with the reason in `error` when given.
std::optional<std::string> keep_aside(const std::string& path, std::string_view tag,
                                      Error* error = nullptr);

}  // namespace ardyx::platform
