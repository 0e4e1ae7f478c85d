// Folder watching on Windows: one overlapped, recursive ReadDirectoryChangesW per root, all
// waited on together with the wake event. A file named in a change is kept until it is ready:
// it can be opened while nobody else may write to it, and its size is the same as at the look
// before.
#include "platform/win32_text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

#include "platform/dir_list.h"
#include "platform/dir_watch.h"
#include "platform/paths.h"

namespace ardyx::platform {
namespace {

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr DWORD kBufferBytes = 64 * 1024;  // the most a network share takes
// How often files that are not ready yet are looked at again.
constexpr std::chrono::milliseconds kSettle{100};

struct Root {
  std::string path;
  win32::Handle dir;
  win32::Handle event;
  OVERLAPPED overlapped{};
  std::vector<DWORD> buffer = std::vector<DWORD>(kBufferBytes / sizeof(DWORD));
  bool armed = false;

  bool arm() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.get();
    ::ResetEvent(event.get());
    armed = ::ReadDirectoryChangesW(dir.get(), buffer.data(), kBufferBytes, TRUE, kFilter, nullptr,
                                    &overlapped, nullptr) != FALSE;
    return armed;
  }

  ~Root() {
    if (armed && dir) {
      ::CancelIoEx(dir.get(), &overlapped);
      DWORD bytes = 0;
      ::GetOverlappedResult(dir.get(), &overlapped, &bytes, TRUE);
    }
  }
};

struct Waiting {
  std::optional<std::uint64_t> size;  // at the last look
  std::chrono::steady_clock::time_point looked{};
};

}  // namespace

struct DirWatch::Impl {
  std::function<bool(const std::string&)> skip;
  win32::Handle wake_event;
  std::vector<std::unique_ptr<Root>> roots;
  std::map<std::string, Waiting> waiting;  // files named in changes, not ready yet
  std::vector<WatchEvent> pending;

  bool skipped(const std::string& path) const { return skip && skip(path); }

  // Every regular file in `top` and below it waits for its turn (a folder moved in, or a root
  // whose changes were lost).
  void list_tree(const std::string& top) {
    std::vector<std::string> stack{top};
    std::vector<DirEntry> entries;
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      if (skipped(dir)) continue;
      DirReader reader(dir, false);
      if (!reader.is_open() || !reader.read_all(entries)) continue;
      for (const DirEntry& entry : entries) {
        const std::string path = join(dir, entry.name);
        if (entry.type == EntryType::kDirectory) {
          stack.push_back(path);
        } else if (entry.type == EntryType::kRegular && !skipped(path)) {
          waiting.try_emplace(path);
        }
      }
    }
  }

  void lose(std::size_t index) {
    pending.push_back({WatchEvent::Kind::kLost, roots[index]->path, {}});
    roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(index));
  }

  // A completed read of root `index`; false when the root is lost.
  bool take(Root& root) {
    root.armed = false;
    DWORD bytes = 0;
    if (!::GetOverlappedResult(root.dir.get(), &root.overlapped, &bytes, FALSE)) return false;
    if (bytes == 0) {
      // The system's buffer ran over and the changes are gone: the root is listed again.
      list_tree(root.path);
      pending.push_back({WatchEvent::Kind::kRescanned, root.path, {}});
    } else {
      const auto* base = reinterpret_cast<const unsigned char*>(root.buffer.data());
      for (DWORD at = 0;;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
        if (info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_MODIFIED ||
            info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
          const std::string name = win32::narrow(
              std::wstring_view(info->FileName, info->FileNameLength / sizeof(WCHAR)));
          const std::string path = join(root.path, name);
          if (!skipped(path)) {
            const DWORD attributes = ::GetFileAttributesW(win32::long_path(path).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES) {
              if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                // The recursive watch sees what is written into it from now on; what was in
                // a folder moved in is listed.
                if (info->Action != FILE_ACTION_MODIFIED) list_tree(path);
              } else if (!(attributes & FILE_ATTRIBUTE_DEVICE)) {
                waiting[path] = Waiting{};
              }
            }
          }
        }
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
    return root.arm();
  }

  // Hands on the files that are ready.
  void settle() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
      Waiting& w = it->second;
      if (w.size && now - w.looked < kSettle) {
        ++it;
        continue;
      }
      // Shared for reading only: refused while any other handle may write to the file.
      win32::Handle file(::CreateFileW(win32::long_path(it->first).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
          w.size.reset();
          w.looked = now;
          ++it;
        } else {
          it = waiting.erase(it);  // gone again, or not ours to read
        }
        continue;
      }
      LARGE_INTEGER size{};
      if (!::GetFileSizeEx(file.get(), &size)) {
        it = waiting.erase(it);
        continue;
      }
      const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
      if (w.size && *w.size == bytes) {
        pending.push_back({WatchEvent::Kind::kFile, it->first, {}});
        it = waiting.erase(it);
        continue;
      }
      w.size = bytes;
      w.looked = now;
      ++it;
    }
  }
};

DirWatch::DirWatch(std::function<bool(const std::string&)> skip) : impl_(std::make_unique<Impl>()) {
  impl_->skip = std::move(skip);
  impl_->wake_event = win32::Handle(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

DirWatch::~DirWatch() = default;

bool DirWatch::ok() const { return static_cast<bool>(impl_->wake_event); }

Error DirWatch::add(const std::string& root) {
  Impl& im = *impl_;
  for (const auto& r : im.roots) {
    if (r->path == root) return {};
  }
  // WaitForMultipleObjects takes 64 handles, the wake event among them.
  if (im.roots.size() + 1 >= MAXIMUM_WAIT_OBJECTS)
    return Error::from_win32(ERROR_TOO_MANY_OPEN_FILES, root);
  auto r = std::make_unique<Root>();
  r->path = root;
  r->dir = win32::Handle(::CreateFileW(win32::long_path(root).c_str(), FILE_LIST_DIRECTORY,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  if (!r->dir) return Error::from_win32(::GetLastError(), root);
  r->event = win32::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!r->event) return Error::from_win32(::GetLastError(), root);
  if (!r->arm()) return Error::from_win32(::GetLastError(), root);
  im.roots.push_back(std::move(r));
  return {};
}

std::vector<std::string> DirWatch::roots() const {
  std::vector<std::string> out;
  for (const auto& r : impl_->roots) out.push_back(r->path);
  return out;
}

bool DirWatch::wait(std::vector<WatchEvent>& out, std::chrono::milliseconds timeout) {
  Impl& im = *impl_;
  if (!ok()) return false;
  if (!im.pending.empty()) timeout = std::chrono::milliseconds(0);
  if (!im.waiting.empty()) timeout = std::min(timeout, kSettle);
  std::vector<HANDLE> handles{im.wake_event.get()};
  for (const auto& r : im.roots) handles.push_back(r->event.get());
  const DWORD ms = static_cast<DWORD>(std::min<long long>(timeout.count(), 0x7fffffff));
  const DWORD got =
      ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
  if (got == WAIT_OBJECT_0) return false;
  if (got == WAIT_FAILED) return false;
  // Every root whose read has completed, not only the first one signalled.
  for (std::size_t i = 0; i < im.roots.size();) {
    Root& r = *im.roots[i];
    if (::WaitForSingleObject(r.event.get(), 0) != WAIT_OBJECT_0) {
      ++i;
      continue;
    }
    if (!im.take(r)) {
      im.lose(i);
      continue;
    }
    ++i;
  }
  im.settle();
  for (WatchEvent& e : im.pending) out.push_back(std::move(e));
  im.pending.clear();
  return true;
}

void DirWatch::wake() { ::SetEvent(impl_->wake_event.get()); }

}  // namespace ardyx::platform
