// Pattern rules in the YARA language: the .yar/.yara files of the signatures folders, compiled
// once into one shared rule set, and the content step that runs them over the bytes a scan reads.
// The rule engine (libyara today) stays behind this header.
//
// Threading: a YaraRules is immutable after load(); scan() runs on any number of threads at once,
// each with a scanner of its own that it keeps for the next file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "engine/detection_sources.h"
#include "engine/detection_step.h"

struct YR_RULES;
struct YR_SCAN_CONTEXT;  // the library's scanner

namespace ardyx {

// Bounds of the rules' work on one file: the time one scan may take, and how many of a file's
// bytes are scanned when the read did not already hold all of them (the first bytes up to this
// count; such a file counts as not fully scanned and is never recorded clean).
inline constexpr int kYaraTimeoutSeconds = 10;
inline constexpr std::size_t kYaraMaxScanBytes = 16 * 1024 * 1024;

class YaraRules {
 public:
  // One rule file's text under the name it is reported by.
  struct RuleText {
    std::string path;
    std::string text;
  };
  struct Loaded {
    std::shared_ptr<const YaraRules> rules;  // null when no file gave a rule
    std::vector<SourceFile> files;           // one per rule file found, refused ones too
  };

  // Reads the .yar/.yara files (case-blind) of the folders, in order, each folder's files in name
  // order; a folder that does not exist gives nothing. Each file is compiled on its own first: a
  // file that does not compile, or cannot be read, is refused as a whole with its errors (line
  // and message), and the others still load. The good ones are compiled together, each in a
  // namespace of its own, so that a rule name used in two files breaks neither. Never throws.
  static Loaded load(const std::vector<std::string>& folders) noexcept;
  // The same over texts already read.
  static Loaded compile(const std::vector<RuleText>& texts) noexcept;
  // Whether a name is a rule file's (.yar/.yara, case-blind).
  static bool is_rule_file(std::string_view name);
  // Compiles the one rule file at `path` as load() would: what it holds, or why it is refused.
  static SourceFile check_file(const std::string& path) noexcept;

  ~YaraRules();
  YaraRules(const YaraRules&) = delete;
  YaraRules& operator=(const YaraRules&) = delete;

  std::size_t rule_count() const { return rule_count_; }
  // A digest of the files' texts that were compiled in (64 hexadecimal digits): the same files
  // give the same fingerprint at every start.
  const std::string& fingerprint() const { return fingerprint_; }

  struct Match {
    std::string rule;
    std::string description;  // the rule's `description` meta; empty without one
  };
  struct Outcome {
    std::optional<Match> match;
    // False when the rules did not see all of the file: stopped, timed out, cut at the byte
    // bound, or failed.
    bool complete = false;
  };
  // Runs the rules over `bytes`, the file's first bytes or all of them; `file_size` is the
  // file's real size (what `filesize` means in a rule). The first rule that matches is the
  // answer. `stop`, when given, is polled: set, the scan ends at its next chance. Never throws.
  Outcome scan(std::string_view bytes, std::uint64_t file_size,
               const std::atomic<bool>* stop) const noexcept;

 private:
  YaraRules(YR_RULES* rules, std::size_t rule_count);
  // This thread's scanner over these rules, made on its first use; null when none can be made.
  YR_SCAN_CONTEXT* _scanner() const noexcept;

  YR_RULES* const rules_;
  const std::size_t rule_count_;
  const std::uint64_t generation_;  // tells this rule set's scanners from an earlier set's
  std::string fingerprint_;         // set once by compile(), before the set is shared
  // Every scanner made over these rules, on whichever thread: they go with the rules.
  mutable Mutex scanners_mutex_;
  mutable std::vector<YR_SCAN_CONTEXT*> scanners_ GUARDED_BY(scanners_mutex_);
};

// The rules as a content step: a file the read holds whole (at most kHeuristicReadLimit bytes)
// is scanned in memory; a larger one is read again, its first kYaraMaxScanBytes bytes.
class YaraStep final : public DetectionStep {
 public:
  explicit YaraStep(std::shared_ptr<const YaraRules> rules) : rules_(std::move(rules)) {}
  std::string_view name() const override { return "yara"; }
  Kind kind() const override { return Kind::kContent; }
  bool wants_head(std::string_view name, std::uint64_t size) const override;
  bool reads_itself(std::string_view name, std::uint64_t size) const override;
  std::optional<Detection> examine(const FileView& file) const noexcept override;
  Outcome assess(const FileView& file) const noexcept override;

 private:
  std::shared_ptr<const YaraRules> rules_;
};

}  // namespace ardyx
