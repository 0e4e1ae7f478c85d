#include "engine/walker.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "base/thread_annotations.h"
#include "engine/container.h"
#include "engine/eligibility.h"
#include "engine/posixpath.h"
#include "engine/settings.h"
#include "engine/winpath.h"
#include "platform/dir_list.h"
#include "platform/file_read.h"
#include "platform/paths.h"
#include "platform/per_thread.h"
#include "platform/thread.h"

namespace ardyx {

const char* WalkedFiles::_store(std::string_view text) {
  const std::size_t need = text.size() + 1;
  if (blocks_.empty() || kBlockSize - used_ < need) {
    // Left uninitialised: the pages that no text reaches are never brought in.
    blocks_.push_back(std::unique_ptr<char[]>(new char[std::max(kBlockSize, need)]));
    used_ = 0;
  }
  char* start = blocks_.back().get() + used_;
  std::memcpy(start, text.data(), text.size());
  start[text.size()] = '\0';
  used_ += need;
  return start;
}

static_assert(kMaxFileSizeBytes <= UINT32_MAX && kContainerMaxFileBytes <= UINT32_MAX,
              "a gathered file's size fits its record");

void WalkedFiles::push_back(std::string_view path, std::uint32_t size, bool via_link,
                            bool settled) {
  const char* stored = _store(path);
  // If this throws, the bytes are reused next time.
  files_.push_back({stored, size, File::flags(via_link, settled)});
}

std::string WalkedFiles::path(const File& file) const {
  const std::uint32_t dir = file.dir_and_flags >> File::kDirShift;
  std::string out(dir == 0 ? "" : dirs_[dir - 1]);
  if (!out.empty() && out.back() != platform::kPathSeparator) out += platform::kPathSeparator;
  out.append(file.name);
  return out;
}

std::uint32_t WalkedFiles::_add_dir(const char* dir) {
  if (dirs_.size() >= (UINT32_MAX >> File::kDirShift) - 1) throw std::bad_alloc();
  dirs_.push_back(dir);
  return static_cast<std::uint32_t>(dirs_.size());
}

void WalkedFiles::_adopt_storage(WalkedFiles&& other) {
  if (other.blocks_.empty()) return;
  const bool had_blocks = !blocks_.empty();
  const std::size_t current = blocks_.size() - (had_blocks ? 1 : 0);
  for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
  other.blocks_.clear();
  other.used_ = 0;
  if (had_blocks) {
    // The block that new texts go to stays the last one.
    std::swap(blocks_[current], blocks_.back());
  } else {
    used_ = kBlockSize;  // the adopted blocks are full as far as this list knows
  }
}

namespace {

using platform::EntryType;
using platform::FileError;

// What a file's name says of it in a folder of the walk (see eligibility.h).
NameRule rule_for(const WalkOptions& options, std::string_view name, bool in_autostart) {
  return name_rule(name, in_autostart, options.by_content);
}

// Whether a file with this rule and status is one to gather.
bool gathered(NameRule rule, const platform::FileStatus& st) {
  return rule != NameRule::kNone && st.type == EntryType::kRegular && st.size <= max_size_for(rule);
}

// Appends a directory entry's name to its directory's path: one separator between them, none
// when the directory's path already ends in one, so the caller's spelling stays in front.
void join_into(std::string& out, const std::string& dir, std::string_view name) {
  out.assign(dir);
  if (!out.empty() && out.back() != platform::kPathSeparator) out += platform::kPathSeparator;
  out.append(name);
}

// A walk thread's store of file records, in large blocks of address space taken from the system
// and given back whole when the walk ends. Once the records have been gathered into the result,
// the pages they used thus go back to the system, instead of staying with the allocator beside
// the memory that the scan takes next.
//
// Threading: one per walk thread.
class RecordStore {
 public:
  // Room for `count` records one after another; null for none. Throws std::bad_alloc.
  WalkedFiles::File* take(std::size_t count) {
    if (count == 0) return nullptr;
    if (capacity_ - used_ < count) {
      capacity_ = std::max(kBlockRecords, count);
      blocks_.emplace_back(capacity_ * sizeof(WalkedFiles::File));
      used_ = 0;
    }
    WalkedFiles::File* at = reinterpret_cast<WalkedFiles::File*>(blocks_.back().data()) + used_;
    used_ += count;
    return at;
  }

 private:
  static constexpr std::size_t kBlockRecords = 32768;
  std::vector<platform::ReadBuffer> blocks_;
  std::size_t capacity_ = 0;  // records in the last block
  std::size_t used_ = 0;      // of them taken
};

// Whether the exclusions leave `path` out; counted in `excluded` when they do.
bool left_out(const WalkOptions& options, std::string_view path,
              std::atomic<std::size_t>& excluded) {
  if (options.exclusions == nullptr || options.exclusions->empty()) return false;
  if (!options.exclusions->excludes(path)) return false;
  excluded.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// One directory of a recursive walk: what its handling found.
struct Node {
  // Given up once the directory has been handled: only the directories still to be handled
  // hold their paths, so a tree thousands of levels deep does not keep every level's.
  std::string path;
  bool is_root = false;  // the walk's own path: a link there is followed, and one that names
                         // nothing is no folder passed over
  std::uint64_t device = 0;
  WalkedFiles::File* files = nullptr;  // in listing order, in a walk thread's store
  std::size_t file_count = 0;
  const char* dir_text = nullptr;  // `path` in the walk's text storage, once it has a file
  std::vector<std::unique_ptr<Node>> children;  // the subdirectories to enter, in listing order
  bool handled = false;                         // the directory was taken by a worker
  bool cut = false;  // a stop ended its handling: nothing after it counts
};

// One recursive walk: a stack of directories handed out to the workers. Written by the workers
// under `mutex_`; the tree of nodes is read by the calling thread after every worker has ended.
class TreeWalk {
 public:
  TreeWalk(const WalkOptions& options, const platform::PseudoFsFilter* pseudo)
      : options_(options), pseudo_(pseudo) {}

  void run(Node& root, WalkedFiles& result) {
    {
      MutexLock lock(mutex_);  // uncontended: no helper runs yet
      stack_.push_back(&root);
    }
    const std::size_t threads = options_.observer ? 1 : std::max<std::size_t>(options_.threads, 1);
    std::vector<WalkedFiles> arenas(threads);
    records_.resize(threads);
    std::vector<platform::Thread> helpers;
    platform::Thread::prepare(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back([this, &arenas, i] { work(arenas[i], records_[i]); });
      } catch (const std::system_error&) {
        break;  // fewer threads share the same stack
      }
    }
    work(arenas[0], records_[0]);
    for (platform::Thread& t : helpers) t.join();
    for (WalkedFiles& arena : arenas) result._adopt_storage(std::move(arena));
    std::exception_ptr error;
    {
      MutexLock lock(mutex_);
      error = error_;
    }
    if (error) std::rethrow_exception(error);
  }

  std::size_t unreadable() const { return unreadable_.load(); }
  std::size_t excluded() const { return excluded_.load(); }

 private:
  bool stopped() const {
    return aborted_.load(std::memory_order_relaxed) ||
           (options_.stop != nullptr && options_.stop->load(std::memory_order_relaxed));
  }
  void observe(WalkStage stage, const std::string& dir, const std::string& entry) const {
    if (options_.observer) options_.observer(stage, dir, entry);
  }

  void work(WalkedFiles& arena, RecordStore& records) {
    for (;;) {
      Node* node = nullptr;
      {
        UniqueLock lock(mutex_);
        lock.wait(ready_, [this]() REQUIRES(mutex_) { return !stack_.empty() || active_ == 0; });
        if (stack_.empty()) return;
        node = stack_.back();
        stack_.pop_back();
        ++active_;
      }
      try {
        // After a stop the directories still on the stack are dropped unlisted.
        if (!stopped()) handle(*node, arena, records);
        std::string().swap(node->path);
      } catch (...) {
        MutexLock lock(mutex_);
        if (!error_) error_ = std::current_exception();
        aborted_.store(true);
        node->cut = true;
        node->children.clear();
      }
      bool finished = false;
      std::size_t pushed = 0;
      {
        MutexLock lock(mutex_);
        const std::size_t before = stack_.size();
        try {
          // Reverse listing order on a stack: they come off it in listing order, depth first.
          for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            stack_.push_back(it->get());
          }
        } catch (...) {
          // Out of memory: the walk ends as a stop would, and reports the failure.
          if (!error_) error_ = std::current_exception();
          aborted_.store(true);
        }
        pushed = stack_.size() - before;
        --active_;
        finished = stack_.empty() && active_ == 0;
      }
      // Threads wait only while the stack is empty. This one takes a directory it pushed
      // itself, and each further one wakes one waiting thread; only the walk's end wakes them
      // all. Waking all of them for every directory made them queue for the lock by the dozen.
      if (finished) {
        ready_.notify_all();
      } else {
        for (std::size_t i = 1; i < pushed; ++i) ready_.notify_one();
      }
    }
  }

  // Counts a file or folder that could not be looked at.
  void count_unreadable(FileError error) {
    if (platform::is_unreadable(error)) unreadable_.fetch_add(1);
  }

  void handle(Node& node, WalkedFiles& arena, RecordStore& records) {
    node.handled = true;
    // A subdirectory is opened without following a link swapped in since it was listed. Its
    // descriptor is this thread's only one for the walk, and is closed before the next.
    platform::DirReader reader(node.path, node.is_root);
    std::vector<platform::DirEntry> entries;
    // A directory that cannot be listed (denied, vanished, replaced) is passed over with its
    // subtree, and counted: what it holds was not looked at.
    if (!reader.read_all(entries)) {
      if (!(node.is_root && reader.error() == FileError::kNotFound))
        count_unreadable(reader.error());
      return;
    }
    static const std::string kNoEntry;
    observe(WalkStage::kReached, node.path, kNoEntry);
    if (stopped()) {
      node.cut = true;
      return;
    }
    if (options_.skip_system && options_.is_system_path && options_.is_system_path(node.path)) {
      return;
    }

    observe(WalkStage::kBeforeFileListing, node.path, kNoEntry);
    // Each entry's name rule, once, and room for every entry whose name could make it a file of
    // the scan, taken at once.
    const bool in_autostart = is_autostart_dir(node.path);
    std::vector<NameRule>& rules = platform::PerThread<std::vector<NameRule>>::get();
    rules.resize(entries.size());
    std::size_t room = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      rules[i] = entries[i].type == EntryType::kDirectory
                     ? NameRule::kNone
                     : rule_for(options_, entries[i].name, in_autostart);
      if (rules[i] != NameRule::kNone) ++room;
    }
    node.files = records.take(room);
    std::string file_path;  // an entry's path, for the exclusions
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const platform::DirEntry& entry = entries[i];
      observe(WalkStage::kBeforeEntry, node.path, entry.name);
      if (stopped()) {
        node.cut = true;
        node.children.clear();
        return;
      }
      EntryType type = entry.type;
      std::optional<platform::FileStatus> own;
      FileError error = FileError::kNone;
      if (type == EntryType::kUnknown) {
        // Some file systems do not give the type in the listing.
        own = reader.status(entry.name, false, &error);
        if (!own) {
          count_unreadable(error);
          continue;
        }
        type = own->type;
      }
      if (type == EntryType::kDirectory) {
        if (is_pruned_dir(node.path, entry.name)) continue;
        auto child = std::make_unique<Node>();
        join_into(child->path, node.path, entry.name);
        if (left_out(options_, child->path, excluded_)) continue;
        if (options_.skip_pseudo_fs) {
          if (!own) own = reader.status(entry.name, false, &error);
          if (!own) count_unreadable(error);
          if (!own || own->type != EntryType::kDirectory) continue;
          if (pseudo_ != nullptr && pseudo_->excludes(child->path, *own, node.device)) continue;
          child->device = own->device;
        }
        node.children.push_back(std::move(child));
        continue;
      }
      if (type != EntryType::kRegular && type != EntryType::kSymlink) continue;
      const NameRule rule = rules[i];
      if (rule == NameRule::kNone) continue;
      const bool via_link = type == EntryType::kSymlink;
      std::optional<platform::FileStatus> st = reader.status(entry.name, via_link, &error);
      if (!st) {
        // A link whose target is missing is no file; a file gone or closed to us is.
        const bool dangling =
            via_link && (error == FileError::kNotFound || error == FileError::kLoop);
        if (!dangling) count_unreadable(error);
        continue;
      }
      if (!gathered(rule, *st)) continue;
      if (node.file_count == room) continue;  // every file was counted in `room`
      if (options_.exclusions != nullptr && !options_.exclusions->empty()) {
        join_into(file_path, node.path, entry.name);
        if (left_out(options_, file_path, excluded_)) continue;
      }
      if (node.dir_text == nullptr) node.dir_text = arena._store(node.path);
      // The directory is numbered when the records are gathered in walk order.
      const bool settled = options_.settled && options_.settled(*st, entry.name);
      std::construct_at(
          node.files + node.file_count,
          WalkedFiles::File{arena._store(entry.name), static_cast<std::uint32_t>(st->size),
                            WalkedFiles::File::flags(via_link, settled)});
      ++node.file_count;
    }
  }

  const WalkOptions& options_;
  const platform::PseudoFsFilter* pseudo_;
  Mutex mutex_;
  std::condition_variable_any ready_;
  std::vector<Node*> stack_ GUARDED_BY(mutex_);
  std::size_t active_ GUARDED_BY(mutex_) = 0;  // workers handling a directory
  std::exception_ptr error_ GUARDED_BY(mutex_);
  std::atomic<bool> aborted_{false};
  std::atomic<std::size_t> unreadable_{0};
  std::atomic<std::size_t> excluded_{0};
  std::vector<RecordStore> records_;  // one per walk thread; the nodes' records live here
};

// The files of the tree in walk order. After a stop, only what comes before the first
// directory that the stop cut short or left unhandled, as a walk on one thread would give.
void gather(const Node& root, WalkedFiles& out) {
  std::vector<const Node*> pending{&root};
  std::size_t count = 0;
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    if (!node->handled) break;
    count += node->file_count;
    if (node->cut) break;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      pending.push_back(it->get());
    }
  }
  out._reserve(count);
  pending.assign(1, &root);
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    if (!node->handled) break;
    if (node->file_count > 0) {
      const std::uint32_t dir = out._add_dir(node->dir_text) << WalkedFiles::File::kDirShift;
      for (std::size_t i = 0; i < node->file_count; ++i) {
        WalkedFiles::File file = node->files[i];
        file.dir_and_flags |= dir;
        out._push_record(file);
      }
    }
    if (node->cut) break;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      pending.push_back(it->get());
    }
  }
}

}  // namespace

bool is_pruned_dir(std::string_view parent, std::string_view name) {
  for (std::string_view entry : PRUNED_DIR_NAMES) {
    const std::size_t split = entry.find('\\');
    if (split == std::string_view::npos) {
      if (name == entry) return true;
    } else if (name == entry.substr(split + 1) &&
               hostpath::last_component(parent) == entry.substr(0, split)) {
      return true;
    }
  }
  return false;
}

WalkResult walk_files(const std::string& path, const WalkOptions& options) {
  WalkResult result;
  FileError error = FileError::kNone;
  const std::optional<platform::FileStatus> top = file_status(path, true, &error);
  std::atomic<std::size_t> excluded{0};
  if (top && top->type == EntryType::kRegular) {
    // The verdict makes the system-path test, not the enumeration.
    const std::string_view name = hostpath::last_component(path);
    const NameRule rule = rule_for(
        options, name,
        is_desktop_entry(name) && is_autostart_dir(std::string_view(path).substr(
                                      0, path.size() - std::min(path.size(), name.size()))));
    if (gathered(rule, *top) && !left_out(options, path, excluded)) {
      result.files.push_back(path, static_cast<std::uint32_t>(top->size), true);
    }
    result.excluded = excluded.load();
    return result;
  }
  if (top && top->type == EntryType::kDirectory && left_out(options, path, excluded)) {
    result.excluded = excluded.load();
    return result;
  }

  if (!options.recursive) {
    platform::DirReader reader(path);
    std::vector<platform::DirEntry> entries;
    if (!reader.read_all(entries)) {
      // A folder that is there but cannot be listed is counted; a path that names nothing is not.
      if (reader.error() != FileError::kNotFound && platform::is_unreadable(reader.error()))
        ++result.unreadable;
      return result;
    }
    std::string entry_path;
    const bool in_autostart = is_autostart_dir(path);
    for (const platform::DirEntry& entry : entries) {
      if (entry.type == EntryType::kDirectory || entry.type == EntryType::kOther) continue;
      const NameRule rule = rule_for(options, entry.name, in_autostart);
      if (rule == NameRule::kNone) continue;
      const std::optional<platform::FileStatus> st = reader.status(entry.name, true, &error);
      if (!st) {
        // As in the recursive walk: a dangling link is no file, a file gone or closed to us is.
        const bool dangling = entry.type != EntryType::kRegular &&
                              (error == FileError::kNotFound || error == FileError::kLoop);
        if (!dangling && platform::is_unreadable(error)) ++result.unreadable;
        continue;
      }
      if (!gathered(rule, *st)) continue;
      join_into(entry_path, path, entry.name);
      if (left_out(options, entry_path, excluded)) continue;
      result.files.push_back(entry_path, static_cast<std::uint32_t>(st->size),
                             entry.type != EntryType::kRegular,
                             options.settled && options.settled(*st, entry.name));
    }
    result.excluded = excluded.load();
    return result;
  }

  std::optional<platform::PseudoFsFilter> pseudo;
  if (options.skip_pseudo_fs) pseudo.emplace();
  Node root;
  root.path = path;
  root.is_root = true;
  root.device = top ? top->device : 0;
  TreeWalk walk(options, pseudo ? &*pseudo : nullptr);
  walk.run(root, result.files);
  gather(root, result.files);
  result.unreadable = walk.unreadable();
  result.excluded = walk.excluded();
  return result;
}

}  // namespace ardyx
