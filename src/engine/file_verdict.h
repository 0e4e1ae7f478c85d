// The engine's own: how one file is judged with a Detector and the Caches, in two halves around
// its one read, so that a scan worker can read and hash several files at once between them.
// Used by ScanEngine, Scan's lane workers and the monitor; the pages and tests go through those.
//
// Threading: a FileVerdict holds references only; its operations may run on any number of
// threads at once (the caches guard themselves, the detector is immutable).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/caches.h"
#include "engine/detector.h"
#include "engine/eligibility.h"
#include "engine/heuristics.h"
#include "engine/scan_context.h"
#include "engine/threat_info.h"
#include "platform/files.h"
#include "platform/md5.h"

namespace ardyx {

namespace platform {
class ScanReader;
}

class FileVerdict {
 public:
  FileVerdict(const Detector& detector, Caches& caches) : detector_(detector), caches_(caches) {}

  // The whole verdict on a file whose path names it directly (`follow_links` false: the walk
  // found a regular file there, and a link swapped in since is refused) or through links.
  // Where no threat is found but the file could not be judged in full for a reason the user
  // must hear (a container over a budget, damaged or encrypted), the reason goes into
  // `not_fully_scanned`, when given (empty), and the file is neither clean nor a threat; it stays
  // empty otherwise. The same holds for read() and end(). Never throws.
  std::optional<ThreatInfo> judge(const std::string& filepath, bool follow_links,
                                  ScanContext& context,
                                  std::string* not_fully_scanned = nullptr) const;

  // A file between the two halves.
  struct PendingFile {
    std::unique_ptr<platform::ScanReader> file;
    bool head_wanted = false;  // its first bytes go to the content steps
    bool indexed = false;      // the rescan index already holds its identity and digest
    const std::atomic<bool>* stop = nullptr;  // the scan's stop request, for the content steps
    ShaNeeds sha;                             // the SHA digests its read computes beside the MD5
    // For a file whose first bytes, not its name, made it one to judge: what they showed.
    ContentType type = ContentType::kByName;
    PendingFile();
    PendingFile(PendingFile&&) noexcept;
    PendingFile& operator=(PendingFile&&) noexcept;
    ~PendingFile();
  };
  // Everything before the read: the path's rules, the open, and the rescan index. True when the
  // verdict is settled (in `verdict`) without a read; false when `pending` holds the opened file,
  // whose content must be read next.
  bool begin(const std::string& filepath, bool follow_links, ScanContext& context,
             PendingFile& pending, std::optional<ThreatInfo>& verdict) const;
  // Whether the walk's status of a file (named `name`) settles it as clean without opening it:
  // its identity is in the rescan index with a digest that no digest step reports and, where a
  // content step wants its bytes, that a clean record covers. A digest that is reported, like a
  // file the index does not know, is left to begin(), which reports it.
  bool settled_clean(const platform::FileStatus& status, std::string_view name) const;
  // Where a read of one whole file puts its bytes: a buffer of a read piece's size and, for a
  // file whose head is wanted, one of kHeuristicReadLimit bytes for its first bytes, each
  // already brought in as far as the file reaches. Without one the read uses buffers of the
  // calling thread's own.
  struct ReadSpace {
    unsigned char* piece = nullptr;
    unsigned char* head = nullptr;
  };
  // The read (in pieces, the head kept where wanted) and end().
  std::optional<ThreatInfo> read(const std::string& filepath, PendingFile& pending,
                                 ScanContext& context, const ReadSpace* space = nullptr,
                                 std::string* not_fully_scanned = nullptr) const;
  // The SHA digests a read computed where `PendingFile::sha` asked for them.
  struct ShaDigests {
    std::optional<platform::Sha1Digest> sha1;
    std::optional<platform::Sha256Digest> sha256;
  };
  // After the read: `digest` no value when the read failed or was stopped; `head` the file's
  // first bytes when they were wanted and read whole up to the limit (no value otherwise);
  // `sha` the SHA digests of the same read. Records the digest in the rescan index, then runs
  // the detector's steps.
  std::optional<ThreatInfo> end(const std::string& filepath, PendingFile& pending,
                                const std::optional<platform::Md5Digest>& digest,
                                std::optional<std::string_view> head, const ShaDigests& sha = {},
                                std::string* not_fully_scanned = nullptr) const;

  // The digest alone, as calc_md5 gives it.
  static std::optional<std::string> md5_of(const std::string& filepath, const ScanContext& context);
  // The heuristic analysis alone, reading the script's first bytes itself.
  std::optional<Finding> heuristic_scan(const std::string& filepath) const;

 private:
  const Detector& detector_;
  Caches& caches_;
};

}  // namespace ardyx
