/*
 * Counts the processors in the affinity mask, then lowers that count to the control groups'
 * CPU-time limit when it is tighter. The limit comes from two texts: mountinfo tells where the
 * hierarchies are mounted, and the cgroup text names the process's group in each. From that group
 * the code climbs to the mount point, reads the quota files at each level and keeps the smallest
 * quota / period. File access in the limit code goes through the reader passed in, and an absent
 * or malformed value counts as no limit, so the climb goes on.
 */
#include "platform/cpu.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/cpu_linux.h"

namespace ardyx::platform {
namespace {

// Pseudo-files report a size of 0, so they are read until their end; mountinfo, the longest of
// them, stays well within the bound on any real system.
std::optional<std::string> read_small_file(const std::string& path) {
  constexpr std::size_t kMaxBytes = 4 << 20;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A file past the 4 MiB bound gives no value rather than a cut-off text, which could be parsed
    // as if it were whole.
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxBytes) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Empty parts are kept and the result has at least one part, even for empty text, so front() on it
// is valid. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Compares whole tokens, so "cpu" is found in "cpu,cpuacct" but not in "cpuset".
bool has_token(std::string_view list, std::string_view token) {
  for (std::string_view t : split(list, ',')) {
    if (t == token) return true;
  }
  return false;
}

// mountinfo writes a space, a tab, a newline and a backslash in a path as \040, \011, \012, \134.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // i + 3 is the index of the last octal digit, so a backslash with fewer than three characters
    // after it is copied as it stands. "\040" gives value 32, a space.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view octal = field.substr(i + 1, 3);
      int value = 0;
      const auto [end, ec] = std::from_chars(octal.data(), octal.data() + octal.size(), value, 8);
      if (ec == std::errc() && end == octal.data() + octal.size()) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// The kernel ends these values with a newline, which is dropped first; anything else left after
// the number makes the text invalid.
std::optional<std::int64_t> parse_int(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One hierarchy's mount: where it is mounted and which of its groups is the mount's root.
struct Mount {
  std::string root;
  std::string point;
};

// The limit in processors that one group's files set, if any.
std::optional<double> limit_v2(const std::string& dir, const ReadSmallFile& read) {
  const std::optional<std::string> text = read(dir + "/cpu.max");
  if (!text) return std::nullopt;
  const std::vector<std::string_view> fields = split(split(*text, '\n').front(), ' ');
  // "150000 100000" gives 1.5 processors; "max 100000" sets no limit.
  if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
  const std::optional<std::int64_t> quota = parse_int(fields[0]);
  const std::optional<std::int64_t> period = parse_int(fields[1]);
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> limit_v1(const std::string& dir, const ReadSmallFile& read) {
  const std::optional<std::string> quota_text = read(dir + "/cpu.cfs_quota_us");
  const std::optional<std::string> period_text = read(dir + "/cpu.cfs_period_us");
  if (!quota_text || !period_text) return std::nullopt;
  const std::optional<std::int64_t> quota = parse_int(*quota_text);
  const std::optional<std::int64_t> period = parse_int(*period_text);
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;  // -1: no limit
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

// The tightest limit of the group at `path` (as /proc/self/cgroup names it) and of those above
// it, within the mount.
template <typename Limit>
std::optional<double> tightest(const Mount& mount, std::string_view path, const Limit& limit) {
  // A group outside the mount's root is not reachable through it (another namespace's view).
  std::string_view below = path;
  if (mount.root != "/") {
    if (below.substr(0, mount.root.size()) != mount.root) return std::nullopt;
    below.remove_prefix(mount.root.size());
    // The prefix must end at a path boundary: with root "/a", the group "/a/b" is inside the mount
    // but "/ab" is not.
    if (!below.empty() && below.front() != '/') return std::nullopt;
  }
  std::string group(below);
  while (!group.empty() && group.back() == '/') group.pop_back();
  // With root "/a" and path "/a/b/c", the groups tried are "/b/c", "/b" and the empty one. Parents
  // count because a group cannot use more time than any group above it allows.
  std::optional<double> best;
  for (;;) {
    if (const std::optional<double> here = limit(mount.point + group)) {
      if (!best || *here < *best) best = here;
    }
    // The empty group is the mount point itself; it has been looked at by now, so the climb ends
    // here.
    if (group.empty()) return best;
    const std::size_t slash = group.rfind('/');
    group.resize(slash == std::string::npos ? 0 : slash);
  }
}

}  // namespace

std::optional<double> cgroup_cpu_limit(std::string_view mountinfo, std::string_view cgroup,
                                       const ReadSmallFile& read) {
  std::optional<Mount> v2;
  std::optional<Mount> v1_cpu;
  for (std::string_view line : split(mountinfo, '\n')) {
    // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS
    const std::vector<std::string_view> fields = split(line, ' ');
    std::size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // The number of optional fields varies, so the type is found from the "-". At least five
    // fields before it make the root (3) and the mount point (4) present; shorter lines, such as
    // the empty one after the last newline, are skipped.
    if (dash < 5 || dash + 1 >= fields.size()) continue;
    const std::string_view type = fields[dash + 1];
    Mount mount{unescape(fields[3]), unescape(fields[4])};
    // The first matching mount of each kind is kept and later ones are ignored.
    if (type == "cgroup2" && !v2) {
      v2 = std::move(mount);
    } else if (type == "cgroup" && !v1_cpu && dash + 3 < fields.size() &&
               has_token(fields[dash + 3], "cpu")) {
      v1_cpu = std::move(mount);
    }
  }
  std::optional<double> best;
  // Both hierarchies may be mounted at once, so the smaller of their limits wins.
  const auto keep = [&best](std::optional<double> limit) {
    if (limit && (!best || *limit < *best)) best = limit;
  };
  for (std::string_view line : split(cgroup, '\n')) {
    // HIERARCHY:CONTROLLERS:PATH; the path may itself hold colons.
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view hierarchy = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // The v2 hierarchy's line has number 0 and no controllers, as in "0::/user.slice"; v1 lines
    // name theirs.
    if (hierarchy == "0" && controllers.empty() && v2) {
      keep(tightest(*v2, path, [&](const std::string& dir) { return limit_v2(dir, read); }));
    } else if (v1_cpu && has_token(controllers, "cpu")) {
      keep(tightest(*v1_cpu, path, [&](const std::string& dir) { return limit_v1(dir, read); }));
    }
  }
  return best;
}

std::optional<unsigned> usable_processors() {
  std::optional<unsigned> count;
  // The mask is sized for the machine's possible processors, which may be more than a fixed
  // cpu_set_t holds.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20) && !count; cpus *= 2) {
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus),
                                                               [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    CPU_ZERO_S(bytes, set.get());
    if (::sched_getaffinity(0, bytes, set.get()) == 0) {
      const int n = CPU_COUNT_S(bytes, set.get());
      if (n > 0) count = static_cast<unsigned>(n);
    } else if (errno != EINVAL) {
      // EINVAL means that the mask is smaller than the kernel's, so the next round doubles it;
      // another error would not change with the size.
      break;
    }
  }
  // Without a readable mask, the number of online processors is the starting count.
  if (!count) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) count = static_cast<unsigned>(online);
  }
  const std::optional<std::string> mountinfo = read_small_file("/proc/self/mountinfo");
  const std::optional<std::string> cgroup = read_small_file("/proc/self/cgroup");
  if (mountinfo && cgroup) {
    if (const std::optional<double> limit =
            cgroup_cpu_limit(*mountinfo, *cgroup, read_small_file)) {
      // A limit of 1.5 gives 2 and 0.25 gives 1. The small subtraction keeps a rounding error just
      // above a whole number from adding a processor.
      const auto allowed = static_cast<unsigned>(std::max(1.0, std::ceil(*limit - 1e-9)));
      // The limit can only lower the count: a quota of 8 processors leaves a process pinned to 2
      // at 2.
      if (!count || allowed < *count) count = allowed;
    }
  }
  return count;
}

}  // namespace ardyx::platform
