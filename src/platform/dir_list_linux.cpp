/*
 * Lists directories and looks up file status on Linux, and works out from the kernel's mount table
 * which directories belong to pseudo file systems such as proc. A DirReader opens its directory
 * once, and both the listing and the status lookups go through that open stream. The mount side
 * parses text in mountinfo format: one parser collects the device numbers of pseudo mounts, the
 * other finds ordinary mounts held directly by a pseudo one. PseudoFsFilter gathers its device
 * numbers when constructed and falls back to statfs for devices not among them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/any_length_linux.h"
#include "platform/dir_list.h"
#include "platform/stat_linux.h"

namespace ardyx::platform {
namespace {

EntryType type_from_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryType::kRegular;
    case DT_DIR:
      return EntryType::kDirectory;
    case DT_LNK:
      return EntryType::kSymlink;
    // Some file systems do not fill in d_type. This stays apart from kOther so that a caller knows
    // to ask status() for the real type.
    case DT_UNKNOWN:
      return EntryType::kUnknown;
    default:
      return EntryType::kOther;
  }
}

bool is_dot_or_dotdot(const char* name) {
  // Stops at the first mismatch, so it does not read past the terminator of a short name; ".git"
  // and "..a" are both false.
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

constexpr std::string_view kPseudoFsTypes[] = {
    "proc",       "sysfs",  "devtmpfs", "devpts", "cgroup",   "cgroup2", "tracefs",     "debugfs",
    "securityfs", "pstore", "bpf",      "mqueue", "configfs", "fusectl", "binfmt_misc",
};
// Their statfs magic numbers, for a mount made after the table was read; devtmpfs has none of
// its own (it reports tmpfs's) and is found through the table only.
constexpr unsigned long kPseudoFsMagic[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x74726163,  // tracefs
    0x64626720,  // debugfs
    0x73636673,  // securityfs
    0x6165676c,  // pstore
    0xcafe4a11,  // bpf
    0x19800202,  // mqueue
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x42494e4d,  // binfmt_misc
};

// The next space-separated field of `line` from `pos`; empty at the end.
std::string_view next_field(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ') ++pos;
  return line.substr(start, pos - start);
}

bool parse_unsigned(std::string_view text, unsigned& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number in range: "12a" fails because `end` stops at the 'a', and an
  // overflow fails through `ec`. `value` may already hold 12 by then, so use it only after true.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// `dir` is null when the open failed, with the reason in `error`. A failed read_all sets `error`
// too but leaves `dir` open, so is_open() tells only about the open.
struct DirReader::Impl {
  DIR* dir = nullptr;
  FileError error = FileError::kNone;
};

DirReader::DirReader(const std::string& dir, bool follow_links) : impl_(std::make_unique<Impl>()) {
  const int flags =
      O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = open_any_length(dir, flags);
  if (fd < 0) {
    impl_->error = walk_error(errno);
    // O_DIRECTORY answers "not a directory" for a link it may not follow.
    struct stat st;
    // A plain file also gives ENOTDIR, so a stat that does not follow links tells the two apart.
    // errno is tested first, since the stat may overwrite it.
    if (!follow_links && errno == ENOTDIR && stat_any_length(dir, st, false) == 0 &&
        S_ISLNK(st.st_mode)) {
      impl_->error = FileError::kLoop;
    }
    return;
  }
  // On success the stream owns `fd` and closedir releases both; on failure `fd` is still ours to
  // close.
  impl_->dir = ::fdopendir(fd);
  if (impl_->dir == nullptr) {
    impl_->error = walk_error(errno);
    ::close(fd);
  }
}

DirReader::~DirReader() {
  if (impl_->dir != nullptr) ::closedir(impl_->dir);
}

bool DirReader::is_open() const { return impl_->dir != nullptr; }

FileError DirReader::error() const { return impl_->error; }

bool DirReader::read_all(std::vector<DirEntry>& entries) {
  entries.clear();
  if (impl_->dir == nullptr) return false;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells which. It is
    // cleared on each pass because push_back may have changed it in between.
    errno = 0;
    const dirent* entry = ::readdir(impl_->dir);
    if (entry == nullptr) break;
    if (is_dot_or_dotdot(entry->d_name)) continue;
    entries.push_back({entry->d_name, type_from_dirent(entry->d_type)});
  }
  if (errno != 0) {
    impl_->error = walk_error(errno);
    // A partial listing is not handed out: on false the vector is empty.
    entries.clear();
    return false;
  }
  return true;
}

std::optional<FileStatus> DirReader::status(const std::string& name, bool follow_links,
                                            FileError* error) const {
  if (impl_->dir == nullptr) {
    if (error) *error = FileError::kNotFound;
    return std::nullopt;
  }
  struct stat st;
  // Resolved against the open descriptor, so a relative `name` is looked up in the directory that
  // was listed even if its path has since been renamed or replaced.
  if (::fstatat(::dirfd(impl_->dir), name.c_str(), &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) !=
      0) {
    if (error) *error = walk_error(errno);
    return std::nullopt;
  }
  if (error) *error = FileError::kNone;
  return status_from(st);
}

std::vector<std::uint64_t> pseudo_fs_devices(std::string_view mountinfo) {
  std::vector<std::uint64_t> devices;
  while (!mountinfo.empty()) {
    const std::size_t eol = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, eol);
    // The line is cut off before it is parsed, so each `continue` below still moves on and the
    // loop ends. A last line without a newline takes the whole rest.
    mountinfo.remove_prefix(eol == std::string_view::npos ? mountinfo.size() : eol + 1);
    // "id parent major:minor root mount-point options [optional...] - type source options"
    std::size_t pos = 0;
    unsigned id = 0;
    unsigned parent = 0;
    if (!parse_unsigned(next_field(line, pos), id)) continue;
    if (!parse_unsigned(next_field(line, pos), parent)) continue;
    const std::string_view dev = next_field(line, pos);
    const std::size_t colon = dev.find(':');
    unsigned major = 0;
    unsigned minor = 0;
    if (colon == std::string_view::npos || !parse_unsigned(dev.substr(0, colon), major) ||
        !parse_unsigned(dev.substr(colon + 1), minor)) {
      continue;
    }
    // The number of optional fields varies, so the type is found by the separator. For "25 30 0:23
    // / /sys rw shared:7 - sysfs sysfs rw" the device is 0:23 and the type "sysfs", which adds
    // makedev(0, 23). Spaces in a mount point are escaped, so a path cannot imitate the separator.
    const std::size_t dash = line.find(" - ", pos);
    if (dash == std::string_view::npos) continue;
    std::size_t type_pos = dash + 3;
    const std::string_view type = next_field(line, type_pos);
    if (std::find(std::begin(kPseudoFsTypes), std::end(kPseudoFsTypes), type) !=
        std::end(kPseudoFsTypes)) {
      devices.push_back(static_cast<std::uint64_t>(makedev(major, minor)));
    }
  }
  return devices;
}

namespace {

// A mount point as the table spells it: space, tab, newline and backslash as octal escapes.
std::string unescape_mount_point(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The first digit stops at 3 so that the value fits a byte (\377 is 255). "\040" gives 4 * 8 =
    // 32, a space; a backslash without three such digits is copied as it stands.
    if (field[i] == '\\' && field.size() - i >= 4 && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Whether `dir` lies inside `mount` (a proper descendant, by whole components).
bool inside(std::string_view dir, std::string_view mount) {
  // `mount` must not be empty, because back() is called on it. "/process" is not inside "/proc":
  // the prefix matches, but the next character is 'e', not '/'.
  if (dir.size() <= mount.size() || dir.substr(0, mount.size()) != mount) return false;
  return mount.back() == '/' || dir[mount.size()] == '/';
}

std::string read_mount_table() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  // Streamed to the end, since files in proc report no useful size. If the table cannot be opened
  // the text is empty, and no mounts are found.
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Returns the mounts a walk would miss if it stayed out of pseudo file systems. With sysfs on
// "/sys" and ext4 on "/sys/data" and "/sys/data/more", only "/sys/data" is returned: the holder of
// "/sys/data/more" is "/sys/data", which is not pseudo.
std::vector<std::string> mounts_inside_pseudo_fs(std::string_view mountinfo) {
  struct Mount {
    std::string point;
    bool pseudo = false;
  };
  std::vector<Mount> mounts;
  while (!mountinfo.empty()) {
    const std::size_t eol = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, eol);
    mountinfo.remove_prefix(eol == std::string_view::npos ? mountinfo.size() : eol + 1);
    // "id parent major:minor root mount-point options [optional...] - type source options"
    std::size_t pos = 0;
    unsigned number = 0;
    if (!parse_unsigned(next_field(line, pos), number)) continue;
    if (!parse_unsigned(next_field(line, pos), number)) continue;
    next_field(line, pos);  // the device
    next_field(line, pos);  // the root inside the file system
    const std::string_view point = next_field(line, pos);
    const std::size_t dash = line.find(" - ", pos);
    if (point.empty() || point[0] != '/' || dash == std::string_view::npos) continue;
    std::size_t type_pos = dash + 3;
    const std::string_view type = next_field(line, type_pos);
    Mount mount{unescape_mount_point(point),
                std::find(std::begin(kPseudoFsTypes), std::end(kPseudoFsTypes), type) !=
                    std::end(kPseudoFsTypes)};
    // A later mount on the same point hides the earlier one.
    std::erase_if(mounts, [&](const Mount& m) { return m.point == mount.point; });
    mounts.push_back(std::move(mount));
  }
  std::vector<std::string> found;
  for (const Mount& mount : mounts) {
    if (mount.pseudo) continue;
    // The innermost mount that holds this one decides how a walk from the root meets it.
    const Mount* holder = nullptr;
    for (const Mount& other : mounts) {
      if (inside(mount.point, other.point) &&
          (holder == nullptr || other.point.size() > holder->point.size())) {
        holder = &other;
      }
    }
    if (holder != nullptr && holder->pseudo) found.push_back(mount.point);
  }
  return found;
}

std::vector<std::string> mounts_inside_pseudo_fs() {
  return mounts_inside_pseudo_fs(read_mount_table());
}

PseudoFsFilter::PseudoFsFilter() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  devices_ = pseudo_fs_devices(text.str());
}

bool PseudoFsFilter::excludes(const std::string& dir, const FileStatus& st,
                              std::uint64_t parent_device) const {
  // Only a directory on another device than its parent can be a mount point.
  if (st.device == parent_device) return false;
  // The devices come from makedev, so st.device must use the same encoding. The list is not
  // refreshed; statfs below covers later mounts.
  if (std::find(devices_.begin(), devices_.end(), st.device) != devices_.end()) return true;
  struct statfs fs;
  // A directory that cannot be queried is not excluded.
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  // Compared as unsigned: 0xcafe4a11 would be negative in a signed 32-bit f_type.
  const auto type = static_cast<unsigned long>(fs.f_type);
  return std::find(std::begin(kPseudoFsMagic), std::end(kPseudoFsMagic), type) !=
         std::end(kPseudoFsMagic);
}

}  // namespace ardyx::platform
