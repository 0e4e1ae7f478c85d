#include "engine/scan_engine.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/posixpath.h"
#include "engine/settings.h"
#include "engine/system_dirs.h"
#include "engine/winpath.h"
#include "platform/dir_list.h"
#include "platform/file_read.h"
#include "platform/md5.h"
#include "platform/paths.h"

namespace ardyx {
namespace {

bool has_extension_in(std::string_view path, const auto& sorted_extensions) {
  auto ext = hostpath::extension(path);
  if (!ext) return false;
  std::string lowered = winpath::lower(*ext);
  return std::binary_search(sorted_extensions.begin(), sorted_extensions.end(),
                            std::string_view(lowered));
}

// A buffer that belongs to the calling thread, grown to at least `wanted` bytes without being
// filled. at_least() also brings in the first `used` bytes at once, so that the reads into them
// take no page faults; the rest costs no memory until it is written.
struct ThreadBuffer {
  platform::ReadBuffer bytes;
  std::size_t prepared = 0;  // bytes from the start brought in
  unsigned char* at_least(std::size_t wanted, std::size_t used) {
    if (bytes.capacity() < wanted) {
      bytes = platform::ReadBuffer(wanted);
      prepared = 0;
    }
    if (used > prepared) {
      bytes.prepare(prepared, used - prepared);
      prepared = used;
    }
    return bytes.data();
  }
};

// What one read of a file gave: its digest, and for a script its first bytes.
struct FileRead {
  std::optional<platform::Md5Digest> md5;
  bool head_complete = false;  // `head` holds the first bytes up to the read limit or the end
  std::string_view head;
  bool failed = false;  // a read failed
};

// Reads the opened file once, in pieces of `piece` bytes. Every piece enters the digest unless
// the stop was requested by the time it had been read; from then on no digest is given. With
// `keep_head`, the first kHeuristicReadLimit bytes are kept for the heuristic analysis, and are
// read in full even after a stop. The bytes go to `space` when given (both of its buffers
// brought in as far as the file reaches), otherwise to buffers of the thread's own.
FileRead read_once(platform::ScanReader& file, std::size_t piece, const ScanContext& context,
                   bool keep_head, const ScanEngine::ReadSpace* space = nullptr) {
  FileRead result;
  const std::uint64_t size = file.size();
  unsigned char* buffer = nullptr;
  unsigned char* head = nullptr;
  if (space != nullptr) {
    buffer = space->piece;
    head = keep_head ? space->head : nullptr;
  } else {
    thread_local ThreadBuffer buffer_store;
    thread_local ThreadBuffer head_store;
    buffer = buffer_store.at_least(piece, std::min<std::uint64_t>(piece, size));
    if (keep_head) {
      head = head_store.at_least(kHeuristicReadLimit,
                                 std::min<std::uint64_t>(kHeuristicReadLimit, size));
    }
  }
  std::size_t head_used = 0;
  platform::Md5 md5;
  bool hashing = true;
  for (;;) {
    // While the head is being filled, pieces are read straight into it.
    const bool into_head = keep_head && head_used < kHeuristicReadLimit;
    unsigned char* target = into_head ? head + head_used : buffer;
    const std::size_t want = into_head ? std::min(piece, kHeuristicReadLimit - head_used) : piece;
    const std::ptrdiff_t n = file.read_full(target, want);
    if (n < 0) {
      result.failed = true;
      hashing = false;
      break;
    }
    if (n == 0) break;
    if (into_head) head_used += static_cast<std::size_t>(n);
    if (hashing && context.stopped()) hashing = false;
    if (hashing && !md5.update(target, static_cast<std::size_t>(n))) hashing = false;
    if (static_cast<std::size_t>(n) < want) break;  // the end of the file
    if (!hashing && !(keep_head && head_used < kHeuristicReadLimit)) break;
  }
  if (keep_head && !result.failed) {
    result.head_complete = true;
    result.head = std::string_view(reinterpret_cast<const char*>(head), head_used);
  }
  if (hashing) result.md5 = md5.finish();
  return result;
}

}  // namespace

ScanEngine::ScanEngine(const VirusDB& db_arg, std::string cache_file, FileIndex::Clock index_clock)
    : db(db_arg),
      whitelist(cache_file),
      file_index(file_index_path_for(cache_file), kFileIndexMaxRecords, std::move(index_clock)) {}

ScanEngine::~ScanEngine() {
  if (_prepare.joinable()) _prepare.join();
}

ScanEngine::PendingFile::PendingFile() = default;
ScanEngine::PendingFile::PendingFile(PendingFile&&) noexcept = default;
ScanEngine::PendingFile& ScanEngine::PendingFile::operator=(PendingFile&&) noexcept = default;
ScanEngine::PendingFile::~PendingFile() = default;

ScanEngine::ScanEnd::~ScanEnd() {
  engine._last_unreadable.store(context.unreadable.load());
  engine._last_content_reads.store(context.content_reads.load());
  // Written after the scan has returned: a scan's end need not wait for the file and its flush.
  engine.file_index.save_in_background();
}

std::unordered_set<std::string> ScanEngine::_build_system_dirs_cache() const {
  const auto env = [](const char* name) { return platform::env(name); };
#if defined(_WIN32)
  return windows_system_dirs(env);
#else
  // This system's own directories, read by its own path rules.
  return linux_system_dirs(env);
#endif
}

const std::unordered_set<std::string>& ScanEngine::_get_system_dirs() const {
  std::call_once(_system_dirs_once, [this] { _system_dirs_cache = _build_system_dirs_cache(); });
  return _system_dirs_cache;
}

bool ScanEngine::_is_system_path(std::string_view filepath) const {
#if defined(_WIN32)
  return is_under_system_dir(filepath, _get_system_dirs());
#else
  // Only '/' separates here: a name such as "..\..\usr\x.sh" is one component of its
  // folder, not a way up to /usr.
  return is_under_linux_system_dir(filepath, _get_system_dirs());
#endif
}

bool ScanEngine::_should_scan_file(const std::string& filepath) const {
  std::optional<platform::FileStatus> st = platform::file_status(filepath, true);
  if (!st || st->size > kMaxFileSizeBytes) return false;
  return has_extension_in(filepath, SCAN_EXTENSIONS);
}

bool ScanEngine::_is_script_file(std::string_view filepath) const {
  return has_extension_in(filepath, SCRIPT_EXTENSIONS);
}

std::optional<std::string> ScanEngine::calc_md5(const std::string& filepath) const {
  ScanContext context(stop_requested, gpu_accel.load());
  return calc_md5(filepath, context);
}

std::optional<std::string> ScanEngine::calc_md5(const std::string& filepath,
                                                const ScanContext& context) const {
  if (!has_extension_in(filepath, SCAN_EXTENSIONS)) return std::nullopt;
  platform::ScanReader file(filepath, true);
  if (!file.is_open() || file.size() > kMaxFileSizeBytes) return std::nullopt;
  const std::size_t piece = context.accel ? GPU_BUFFER_SIZE : NORMAL_BUFFER_SIZE;
  const std::optional<platform::Md5Digest> digest = read_once(file, piece, context, false).md5;
  if (!digest) return std::nullopt;
  return digest_to_hex(*digest);
}

std::optional<Finding> ScanEngine::heuristic_scan(const std::string& filepath) const {
  if (!_is_script_file(filepath)) return std::nullopt;
  if (_is_system_path(filepath)) return std::nullopt;
  try {
    platform::ScanReader file(filepath, true);
    if (!file.is_open() || file.size() > kHeuristicMaxSizeBytes) return std::nullopt;
    thread_local ThreadBuffer buffer_store;
    unsigned char* const buffer = buffer_store.at_least(
        kHeuristicReadLimit, std::min<std::uint64_t>(kHeuristicReadLimit, file.size()));
    const std::ptrdiff_t n = file.read_full(buffer, kHeuristicReadLimit);
    if (n < 0) return std::nullopt;
    return analyze_script_bytes(
        std::string_view(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n)));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ThreatInfo> ScanEngine::scan_file(const std::string& filepath) {
  ScanContext context(stop_requested, gpu_accel.load());
  return scan_file(filepath, context);
}

std::optional<ThreatInfo> ScanEngine::scan_file(const std::string& filepath, ScanContext& context) {
  return _verdict(filepath, true, context);
}

std::optional<ThreatInfo> ScanEngine::_verdict(const std::string& filepath, bool follow_links,
                                               ScanContext& context) {
  try {
    PendingFile pending;
    std::optional<ThreatInfo> verdict;
    if (_begin_verdict(filepath, follow_links, context, pending, verdict)) return verdict;
    return _read_verdict(filepath, pending, context);
  } catch (...) {
    // Only an allocation failure can get here; the verdict then finds nothing.
    return std::nullopt;
  }
}

std::optional<ThreatInfo> ScanEngine::_read_verdict(const std::string& filepath,
                                                    PendingFile& pending, ScanContext& context,
                                                    const ReadSpace* space) {
  // A script's first bytes come from the same read as the digest.
  const std::size_t piece = context.accel ? GPU_BUFFER_SIZE : NORMAL_BUFFER_SIZE;
  const FileRead read = read_once(*pending.file, piece, context, pending.script, space);
  if (read.failed) context.unreadable.fetch_add(1);
  std::optional<std::string_view> head;
  if (pending.script && read.head_complete) head = read.head;
  return _end_verdict(filepath, pending, read.md5, head);
}

bool ScanEngine::_begin_verdict(const std::string& filepath, bool follow_links,
                                ScanContext& context, PendingFile& pending,
                                std::optional<ThreatInfo>& verdict) {
  verdict.reset();
  if (_is_system_path(filepath)) return true;
  // The name is looked at before the file system is asked.
  if (!has_extension_in(filepath, SCAN_EXTENSIONS)) return true;
  // Opened without waiting, and judged only when what was opened is a regular file: a FIFO
  // or device put in the file's place can neither hang the scan nor be read.
  auto file = std::make_unique<platform::ScanReader>(filepath, follow_links);
  if (!file->is_open()) {
    if (platform::is_unreadable(file->error())) context.unreadable.fetch_add(1);
    return true;
  }
  if (file->size() > kMaxFileSizeBytes) return true;
  const bool script = _is_script_file(filepath) && file->size() <= kHeuristicMaxSizeBytes;

  // A file whose identity is unchanged since its digest was recorded has that content: the
  // digest is judged as a computed one would be, and the file is read only when its verdict
  // needs its bytes (a script that no clean record covers).
  bool indexed = false;
  if (const std::optional<platform::Md5Digest> known = file_index.lookup(file->identity())) {
    indexed = true;
    const std::string md5 = digest_to_hex(*known);
    auto [hit, source] = db.check_md5(md5);
    if (hit) {
      verdict = ThreatInfo{filepath, md5,   "恶意软件." + source,
                           10,       "md5", platform::id_of(file->identity())};
      return true;
    }
    if (!script || whitelist.is_safe(md5)) return true;
  }
  context.content_reads.fetch_add(1, std::memory_order_relaxed);
  pending.file = std::move(file);
  pending.script = script;
  pending.indexed = indexed;
  return false;
}

bool ScanEngine::_settled_clean(const platform::FileStatus& status, std::string_view name) const {
  const std::optional<platform::FileIdentity> id = platform::identity_of(status);
  if (!id || id->size > kMaxFileSizeBytes) return false;
  const std::optional<platform::Md5Digest> known = file_index.lookup(*id);
  if (!known) return false;
  try {
    const std::string md5 = digest_to_hex(*known);
    if (db.check_md5(md5).first) return false;
    const bool script = _is_script_file(name) && id->size <= kHeuristicMaxSizeBytes;
    return !script || whitelist.is_safe(md5);
  } catch (...) {
    return false;  // no memory for the text: the verdict asks again
  }
}

std::optional<ThreatInfo> ScanEngine::_end_verdict(const std::string& filepath,
                                                   PendingFile& pending,
                                                   const std::optional<platform::Md5Digest>& digest,
                                                   std::optional<std::string_view> head) {
  // Recorded right after the read, under the identity taken before it: a write during the read
  // moved the times, so the record then misses next time rather than stand for new content.
  // A file read again only for its heuristics (its record stands) is not recorded twice.
  if (digest && !pending.indexed) file_index.insert(pending.file->identity(), *digest);
  const platform::FileId judged = platform::id_of(pending.file->identity());
  pending.file.reset();  // the descriptor is not held through the rest of the verdict
  std::optional<std::string> md5;
  if (digest) md5 = digest_to_hex(*digest);

  // The signature list is asked about every digest: a signature added after the content was
  // found clean still catches it.
  if (md5) {
    auto [hit, source] = db.check_md5(*md5);
    if (hit) return ThreatInfo{filepath, *md5, "恶意软件." + source, 10, "md5", judged};
  }
  // A clean record only stands for the heuristic analysis of the same bytes. Only a script has
  // one to skip: any other file is clean here either way, so the cache is not asked.
  if (!pending.script) return std::nullopt;
  if (md5 && whitelist.is_safe(*md5)) return std::nullopt;
  const bool analysed = head.has_value();
  if (analysed) {
    if (std::optional<Finding> finding = analyze_script_bytes(*head)) {
      return ThreatInfo{
          filepath, md5.value_or("unknown"), finding->description, finding->severity, "heuristic",
          judged};
    }
  }
  if (md5 && analysed) whitelist.add_safe(*md5);
  return std::nullopt;
}

}  // namespace ardyx
