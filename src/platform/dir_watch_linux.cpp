#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "platform/dir_list.h"
#include "platform/dir_watch.h"
#include "platform/paths.h"

namespace ardyx::platform {
namespace {

// Files finished or moved in, folders made or moved in or out, and the watched folder's own
// end. Never a symbolic link, never anything but a folder.
constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                IN_EXCL_UNLINK;

bool below(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         (path[dir.size()] == '/' || dir == "/");
}

}  // namespace

struct DirWatch::Impl {
  int fd = -1;
  int wake_fd = -1;
  std::function<bool(const std::string&)> skip;
  std::unordered_map<int, std::string> paths;  // watch -> folder
  std::unordered_map<std::string, int> wds;    // folder -> watch
  std::vector<std::string> roots;
  std::vector<WatchEvent> pending;  // found while adding watches, handed out by the next wait

  bool skipped(const std::string& path) const { return skip && skip(path); }

  bool is_root(const std::string& path) const {
    return std::find(roots.begin(), roots.end(), path) != roots.end();
  }

  // Watches `top` and every folder below it, listing each right after its watch exists; with
  // `report_files` the regular files found are reported. A root (`is_root`) may be a symbolic
  // link to the folder (a Downloads folder kept on another disk); below it no link is followed.
  // Returns the failure of `top` itself.
  Error watch_tree(const std::string& top, bool report_files, bool is_root = false) {
    Error top_error;
    std::vector<std::string> stack{top};
    std::vector<DirEntry> entries;
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      if (skipped(dir)) continue;
      const bool follow = is_root && dir == top;
      const int wd = ::inotify_add_watch(fd, dir.c_str(), follow ? kMask & ~IN_DONT_FOLLOW : kMask);
      if (wd < 0) {
        const int err = errno;
        Error e = Error::from_errno(err, dir);
        if (dir == top) {
          top_error = e;
        } else if (err != ENOENT && err != ENOTDIR && err != EACCES && err != EPERM) {
          // A folder that went again in the meantime is no loss, nor is one closed to this user
          // (another user's folder in /tmp), where this user's programs cannot write either;
          // anything else leaves a folder unwatched, and at the watch limit (ENOSPC) every one
          // after it.
          pending.push_back({WatchEvent::Kind::kFailed, dir, e});
        }
        continue;
      }
      // The same watch for a folder seen under another name (moved within the tree).
      if (auto old = paths.find(wd); old != paths.end() && old->second != dir) {
        wds.erase(old->second);
      }
      paths[wd] = dir;
      wds[dir] = wd;
      DirReader reader(dir, follow);
      if (!reader.is_open() || !reader.read_all(entries)) continue;
      for (const DirEntry& entry : entries) {
        const std::string path = join(dir, entry.name);
        EntryType type = entry.type;
        if (type == EntryType::kUnknown) {
          auto st = reader.status(entry.name, false);
          if (!st) continue;
          type = st->type;
        }
        if (type == EntryType::kDirectory) {
          stack.push_back(path);
        } else if (type == EntryType::kRegular && report_files && !skipped(path)) {
          pending.push_back({WatchEvent::Kind::kFile, path, {}});
        }
      }
    }
    return top_error;
  }

  // Drops the watches of `dir` and of every folder below it.
  void unwatch_tree(const std::string& dir) {
    for (auto it = wds.begin(); it != wds.end();) {
      if (it->first == dir || below(it->first, dir)) {
        ::inotify_rm_watch(fd, it->second);
        paths.erase(it->second);
        it = wds.erase(it);
      } else {
        ++it;
      }
    }
  }

  void lose_root(const std::string& root) {
    unwatch_tree(root);
    roots.erase(std::remove(roots.begin(), roots.end(), root), roots.end());
    pending.push_back({WatchEvent::Kind::kLost, root, {}});
  }

  void handle(const inotify_event& ev) {
    if (ev.wd < 0 || (ev.mask & IN_Q_OVERFLOW)) {
      // Events were dropped: every folder is listed again, new ones watched, and every file in
      // them reported, since any of them may have been finished meanwhile.
      const std::vector<std::string> all = roots;
      for (const std::string& root : all) {
        if (Error e = watch_tree(root, true, true); !e.ok()) lose_root(root);
      }
      pending.push_back({WatchEvent::Kind::kRescanned, {}, {}});
      return;
    }
    auto found = paths.find(ev.wd);
    if (found == paths.end()) return;
    const std::string dir = found->second;
    if (ev.mask & IN_IGNORED) {
      paths.erase(found);
      if (auto w = wds.find(dir); w != wds.end() && w->second == ev.wd) wds.erase(w);
      if (is_root(dir)) lose_root(dir);
      return;
    }
    if (ev.mask & IN_MOVE_SELF) {
      // A root moved away is no longer the folder the user chose; a folder below one is dropped
      // by its parent's IN_MOVED_FROM.
      if (is_root(dir)) lose_root(dir);
      return;
    }
    if (ev.len == 0) return;
    const std::string path = join(dir, ev.name);
    if (ev.mask & IN_ISDIR) {
      if (ev.mask & IN_MOVED_FROM) {
        unwatch_tree(path);
      } else if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        watch_tree(path, true);
      }
      return;
    }
    if ((ev.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && !skipped(path)) {
      pending.push_back({WatchEvent::Kind::kFile, path, {}});
    }
  }
};

DirWatch::DirWatch(std::function<bool(const std::string&)> skip) : impl_(std::make_unique<Impl>()) {
  impl_->skip = std::move(skip);
  impl_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  impl_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

DirWatch::~DirWatch() {
  if (impl_->fd >= 0) ::close(impl_->fd);
  if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
}

bool DirWatch::ok() const { return impl_->fd >= 0 && impl_->wake_fd >= 0; }

Error DirWatch::add(const std::string& root) {
  if (impl_->fd < 0) return Error::from_errno(EBADF, root);
  Error e = impl_->watch_tree(root, false, true);
  if (e.ok() && !impl_->is_root(root)) impl_->roots.push_back(root);
  return e;
}

std::vector<std::string> DirWatch::roots() const { return impl_->roots; }

bool DirWatch::wait(std::vector<WatchEvent>& out, std::chrono::milliseconds timeout) {
  Impl& im = *impl_;
  if (!ok()) return false;
  if (!im.pending.empty()) timeout = std::chrono::milliseconds(0);
  pollfd fds[2] = {{im.fd, POLLIN, 0}, {im.wake_fd, POLLIN, 0}};
  const int ms = static_cast<int>(std::min<long long>(timeout.count(), 1 << 30));
  const int n = ::poll(fds, 2, ms);
  if (n < 0 && errno != EINTR) return false;
  if (n > 0 && (fds[1].revents & POLLIN)) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(im.wake_fd, &count, sizeof count);
    return false;
  }
  if (n > 0 && (fds[0].revents & POLLIN)) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(im.fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        im.handle(*ev);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }
  for (WatchEvent& e : im.pending) out.push_back(std::move(e));
  im.pending.clear();
  return true;
}

void DirWatch::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t put = ::write(impl_->wake_fd, &one, sizeof one);
}

}  // namespace ardyx::platform
