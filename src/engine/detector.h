// The detector: everything a verdict needs that does not change while the program runs (the
// signature lists, the system-path rules, the heuristic table and the list of detection steps
// that use them), built once and shared by every thread of every scan and by the monitor.
//
// A verdict is the path's rules first (system path, eligibility: no read), then one read of the
// file, then the steps over what that read gave, in list order: the digest steps, then, unless a
// clean record covers the digest, the content steps (see DetectionStep::Kind).
//
// Threading: immutable after construction; every operation may run on any number of threads at
// once. The clean-hash cache passed to a verdict guards itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/thread_annotations.h"
#include "engine/detection_step.h"
#include "engine/signature_sets.h"
#include "engine/threat_info.h"
#include "engine/trusted_list.h"
#include "engine/virus_db.h"
#include "engine/whitelist_cache.h"

namespace ardyx {

class YaraRules;

// The test file that every scanner reports: the 68 bytes of the EICAR test string.
inline constexpr std::string_view kEicarMd5 = "44d88612fea8a8f36de82e1278abb02f";
inline constexpr std::uint64_t kEicarSize = 68;
inline constexpr std::string_view kEicarName = "EICAR-Test-File";

// The signature lists: a digest on one of them is a threat "恶意软件.{source}", severity 10.
// Beside them, apart from their count, the built-in test entry: the EICAR test file is the
// threat "EICAR-Test-File".
class SignatureStep final : public DetectionStep {
 public:
  explicit SignatureStep(const VirusDB& db) : db_(db) {}
  std::string_view name() const override { return "signatures"; }
  Kind kind() const override { return Kind::kDigest; }
  std::optional<Detection> examine(const FileView& file) const noexcept override;

 private:
  const VirusDB& db_;
};

// The hash signature sets of the signatures folders: a digest and size on one of them is the
// threat of the signature's name, severity 10, source "md5", "sha1" or "sha256".
class SignatureSetStep final : public DetectionStep {
 public:
  explicit SignatureSetStep(std::shared_ptr<const SignatureSets> sets) : sets_(std::move(sets)) {}
  std::string_view name() const override { return "signature sets"; }
  Kind kind() const override { return Kind::kDigest; }
  std::optional<Detection> examine(const FileView& file) const noexcept override;

 private:
  const std::shared_ptr<const SignatureSets> sets_;
};

// The commands of a desktop entry's text: the values of its Exec= lines, one a line.
std::string desktop_entry_commands(std::string_view text);

// The heuristic analysis of a script's first bytes (scripts of at most kHeuristicMaxSizeBytes),
// and of the commands of a desktop entry.
class HeuristicStep final : public DetectionStep {
 public:
  std::string_view name() const override { return "heuristics"; }
  Kind kind() const override { return Kind::kContent; }
  bool wants_head(std::string_view name, std::uint64_t size) const override;
  std::optional<Detection> examine(const FileView& file) const noexcept override;
};

class Detector {
 public:
  using Steps = std::vector<std::unique_ptr<const DetectionStep>>;

  // What a detector judges by beyond the built-in lists and virus_db.txt: the signature sets
  // (none: the built-in lists alone) and the trusted list (none: nothing is trusted). A file
  // that the trusted list or an allow list of the sets holds is never reported by any step.
  struct Sources {
    std::shared_ptr<const SignatureSets> sets;
    std::shared_ptr<const TrustedList> trusted;
    // The rule files' compiled rules (none: no rule step), a content step after the heuristics.
    std::shared_ptr<const YaraRules> yara;
  };

  // The program's steps, in verdict order. A new kind of detection is one more line here.
  static Steps standard_steps(const VirusDB& db, const Sources& sources = {});

  // Builds the system directory set from the environment as it is now. `db` must outlive the
  // detector.
  explicit Detector(const VirusDB& db);
  Detector(const VirusDB& db, Sources sources);
  Detector(const VirusDB& db, Steps steps, Sources sources = {});
  // Waits for the building of the heuristics' tables that warm_up() started, if it still runs
  // (some tens of milliseconds at most).
  ~Detector();
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  const VirusDB& db() const { return db_; }
  const Steps& steps() const { return steps_; }
  const Sources& sources() const { return sources_; }

  // The SHA digests that a file of this size needs from its read: for a signature set or an
  // allow list that lists the size (or any size), or a trusted file of that size.
  ShaNeeds sha_needs(std::uint64_t size) const;
  // Whether the trusted list or an allow list holds the file's content, as far as the digests
  // in `file` tell.
  bool allowed(const FileView& file) const;

  // The system directory set and the test against it (the rules of the system built for).
  const std::unordered_set<std::string>& system_dirs() const { return system_dirs_; }
  bool is_system_path(std::string_view path) const;
  // Whether the name has one of SCAN_EXTENSIONS / SCRIPT_EXTENSIONS (case-blind).
  static bool has_scan_extension(std::string_view path);
  static bool is_script_file(std::string_view path);
  // Scan-eligible: an extension of SCAN_EXTENSIONS and at most kMaxFileSizeBytes (asks the
  // file system; any failure gives false).
  static bool should_scan_file(const std::string& path);

  // Whether any content step wants the first bytes of a file of this name and size.
  bool wants_head(std::string_view name, std::uint64_t size) const;
  // Whether any content step judges such a file at all: wants its head or reads it itself.
  bool wants_content(std::string_view name, std::uint64_t size) const;

  // The steps over one read: `file.md5`, `file.head` and the SHA digests as the read gave them,
  // `head_wanted` as wants_head answered before it. Records the digest clean where the content
  // steps found nothing and each of them saw the file in full. A trusted or allowed file is
  // never a threat. `identity` goes into the threat. Where no threat is found and a content step
  // could not judge the file in full for a reason the user must hear (Outcome's
  // not_fully_scanned), that reason goes into `not_fully_scanned`, when given: the file is then
  // neither clean nor a threat.
  // `analysed`, when given, is told whether every content step that wanted the file saw it in
  // full (what decides the clean record).
  std::optional<ThreatInfo> judge(const FileView& file, bool head_wanted, WhiteListCache& clean,
                                  std::optional<platform::FileId> identity,
                                  std::string* not_fully_scanned = nullptr,
                                  bool* analysed = nullptr) const;

  // A digest known without a read (from the rescan index): a threat when a digest step finds
  // one; otherwise whether the file is settled clean without reading it, which it is unless a
  // content step wants its bytes and no clean record covers the digest. A file of a size that
  // needs a SHA digest (sha_needs) is neither: only a read can tell whether it is trusted or on a
  // SHA set.
  struct Known {
    std::optional<ThreatInfo> threat;
    bool settled = false;
  };
  Known judge_known(std::string_view path, std::uint64_t size, std::string_view md5,
                    const WhiteListCache& clean, std::optional<platform::FileId> identity) const;

  // Builds the MD5 library's state and the heuristics' tables on a thread of its own, once, so
  // that the first scan's workers do not wait for them. Nothing waits for it but the detector's
  // end. Never throws.
  void warm_up() const;

 private:
  std::optional<ThreatInfo> _threat(std::string_view path, std::optional<std::string_view> md5,
                                    Detection&& found,
                                    std::optional<platform::FileId> identity) const;

  const VirusDB& db_;
  const Steps steps_;
  const Sources sources_;
  const std::unordered_set<std::string> system_dirs_;
  // The warm-up thread: it changes no verdict, only how soon the tables are ready.
  mutable Mutex warm_up_mutex_;
  mutable std::thread warm_up_ GUARDED_BY(warm_up_mutex_);
};

}  // namespace ardyx
