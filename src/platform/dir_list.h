// Directory listing, file metadata and the kernel pseudo-file-system test. One declaration, one
// implementation per operating system; nothing here names a system type.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace ardyx::platform {

struct DirEntry {
  std::string name;
  EntryType type = EntryType::kUnknown;
};

// One directory, open for listing. The entries' status is asked relative to the open directory,
// so that it costs no lookup of the directory's path and still answers for the directory that
// was listed when its path has since been moved. A path of any length can be opened: where the
// system takes no path that long in one call (PATH_MAX on Linux), it is opened a piece at a
// time, each piece relative to the folder that the one before it opened.
//
// Threading: one object belongs to one thread at a time.
class DirReader {
 public:
  // With `follow_links` false a symbolic link in the last component is not opened (error()
  // then says kLoop); Windows opens the directory either way.
  explicit DirReader(const std::string& dir, bool follow_links = true);
  ~DirReader();
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  // Whether the directory could be opened.
  bool is_open() const;
  // Why the directory could not be opened or read_all failed; kNone otherwise.
  FileError error() const;
  // Reads every entry but "." and ".." in listing order into `entries` (cleared first). False
  // when the directory is not open or a read fails part-way; `entries` is then empty.
  bool read_all(std::vector<DirEntry>& entries);
  // The status of the entry `name`, following a symbolic link when `follow_links`.
  std::optional<FileStatus> status(const std::string& name, bool follow_links,
                                   FileError* error = nullptr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The devices of the kernel pseudo file systems (proc, sysfs, devtmpfs, devpts, cgroup, tracefs,
// debugfs, securityfs, pstore, bpf, mqueue, configfs, fusectl, binfmt_misc) named in a mount
// table in the form of /proc/self/mountinfo. Lines of another form are passed over. Pure: works
// on the text alone.
std::vector<std::uint64_t> pseudo_fs_devices(std::string_view mountinfo);

// The mount points of the file systems that are not pseudo ones but are mounted inside one (the
// tmpfs at /dev/shm inside the devtmpfs at /dev), named in a mount table in the form of
// /proc/self/mountinfo, in table order: a walk that stays out of the pseudo file systems reaches
// them only as walks of their own. A mount point hidden by a later mount on it counts as the
// later one. Pure: works on the text alone (Linux only).
std::vector<std::string> mounts_inside_pseudo_fs(std::string_view mountinfo);
// The same from the mount table as it is now; none where the system has no such mounts.
std::vector<std::string> mounts_inside_pseudo_fs();

// Tells whether a directory is the root of a kernel pseudo file system, which a walk of the whole
// system stays out of: their files are not files on a disk, some block or never end when read,
// and /proc repeats the whole tree under every process's root.
//
// Threading: immutable after construction; any number of threads may ask at once.
class PseudoFsFilter {
 public:
  // Reads the mount table as it is now.
  PseudoFsFilter();
  explicit PseudoFsFilter(std::vector<std::uint64_t> devices) : devices_(std::move(devices)) {}

  // `dir` is a directory with the status `st`, found in a directory on `parent_device`.
  bool excludes(const std::string& dir, const FileStatus& st, std::uint64_t parent_device) const;

 private:
  std::vector<std::uint64_t> devices_;
};

}  // namespace ardyx::platform
