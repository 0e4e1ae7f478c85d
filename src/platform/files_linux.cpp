/*
 * Implements reading, replacing, removing and moving files on Linux on top of descriptors and
 * errno. A replacement is written to a temporary name beside the target, flushed and renamed, and
 * then the folder is flushed. A move or checked removal works on an open folder plus a name, and
 * knows the file by its device and inode: the walk yields folder and name, the identity is read
 * there, and it is compared again as the operation goes on. Where cleanup follows a failed call,
 * errno is turned into an error or saved first, because close and unlink may change it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/any_length_linux.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/files_internal.h"
#include "platform/stat_linux.h"

namespace ardyx::platform {
namespace {

Error sys(int err, std::string subject = {}) { return Error::from_errno(err, std::move(subject)); }

// write may take fewer bytes than asked, so the view is shortened by what was accepted until it is
// empty; an empty view succeeds without a system call. On false, errno is still that of write, and
// callers read it at once.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The directory part of a path: "." for a bare name, "/" for a name in the root.
std::string parent_dir(const std::string& path) {
  // "/a/b" gives "/a". A trailing slash is not stripped, so "/a/b/" gives "/a/b".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Flushes a directory's entries to disk. File systems that cannot flush a directory (EINVAL)
// count as done.
bool sync_dir(const std::string& dir, int* err) {
  // Unlike the one-argument sync_dir, this overload hands the errno back, so that write_atomic can
  // report why the flush failed.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  if (!ok) *err = errno;
  ::close(fd);
  return ok;
}

}  // namespace

// The type is judged by fstat on the open descriptor, so what was checked is what will be read
// even if the path is renamed meanwhile. The descriptor is closed on each failure after the open;
// otherwise the InputFile owns it.
std::optional<InputFile> InputFile::open(const std::string& path, Error* error) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It has no effect
  // on the reads of a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // ENOTDIR means that a component before the last is no folder, as in "/a.txt/b". It keeps its
    // number and text but gets the code kNotFound.
    const int err = errno;
    // Both mean that nothing of that name exists.
    set_error(error, err == ENOTDIR
                         ? Error(ErrorCode::kNotFound, ErrorSystem::kPosix, err, std::strerror(err))
                         : sys(err));
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    set_error(error, sys(errno));
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    // A read-only open of a directory succeeds, so EISDIR has to be raised here instead of at the
    // first read.
    set_error(error, S_ISDIR(st.st_mode) ? sys(EISDIR) : not_regular_file());
    ::close(fd);
    return std::nullopt;
  }
  return InputFile(fd, static_cast<std::uint64_t>(st.st_size));
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Makes one successful read per call, so the count can be below `n` before the end of the file;
// only 0 means the end, and read_rest loops until it sees that. A read interrupted by a signal is
// repeated.
std::optional<std::size_t> InputFile::read(char* buffer, std::size_t n, Error* error) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    set_error(error, sys(errno));
    return std::nullopt;
  }
}

// The temporary file, its content from `produce`, the flush, the rename and the directory's flush.
bool write_atomic(const std::string& path, const std::function<bool(const PieceWriter&)>& produce,
                  Error* error, bool no_replace) {
  // The temporary lies beside the target because rename cannot cross file systems. mkostemp
  // replaces the six X in place, so "/a/log" may become "/a/log.k3Xb9Q", the pattern that
  // remove_stale_temp_files looks for.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    set_error(error, sys(errno));
    return false;
  }
  // mkstemp's mode 0600 is kept: these files are the user's own records.
  int err = 0;
  // Once a write has failed, later pieces are refused and the first errno is kept, so a producer
  // that ignores the result still cannot get a partial file renamed into place.
  bool written = true;
  const PieceWriter write = [&](std::string_view bytes) {
    if (written && !write_all(fd, bytes)) {
      written = false;
      err = errno;
    }
    return written;
  };
  // Both conditions are needed: the producer may return true after a failed write, or give up
  // although each write worked.
  bool ok = produce(write) && written;
  // The content has to be on disk before the rename, or a power cut could leave the final name on
  // a file whose data never arrived.
  if (ok && ::fsync(fd) != 0) ok = false, err = errno;
  if (!ok && err == 0) err = EIO;  // the content was not all given
  // close can still report a delayed write error, as network file systems do. It counts only when
  // nothing failed earlier, so that the first cause is the one reported.
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok) {
    // With RENAME_NOREPLACE the test for an existing file and the rename are one atomic step that
    // fails with EEXIST; a separate check would leave a gap in which the file could appear.
    int rc = no_replace
                 ? ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
                 : ::rename(temp.c_str(), path.c_str());
    if (rc != 0) ok = false, err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    set_error(error, sys(err));
    return false;
  }
  // The rename lives in the directory: until its entry is on disk a power cut may bring back
  // the old file, or leave none.
  if (!sync_dir(parent_dir(path), &err)) {
    set_error(error, sys(err));
    return false;
  }
  return true;
}

// Lists the folder and unlinks the entries relative to its descriptor; an entry that cannot be
// examined or removed is passed over and not counted. The temporary of a write still under way has
// the same kind of name, so this must not run beside a write of the same path.
std::size_t remove_stale_temp_files(const std::string& path) {
  const std::string dir = parent_dir(path);
  const std::string prefix = base_name(path) + ".";
  // A path ending in a slash has no file name and leaves just "." as the prefix, which would match
  // unrelated entries such as ".abc123".
  if (prefix.size() == 1) return 0;
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  // On success the listing owns dir_fd and closedir closes it; only when fdopendir fails does it
  // have to be closed by hand.
  DIR* listing = ::fdopendir(dir_fd);
  if (!listing) {
    ::close(dir_fd);
    return 0;
  }
  const uid_t me = ::geteuid();
  std::size_t removed = 0;
  while (struct dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (!is_temp_name(name, prefix)) continue;
    // Judged by the entry itself, not what a link points to: a link is never ours to remove.
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

// Each candidate name is claimed by the rename itself, not tested beforehand. With the tag "bad",
// "/a/x" becomes "/a/x.bad", else "/a/x.bad-2" and so on up to "-999", after which the call fails
// with EEXIST.
std::optional<std::string> keep_aside(const std::string& path, std::string_view tag, Error* error) {
  const std::string base = path + "." + std::string(tag);
  for (int n = 1; n < 1000; ++n) {
    const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      int err = 0;
      sync_dir(parent_dir(path), &err);  // the move is done either way; a flush failure is moot
      return target;
    }
    // Only a taken name is worth another try; an error such as a missing source would come back
    // for each candidate.
    if (errno != EEXIST) {
      set_error(error, sys(errno));
      return std::nullopt;
    }
  }
  set_error(error, sys(EEXIST));
  return std::nullopt;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace ardyx::platform

// Moving files without loss.

namespace ardyx::platform {
namespace {

constexpr size_t kCopyChunk = 256 * 1024;

// pread until `size` bytes or the end of the file; the number read, or -1.
ssize_t pread_full(int fd, char* buf, size_t size, off_t offset) {
  // pread leaves the descriptor's own position alone, so move_file_at can compare the source again
  // after having read it to its end.
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buf + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// pread_full fills a chunk unless the file ends, so unequal counts mean unequal lengths. Two equal
// files of 300 KiB give 262144, 45056 and then 0 bytes, and the 0 ends the loop with true. A read
// error counts as different.
bool same_fd_content(int a, int b) {
  std::vector<char> buf_a(kCopyChunk), buf_b(kCopyChunk);
  for (off_t offset = 0;;) {
    ssize_t na = pread_full(a, buf_a.data(), kCopyChunk, offset);
    ssize_t nb = pread_full(b, buf_b.data(), kCopyChunk, offset);
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(buf_a.data(), buf_b.data(), static_cast<size_t>(na)) != 0) return false;
    offset += na;
  }
}

// Best effort, the result is dropped. The descriptor must not be an O_PATH one, which fsync
// refuses; sync_dir_fd serves those.
void sync_fd(int fd) { (void)::fsync(fd); }

// rename that fails with EEXIST instead of replacing the target. Where the file system lacks
// RENAME_NOREPLACE, a hard link refuses an existing target just as atomically.
// The old name goes only while it still names the file that was linked.
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  // The function returns 0 or the errno value itself, so that callers can compare it with EEXIST
  // and EXDEV.
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // Only these three are taken to mean that the flag is not supported. Others, such as EEXIST and
  // EXDEV, are the real answer and go back to the caller.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
  // The old name may have passed to another file since the link was made, and unlinking it would
  // destroy that file. Unless both names show the same device and inode, the new link is withdrawn
  // and the old name is left alone.
  struct stat a, b;
  if (::fstatat(from_dir, from, &a, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(to_dir, to, &b, AT_SYMLINK_NOFOLLOW) != 0 || a.st_dev != b.st_dev ||
      a.st_ino != b.st_ino) {
    ::unlinkat(to_dir, to, 0);
    return EBUSY;
  }
  if (::unlinkat(from_dir, from, 0) != 0) {
    // The old name could not be removed, so the new one is withdrawn; otherwise the file would
    // stay under both.
    err = errno;
    ::unlinkat(to_dir, to, 0);
    return err;
  }
  return 0;
}

// Flushes the entries of an open folder (one opened with O_PATH too).
void sync_dir_fd(int dir) {
  // fsync refuses an O_PATH descriptor with EBADF; opening "." through it gives a readable
  // descriptor of the same folder. Failures are ignored.
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

FileId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Bounds the links followed in one walk, which ends cycles such as a -> b -> a: the 41st link
// fails with ELOOP.
constexpr int kMaxLinks = 40;

// Pushes the names of `path` onto `todo` so that the first name is taken first.
void push_names(std::vector<std::string>& todo, const std::string& path) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) {
      std::string name = path.substr(pos, end - pos);
      if (name != ".") names.push_back(std::move(name));
    }
    pos = end + 1;
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it) todo.push_back(std::move(*it));
}

std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "/";
  std::string out;
  for (const std::string& name : names) out += "/" + name;
  return out;
}

// O_PATH needs no read permission on the folder itself, and O_NOFOLLOW with O_DIRECTORY makes the
// open fail if the name is a link.
int open_child_dir(int dir, const char* name) {
  return ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The walk behind resolve_entry (`follow`) and open_entry.
std::optional<EntryAt> walk_to_entry(const std::string& path, bool follow, Error* error) {
  std::string start = path;
  if (start.empty() || start.front() != '/') {
    if (!follow) {
      set_error(error, Error(ErrorCode::kNotAbsolute));
      return std::nullopt;
    }
    // Given a null buffer, glibc allocates one as long as the path needs, so it is freed below.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
      set_error(error, sys(errno));
      return std::nullopt;
    }
    start = std::string(cwd) + "/" + path;
    ::free(cwd);
  }
  DirHandle dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/");
  if (!dir.valid()) {
    set_error(error, sys(errno));
    return std::nullopt;
  }
  std::vector<std::string> walked;  // the folder `dir` is, as names from the root
  std::vector<std::string> todo;
  push_names(todo, start);
  int links = 0;
  auto fail = [&](int err) -> std::optional<EntryAt> {
    // Nothing at the path itself is no failure to report; a link to nothing is.
    if (err == ENOENT && links == 0) {
      set_error(error, Error(ErrorCode::kAbsent));
    } else {
      set_error(error, sys(err));
    }
    return std::nullopt;
  };
  // The last name is dropped only after ".." has been opened, so `walked` and `dir` cannot drift
  // apart. At the root this is a successful no-op, as "/.." is "/".
  auto up = [&]() -> bool {
    if (walked.empty()) return true;
    int fd = open_child_dir(dir.fd(), "..");
    if (fd < 0) return false;
    walked.pop_back();
    dir = DirHandle(fd, joined(walked));
    return true;
  };
  // A path such as "/" or "/." leaves no names: the root has no folder above it in which it could
  // be an entry.
  if (todo.empty()) return fail(EISDIR);
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    // A link in the last place can push more names, so the name that ends the walk may come from a
    // link's target.
    const bool last = todo.empty();
    std::vector<std::string> at = walked;
    at.push_back(name);
    // When links are followed, ".." is the parent of the folder actually reached, not of the text
    // before it: if "/a/l" links to "/x/y", then "/a/l/../f" is "/x/f".
    if (name == "..") {
      if (!follow) {
        set_error(error, Error(ErrorCode::kDotDot));
        return std::nullopt;
      }
      if (!up()) return fail(errno);
      if (last) {
        // The path ends in a folder: its entry in the folder above.
        if (walked.empty()) return fail(EISDIR);
        // For "/a/b/.." the first step up leaves `walked` as {a}; the second reaches the root, so
        // the result is folder "/", name "a" and path "/a".
        std::string own = walked.back();
        if (!up()) return fail(errno);
        std::string where = joined(walked);
        return EntryAt{std::move(dir), own, where == "/" ? "/" + own : where + "/" + own};
      }
      continue;
    }
    struct stat st;
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Without links to follow, an absent last entry is still a place: its folder is opened.
      if (errno == ENOENT && last && !follow) {
        std::string where = joined(at);
        return EntryAt{std::move(dir), std::move(name), std::move(where)};
      }
      return fail(errno);
    }
    // Without `follow`, a link in the last place skips this branch and is returned below as the
    // entry itself.
    if (S_ISLNK(st.st_mode) && (follow || !last)) {
      if (!follow) {
        set_error(error, Error(ErrorCode::kLinkOnWay, joined(at)));
        return std::nullopt;
      }
      if (++links > kMaxLinks) return fail(ELOOP);
      // readlinkat cuts a long target short without an error, so a result that fills the buffer is
      // read again with twice the room. The reported size is only a first guess: some links under
      // /proc give 0.
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      for (;;) {
        ssize_t n = ::readlinkat(dir.fd(), name.c_str(), target.data(), target.size());
        if (n < 0) return fail(errno);
        if (static_cast<size_t>(n) < target.size()) {
          target.resize(static_cast<size_t>(n));
          break;
        }
        target.resize(target.size() * 2);
      }
      if (target.empty()) return fail(ENOENT);
      // An absolute target starts again from the root; a relative one is taken from the folder
      // holding the link, which `dir` still is.
      if (target.front() == '/') {
        int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        dir = DirHandle(fd, "/");
        walked.clear();
      }
      push_names(todo, target);
      if (todo.empty()) return fail(EISDIR);
      continue;
    }
    if (last) {
      std::string where = joined(at);
      return EntryAt{std::move(dir), std::move(name), std::move(where)};
    }
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    // Seen as a folder a moment ago: if a link took its place since, the open fails.
    int fd = open_child_dir(dir.fd(), name.c_str());
    if (fd < 0) {
      const int err = errno;
      // Either error means that the name stopped being a plain folder after fstatat saw one, so
      // the walk is refused as if a link had been met.
      if (err == ELOOP || err == ENOTDIR) {
        set_error(error, Error(ErrorCode::kLinkOnWay, joined(at)));
        return std::nullopt;
      }
      return fail(err);
    }
    walked = std::move(at);
    dir = DirHandle(fd, joined(walked));
  }
  return fail(ENOENT);
}

// An unnamed copy is reopened and given its name through /proc/self/fd; where that is out of
// reach, move_file_at falls back to a named partial file.
bool proc_fds_usable() { return ::access("/proc/self/fd", X_OK) == 0; }

}  // namespace

// Reports only the class of the failure and looks the path up with stat_any_length, whereas the
// overload taking an Error* calls stat or lstat directly.
std::optional<FileStatus> file_status(const std::string& path, bool follow_links,
                                      FileError* error) {
  struct stat st;
  const int rc = stat_any_length(path, st, follow_links);
  if (rc != 0) {
    if (error) *error = walk_error(errno);
    return std::nullopt;
  }
  if (error) *error = FileError::kNone;
  return status_from(st);
}

// The two-argument call selects the overload with the defaulted FileError. A link to nothing gives
// false, and so does a path that cannot be looked at.
bool path_exists(const std::string& path) { return file_status(path, true).has_value(); }

std::optional<FileStatus> file_status(const std::string& path, bool follow, Error* error) {
  struct stat st;
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc == 0) {
    if (error) error->clear();
    return status_from(st);
  }
  // Only ENOENT becomes kAbsent; ENOTDIR stays a system error here, unlike in InputFile::open.
  set_error(error, errno == ENOENT ? Error(ErrorCode::kAbsent) : sys(errno));
  return std::nullopt;
}

// realpath needs each component to exist, the last one included. It allocates its result, which is
// copied and then freed.
std::optional<std::string> real_path(const std::string& path, Error* error) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    set_error(error, sys(errno));
    return std::nullopt;
  }
  std::string out(resolved);
  ::free(resolved);
  return out;
}

unsigned current_user() { return ::geteuid(); }

bool set_mode(const std::string& path, unsigned mode, Error* error) {
  // O_PATH opens even a file whose mode lets no one read it; the link through /proc changes
  // the mode of exactly what was opened.
  int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    set_error(error, sys(errno));
    return false;
  }
  // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so a link gets this far and is
  // turned away by the type test with EINVAL.
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else if (::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) != 0) {
    err = errno;
  }
  ::close(fd);
  if (err != 0) set_error(error, sys(err));
  return err == 0;
}

bool remove_file(const std::string& path, Error* error) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  set_error(error, sys(errno));
  return false;
}

// Stricter than the two-argument overload: a file system that answers EINVAL for a directory flush
// gives false here.
bool sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool same_content_at(const DirHandle& a_dir, const std::string& a, const DirHandle& b_dir,
                     const std::string& b) {
  // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO from stalling the open before the type
  // test below rejects it.
  int fa = ::openat(a_dir.fd(), a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fa < 0) return false;
  int fb = ::openat(b_dir.fd(), b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  struct stat sa, sb;
  // Content is read only when both are regular files of equal size. Failures give false too, so
  // false means that equality was not shown, not that the files differ.
  bool same = ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) &&
              S_ISREG(sb.st_mode) && sa.st_size == sb.st_size && same_fd_content(fa, fb);
  ::close(fa);
  ::close(fb);
  return same;
}

DirHandle::DirHandle(DirHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

// Closes the folder held before; the walks rely on this when each step assigns the next folder to
// the same `dir`.
DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

DirHandle open_dir(const std::string& path, Error* error) {
  // Opened for reading, not with O_PATH, so that move_file_at can flush the target folder through
  // this very descriptor.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    set_error(error, sys(errno));
    return {};
  }
  return DirHandle(fd, path);
}

// Each part is opened relative to the folder before it. `st` follows `dir` at each step, so after
// the loop it describes the last folder, or the root when the path is "/".
DirHandle open_restore_dir(const std::string& path, Error* error) {
  if (path.empty() || path.front() != '/') {
    set_error(error, Error(ErrorCode::kNotAbsolute));
    return {};
  }
  DirHandle dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "/");
  if (!dir.valid()) {
    set_error(error, sys(errno));
    return {};
  }
  const unsigned me = ::geteuid();
  std::string walked;
  struct stat st;
  // Mode 0777 is refused, while 1777 passes because the sticky bit keeps users from renaming or
  // removing each other's entries. Mode 0775 passes only when the folder's group is this process's
  // effective group.
  auto unsafe = [&](const struct stat& s) {
    const bool sticky = (s.st_mode & S_ISVTX) != 0;
    return ((s.st_mode & S_IWOTH) && !sticky) ||
           ((s.st_mode & S_IWGRP) && !sticky && s.st_gid != ::getegid());
  };
  if (::fstat(dir.fd(), &st) != 0) {
    set_error(error, sys(errno));
    return {};
  }
  if (unsafe(st)) {
    set_error(error, Error(ErrorCode::kOpenToOthers, "/"));
    return {};
  }
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      set_error(error, Error(ErrorCode::kDotDot));
      return {};
    }
    walked += "/" + part;
    int fd = ::openat(dir.fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // EEXIST means that someone else created the name in between; the open that follows applies
      // the same O_NOFOLLOW and O_DIRECTORY tests to it.
      if (::mkdirat(dir.fd(), part.c_str(), 0700) != 0 && errno != EEXIST) {
        set_error(error, sys(errno, walked));
        return {};
      }
      fd = ::openat(dir.fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      int err = errno;
      // The open has already refused the name; this second look only chooses the error, telling a
      // link from other causes.
      struct stat link;
      if (::fstatat(dir.fd(), part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(link.st_mode)) {
        set_error(error, Error(ErrorCode::kLinkOnWay, walked));
      } else {
        set_error(error, sys(err, walked));
      }
      return {};
    }
    // The assignment closes the parent and gives `fd` to `dir`, so the early returns below release
    // it.
    dir = DirHandle(fd, walked);
    if (::fstat(fd, &st) != 0) {
      set_error(error, sys(errno, walked));
      return {};
    }
    if (unsafe(st)) {
      set_error(error, Error(ErrorCode::kOpenToOthers, walked));
      return {};
    }
  }
  // Ownership is tested for the last folder only, the one that will receive the file.
  if (st.st_uid != me && st.st_uid != 0) {
    set_error(error, Error(ErrorCode::kOtherOwner, dir.path()));
    return {};
  }
  return dir;
}

bool exists_at(const DirHandle& dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<FileStatus> status_at(const DirHandle& dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return status_from(st);
}

bool set_mode_at(const DirHandle& dir, const std::string& name, unsigned mode, Error* error) {
  struct stat st;
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    set_error(error, sys(errno));
    return false;
  }
  // fchmodat with flag 0 follows links, so the entry's own type is looked at first and a link
  // gives EINVAL.
  if (!S_ISREG(st.st_mode)) {
    set_error(error, sys(EINVAL));
    return false;
  }
  if (::fchmodat(dir.fd(), name.c_str(), mode, 0) != 0) {
    set_error(error, sys(errno));
    return false;
  }
  return true;
}

bool remove_at(const DirHandle& dir, const std::string& name, Error* error) {
  if (::unlinkat(dir.fd(), name.c_str(), 0) == 0 || errno == ENOENT) return true;
  set_error(error, sys(errno));
  return false;
}

std::optional<EntryAt> resolve_entry(const std::string& path, Error* error) {
  return walk_to_entry(path, /*follow=*/true, error);
}

std::optional<EntryAt> open_entry(const std::string& path, Error* error) {
  return walk_to_entry(path, /*follow=*/false, error);
}

// The name can be missing at the lookup or vanish before the unlink, and both give `absent`.
// Unlinking needs write permission on the folder, not on the file, which is why a read-only file
// goes too.
RemoveResult remove_file_at(const EntryAt& entry, const FileId& expected, Error* error) {
  struct stat st;
  if (::fstatat(entry.dir.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return RemoveResult::absent;
    set_error(error, sys(errno));
    return RemoveResult::failed;
  }
  if (!S_ISREG(st.st_mode)) {
    set_error(error, Error(ErrorCode::kNotRegular));
    return RemoveResult::failed;
  }
  if (id_of(st) != expected) {
    set_error(error, Error(ErrorCode::kChanged));
    return RemoveResult::changed;
  }
  if (::unlinkat(entry.dir.fd(), entry.name.c_str(), 0) != 0) {
    if (errno == ENOENT) return RemoveResult::absent;
    set_error(error, sys(errno));
    return RemoveResult::failed;
  }
  sync_dir_fd(entry.dir.fd());
  return RemoveResult::removed;
}

// Renames unless `copy` is set, and copies when asked to or when the rename cannot cross file
// systems. In a copy the source's name is removed last, so each earlier failure can be undone by
// withdrawing the copy.
MoveResult move_file_at(const EntryAt& from, const FileId& expected, const DirHandle& to,
                        const std::string& name, unsigned mode, bool copy, Error* error) {
  const int from_dir = from.dir.fd();
  const char* from_name = from.name.c_str();
  struct stat st;
  if (::fstatat(from_dir, from_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    set_error(error, sys(errno));
    return MoveResult::failed;
  }
  if (!S_ISREG(st.st_mode)) {
    set_error(error, Error(ErrorCode::kNotRegular));
    return MoveResult::failed;
  }
  if (id_of(st) != expected) {
    set_error(error, Error(ErrorCode::kChanged));
    return MoveResult::changed;
  }

  if (!copy) {
    int err = rename_no_replace(from_dir, from_name, to.fd(), name.c_str());
    if (err == 0) {
      // Another file may have taken the name between the check and the rename: what arrived is
      // checked, and anything but the expected file goes back where it was.
      struct stat moved;
      if (::fstatat(to.fd(), name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
          id_of(moved) != expected) {
        // Putting back does not replace either: if the old name has been taken again, the wrong
        // file stays under `name` and kNotPutBack says so.
        if (rename_no_replace(to.fd(), name.c_str(), from_dir, from_name) != 0) {
          set_error(error, Error(ErrorCode::kNotPutBack, name));
          return MoveResult::failed;
        }
        sync_dir_fd(from_dir);
        set_error(error, Error(ErrorCode::kChanged));
        return MoveResult::changed;
      }
      // The file is in a directory only we can change, so the name still means this file.
      (void)::fchmodat(to.fd(), name.c_str(), mode, 0);
      sync_fd(to.fd());
      sync_dir_fd(from_dir);
      return MoveResult::moved;
    }
    if (err == EEXIST) {
      set_error(error, sys(err));
      return MoveResult::target_exists;
    }
    // EXDEV, the two folders lying on different file systems, is the one rename error that leads
    // on to the copy.
    if (err != EXDEV) {
      set_error(error, sys(err));
      return MoveResult::failed;
    }
  }

  // The name may have changed hands since the first check, so type and identity are tested again
  // on the descriptor; size and times also come from it.
  int in = ::openat(from_dir, from_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    set_error(error, sys(errno));
    return MoveResult::failed;
  }
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    set_error(error, Error(ErrorCode::kNotRegular));
    return MoveResult::failed;
  }
  if (id_of(st) != expected) {
    ::close(in);
    set_error(error, Error(ErrorCode::kChanged));
    return MoveResult::changed;
  }

  // An unnamed file vanishes by itself if the process is killed before it gets its name, so a
  // kill leaves no copy behind. Mode 0600: a copy of suspect content is never executable.
  const std::string partial = partial_copy_name(name);
  bool unnamed = false;
  int out = -1;
  if (proc_fds_usable()) {
    out = ::openat(to.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    unnamed = out >= 0;
  }
  // Reached without /proc or where O_TMPFILE is not supported. A partial file left by a killed run
  // has this same fixed name and must go first, or O_EXCL would fail.
  if (out < 0) {
    ::unlinkat(to.fd(), partial.c_str(), 0);
    out = ::openat(to.fd(), partial.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                   0600);
  }
  if (out < 0) {
    int err = errno;
    ::close(in);
    set_error(error, sys(err));
    return MoveResult::failed;
  }
  // Serves until the copy has its final name. Callers build `why` before the closes here can
  // change errno. An unnamed file vanishes with its descriptor; a named one has to be unlinked.
  auto abandon = [&](Error why, MoveResult result = MoveResult::failed) {
    ::close(in);
    if (out >= 0) ::close(out);
    if (!unnamed) ::unlinkat(to.fd(), partial.c_str(), 0);
    set_error(error, std::move(why));
    return result;
  };

  std::vector<char> buf(kCopyChunk);
  // Counted so that a source that grew or shrank during the copy shows up against the size taken
  // when it was opened.
  off_t copied = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(sys(errno));
    if (n == 0) break;
    if (!write_all(out, std::string_view(buf.data(), static_cast<size_t>(n)))) {
      return abandon(sys(errno));
    }
    copied += n;
  }
  // These are the source's times from before the copy read it, set ahead of the fsync so that they
  // are flushed with the content. Failing to set them does not stop the move.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(out, times);
  if (::fsync(out) != 0) return abandon(sys(errno));
  // Compared through a fresh descriptor so that the check reads what reached the file.
  if (copied != st.st_size) return abandon(Error(ErrorCode::kVerifyFailed));
  {
    // `out` is write-only and an unnamed file has no path, so the link under /proc is the way to
    // open it again for reading.
    const std::string self = "/proc/self/fd/" + std::to_string(out);
    int check = unnamed ? ::open(self.c_str(), O_RDONLY | O_CLOEXEC)
                        : ::openat(to.fd(), partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool same = check >= 0 && same_fd_content(in, check);
    if (check >= 0) ::close(check);
    if (!same) return abandon(Error(ErrorCode::kVerifyFailed));
  }

  int err = 0;
  if (unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(out);
    // AT_SYMLINK_FOLLOW links the file behind the /proc entry, not the entry itself. linkat fails
    // with EEXIST on a taken name, so nothing is replaced here either.
    if (::linkat(AT_FDCWD, self.c_str(), to.fd(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      err = errno;
    }
  } else {
    err = rename_no_replace(to.fd(), partial.c_str(), to.fd(), name.c_str());
  }
  if (err != 0) {
    return abandon(sys(err), err == EEXIST ? MoveResult::target_exists : MoveResult::failed);
  }
  (void)::fchmod(out, mode);
  int rc = ::close(out);
  out = -1;
  // The new name is flushed before the source's name is removed; in the other order a power cut
  // could lose both.
  sync_fd(to.fd());
  // Replaces `abandon` from here on, because the copy now bears its final name and that name is
  // what has to be withdrawn.
  auto take_back = [&](Error why, MoveResult result) {
    // The source stays; the copy goes, so that the move simply has not happened.
    ::unlinkat(to.fd(), name.c_str(), 0);
    sync_fd(to.fd());
    ::close(in);
    set_error(error, std::move(why));
    return result;
  };
  if (rc != 0) return take_back(sys(errno), MoveResult::failed);
  // The source's name goes only while it still is the file that was copied.
  struct stat now;
  if (::fstatat(from_dir, from_name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return take_back(sys(errno), MoveResult::failed);
  }
  if (id_of(now) != expected) return take_back(Error(ErrorCode::kChanged), MoveResult::changed);
  ::close(in);
  if (::unlinkat(from_dir, from_name, 0) != 0) {
    // `in` is already closed, so the copy is withdrawn by hand instead of through take_back, which
    // would close it a second time.
    err = errno;
    ::unlinkat(to.fd(), name.c_str(), 0);
    sync_fd(to.fd());
    set_error(error, sys(err));
    return MoveResult::failed;
  }
  sync_dir_fd(from_dir);
  return MoveResult::moved;
}

// The identity found at the end of the walk becomes `expected`, so a file swapped in afterwards is
// reported as changed and not moved.
MoveResult move_file(const std::string& from, const DirHandle& to, const std::string& name,
                     unsigned mode, bool copy, Error* error) {
  std::optional<EntryAt> entry = open_entry(from, error);
  if (!entry) {
    // A missing folder arrives as kAbsent and is turned into ENOENT, the same error a missing file
    // gets below.
    if (error && error->code() == ErrorCode::kAbsent) *error = sys(ENOENT);
    return MoveResult::failed;
  }
  std::optional<FileId> id = id_at(entry->dir, entry->name);
  if (!id) {
    set_error(error, sys(ENOENT));
    return MoveResult::failed;
  }
  return move_file_at(*entry, *id, to, name, mode, copy, error);
}

}  // namespace ardyx::platform
