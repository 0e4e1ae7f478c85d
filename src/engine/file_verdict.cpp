// How one file is judged: the path's rules, the open, the rescan index, the one read that
// feeds the digest and the content steps' first bytes, then the detector's steps.
#include "engine/file_verdict.h"

#include <algorithm>
#include <memory>

#include "engine/file_index.h"
#include "engine/posixpath.h"
#include "engine/settings.h"
#include "platform/file_read.h"
#include "platform/per_thread.h"

namespace ardyx {
namespace {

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

// A thread's buffer for the first bytes of a file, beside its ThreadBuffer for the pieces.
struct HeadBuffer : ThreadBuffer {};

// What one read of a file gave: its digest, and where wanted its first bytes.
struct FileRead {
  std::optional<platform::Md5Digest> md5;
  FileVerdict::ShaDigests sha;  // where asked for, beside the MD5
  bool head_complete = false;   // `head` holds the first bytes up to the read limit or the end
  std::string_view head;
  bool failed = false;  // a read failed
};

// Reads the opened file once, in pieces of `piece` bytes. Every piece enters the digest unless
// the stop was requested by the time it had been read; from then on no digest is given. With
// `keep_head`, the first kHeuristicReadLimit bytes are kept for the content steps, and are
// read in full even after a stop. The bytes go to `space` when given (both of its buffers
// brought in as far as the file reaches), otherwise to buffers of the thread's own.
// The SHA digests that `sha` names are computed from the same pieces as the MD5.
FileRead read_once(platform::ScanReader& file, std::size_t piece, const ScanContext& context,
                   bool keep_head, const FileVerdict::ReadSpace* space = nullptr,
                   ShaNeeds sha = {}) {
  FileRead result;
  const std::uint64_t size = file.size();
  unsigned char* buffer = nullptr;
  unsigned char* head = nullptr;
  if (space != nullptr) {
    buffer = space->piece;
    head = keep_head ? space->head : nullptr;
  } else {
    // Two objects of one type per thread: the second is told apart by a type of its own.
    ThreadBuffer& buffer_store = platform::PerThread<ThreadBuffer>::get();
    ThreadBuffer& head_store = platform::PerThread<HeadBuffer>::get();
    buffer = buffer_store.at_least(piece, std::min<std::uint64_t>(piece, size));
    if (keep_head) {
      head = head_store.at_least(kHeuristicReadLimit,
                                 std::min<std::uint64_t>(kHeuristicReadLimit, size));
    }
  }
  std::size_t head_used = 0;
  platform::Md5 md5;
  std::optional<platform::Sha1> sha1;
  std::optional<platform::Sha256> sha256;
  if (sha.sha1) sha1.emplace();
  if (sha.sha256) sha256.emplace();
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
    if (hashing && sha1 && !sha1->update(target, static_cast<std::size_t>(n))) hashing = false;
    if (hashing && sha256 && !sha256->update(target, static_cast<std::size_t>(n))) hashing = false;
    if (static_cast<std::size_t>(n) < want) break;  // the end of the file
    if (!hashing && !(keep_head && head_used < kHeuristicReadLimit)) break;
  }
  if (keep_head && !result.failed) {
    result.head_complete = true;
    result.head = std::string_view(reinterpret_cast<const char*>(head), head_used);
  }
  if (hashing) {
    result.md5 = md5.finish();
    if (sha1) result.sha.sha1 = sha1->finish();
    if (sha256) result.sha.sha256 = sha256->finish();
  }
  return result;
}

}  // namespace

FileVerdict::PendingFile::PendingFile() = default;
FileVerdict::PendingFile::PendingFile(PendingFile&&) noexcept = default;
FileVerdict::PendingFile& FileVerdict::PendingFile::operator=(PendingFile&&) noexcept = default;
FileVerdict::PendingFile::~PendingFile() = default;

std::optional<std::string> FileVerdict::md5_of(const std::string& filepath,
                                               const ScanContext& context) {
  if (!Detector::has_scan_extension(filepath)) return std::nullopt;
  platform::ScanReader file(filepath, true);
  if (!file.is_open() || file.size() > kMaxFileSizeBytes) return std::nullopt;
  const std::size_t piece = context.accel ? GPU_BUFFER_SIZE : NORMAL_BUFFER_SIZE;
  const std::optional<platform::Md5Digest> digest = read_once(file, piece, context, false).md5;
  if (!digest) return std::nullopt;
  return digest_to_hex(*digest);
}

std::optional<Finding> FileVerdict::heuristic_scan(const std::string& filepath) const {
  if (!Detector::is_script_file(filepath)) return std::nullopt;
  if (detector_.is_system_path(filepath)) return std::nullopt;
  try {
    platform::ScanReader file(filepath, true);
    if (!file.is_open() || file.size() > kHeuristicMaxSizeBytes) return std::nullopt;
    ThreadBuffer& buffer_store = platform::PerThread<ThreadBuffer>::get();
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

std::optional<ThreatInfo> FileVerdict::judge(const std::string& filepath, bool follow_links,
                                             ScanContext& context,
                                             std::string* not_fully_scanned) const {
  try {
    PendingFile pending;
    std::optional<ThreatInfo> verdict;
    if (begin(filepath, follow_links, context, pending, verdict)) return verdict;
    return read(filepath, pending, context, nullptr, not_fully_scanned);
  } catch (...) {
    // Only an allocation failure can get here; the verdict then finds nothing.
    return std::nullopt;
  }
}

std::optional<ThreatInfo> FileVerdict::read(const std::string& filepath, PendingFile& pending,
                                            ScanContext& context, const ReadSpace* space,
                                            std::string* not_fully_scanned) const {
  // The head comes from the same read as the digest.
  const std::size_t piece = context.accel ? GPU_BUFFER_SIZE : NORMAL_BUFFER_SIZE;
  const FileRead bytes =
      read_once(*pending.file, piece, context, pending.head_wanted, space, pending.sha);
  if (bytes.failed) context.unreadable.fetch_add(1);
  std::optional<std::string_view> head;
  if (pending.head_wanted && bytes.head_complete) head = bytes.head;
  return end(filepath, pending, bytes.md5, head, bytes.sha, not_fully_scanned);
}

bool FileVerdict::begin(const std::string& filepath, bool follow_links, ScanContext& context,
                        PendingFile& pending, std::optional<ThreatInfo>& verdict) const {
  verdict.reset();
  if (detector_.is_system_path(filepath)) return true;
  // The name is looked at before the file system is asked.
  const std::string_view name = hostpath::last_component(filepath);
  const bool in_autostart =
      is_desktop_entry(name) &&
      is_autostart_dir(std::string_view(filepath).substr(0, filepath.size() - name.size()));
  const NameRule rule = name_rule(name, in_autostart, context.by_content);
  if (rule == NameRule::kNone) return true;
  // Opened without waiting, and judged only when what was opened is a regular file: a FIFO
  // or device put in the file's place can neither hang the scan nor be read.
  auto file = std::make_unique<platform::ScanReader>(filepath, follow_links);
  if (!file->is_open()) {
    if (platform::is_unreadable(file->error())) context.unreadable.fetch_add(1);
    return true;
  }
  if (file->size() > max_size_for(rule)) return true;

  // A file whose identity is unchanged since its digest was recorded has that content: the
  // digest is judged as a computed one would be, and the file is read only when its verdict
  // needs its bytes (a content step wants them and no clean record covers them). For a
  // candidate the record also says what its first bytes showed.
  std::uint8_t tag = 0;
  std::optional<platform::Md5Digest> known = caches_.file_index().lookup(file->identity(), &tag);
  ContentType type = ContentType::kByName;
  if (rule == NameRule::kContent) {
    if (known && tag == static_cast<std::uint8_t>(ContentType::kNotEligible)) return true;
    if (known && tag != 0 && tag <= kLastContentType) {
      type = static_cast<ContentType>(tag);
    } else {
      // What the file's first bytes show decides, read from the descriptor that the verdict
      // then reads through: a file swapped in after this look is never the one judged.
      known.reset();
      unsigned char first[kContentHeadBytes];
      const std::ptrdiff_t n = file->read_at(0, first, sizeof first);
      if (n < 0) {
        context.unreadable.fetch_add(1);
        return true;
      }
      type = content_type(
          std::string_view(reinterpret_cast<const char*>(first), static_cast<std::size_t>(n)),
          name);
    }
    if (type == ContentType::kNotEligible || file->size() > max_size_for(type)) {
      // Recorded, so that a rescan settles the unchanged file with its status alone.
      if (!known) {
        caches_.file_index().insert(file->identity(), platform::Md5Digest{},
                                    static_cast<std::uint8_t>(ContentType::kNotEligible));
      }
      return true;
    }
  } else if (known && tag != 0) {
    known.reset();  // recorded for the file's content, not its name: read again
  }
  std::string judged_storage;  // only for a candidate: most verdicts copy no name
  std::string_view judged = filepath;
  if (rule == NameRule::kContent) judged = judged_storage = judged_name(filepath, type);
  const bool head_wanted = detector_.wants_head(judged, file->size());

  bool indexed = false;
  if (known) {
    indexed = true;
    const std::string md5 = digest_to_hex(*known);
    Detector::Known judged_known = detector_.judge_known(
        judged, file->size(), md5, caches_.whitelist(), platform::id_of(file->identity()));
    if (judged_known.threat) {
      verdict = std::move(judged_known.threat);
      verdict->path = filepath;
      return true;
    }
    if (judged_known.settled) return true;
  }
  context.content_reads.fetch_add(1, std::memory_order_relaxed);
  pending.sha = detector_.sha_needs(file->size());
  pending.file = std::move(file);
  pending.head_wanted = head_wanted;
  pending.indexed = indexed;
  pending.stop = &context.stop;
  pending.type = type;
  return false;
}

bool FileVerdict::settled_clean(const platform::FileStatus& status, std::string_view name) const {
  const std::optional<platform::FileIdentity> id = platform::identity_of(status);
  // The walk gathered the file by its name's rule; a desktop entry's folder only matters there.
  const NameRule rule = name_rule(name, false, true);
  if (!id || id->size > max_size_for(rule == NameRule::kNone ? NameRule::kExtension : rule))
    return false;
  std::uint8_t tag = 0;
  const std::optional<platform::Md5Digest> known = caches_.file_index().lookup(*id, &tag);
  if (!known) return false;
  try {
    std::string judged(name);
    if (rule == NameRule::kContent) {
      // A candidate's record says what its first bytes showed: one that was not to be judged
      // stays so while its identity is unchanged.
      if (tag == static_cast<std::uint8_t>(ContentType::kNotEligible)) return true;
      if (tag == 0 || tag > kLastContentType) return false;
      judged = judged_name(name, static_cast<ContentType>(tag));
    } else if (tag != 0) {
      return false;
    }
    const std::string md5 = digest_to_hex(*known);
    const Detector::Known judged_known =
        detector_.judge_known(judged, id->size, md5, caches_.whitelist(), std::nullopt);
    return !judged_known.threat && judged_known.settled;
  } catch (...) {
    return false;  // no memory for the text: the verdict asks again
  }
}

std::optional<ThreatInfo> FileVerdict::end(const std::string& filepath, PendingFile& pending,
                                           const std::optional<platform::Md5Digest>& digest,
                                           std::optional<std::string_view> head,
                                           const ShaDigests& sha,
                                           std::string* not_fully_scanned) const {
  // Recorded right after the read, under the identity taken before it: a write during the read
  // moved the times, so the record then misses next time rather than stand for new content.
  // A file read again only for its content steps (its record stands) is not recorded twice.
  if (digest && !pending.indexed) {
    caches_.file_index().insert(pending.file->identity(), *digest,
                                static_cast<std::uint8_t>(pending.type));
  }
  const platform::FileIdentity opened = pending.file->identity();
  const platform::FileId judged = platform::id_of(opened);
  const std::uint64_t size = pending.file->size();
  pending.file.reset();  // the descriptor is not held through the rest of the verdict
  std::optional<std::string> md5;
  if (digest) md5 = digest_to_hex(*digest);
  FileView file{filepath, size, std::nullopt, head};
  std::string judged_as;
  if (pending.type != ContentType::kByName) {
    judged_as = judged_name(filepath, pending.type);
    file.judged_as = judged_as;
  }
  if (md5) file.md5 = *md5;
  // A head that reached the end of the file is all of it: the content steps need no read of
  // their own.
  if (head && head->size() == size) file.content = head;
  file.stop = pending.stop;
  file.identity = opened;
  if (digest) {
    file.sha1 = sha.sha1;
    file.sha256 = sha.sha256;
  }
  return detector_.judge(file, pending.head_wanted, caches_.whitelist(), judged, not_fully_scanned);
}

}  // namespace ardyx
