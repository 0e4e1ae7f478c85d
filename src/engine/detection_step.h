// One kind of detection, behind one small interface: a Detector runs a list of these over what a
// single read of a file gave (its digest, its first bytes), so that a new kind of detection is
// one new class and one line where the list is built (Detector::standard_steps).
//
// Threading: a step is built with its Detector and immutable afterwards; wants_head and examine
// run on any number of threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/sha.h"

namespace ardyx {

class Detector;
class WhiteListCache;
struct ContainerWalk;

// What the read of one file gave, as the steps see it.
struct FileView {
  std::string_view path;  // as enumerated
  std::uint64_t size = 0;
  // The MD5 of the whole content as 32 lower-case hexadecimal digits; no value when the read
  // failed or was stopped (or, for a file known from the rescan index, the recorded digest).
  std::optional<std::string_view> md5;
  // The first bytes, up to kHeuristicReadLimit or the end of the file, when a step asked for
  // them (wants_head) and the read got them whole; no value otherwise.
  std::optional<std::string_view> head;
  // The whole content, when the read holds all of it (the head reached the end of the file);
  // no value otherwise.
  std::optional<std::string_view> content = std::nullopt;
  // The scan's stop request, for steps whose work on one file can take long; null where
  // nothing stops the verdict.
  const std::atomic<bool>* stop = nullptr;
  // The SHA-1 and SHA-256 of the whole content, from the same read as the MD5, where the
  // detector asked for them for a file of this size (Detector::sha_needs); no value otherwise.
  std::optional<platform::Sha1Digest> sha1 = std::nullopt;
  std::optional<platform::Sha256Digest> sha256 = std::nullopt;
  // The identity of the file as it was opened for the read that gave the digest, so that a
  // step that opens the file again can tell it is still the same file with the same content;
  // no value where the bytes are no file's (a member of a container) or it was not taken.
  std::optional<platform::FileIdentity> identity = std::nullopt;
  // The clean-hash cache of the verdict, set by Detector::judge for the steps that judge
  // further content (the members of a container) with the same detector.
  WhiteListCache* clean = nullptr;
  // Set while a member of a container is judged: the budgets of the top-level file and the
  // member's bytes (see container_step.h); null for a file.
  ContainerWalk* walk = nullptr;
  // The name the steps judge the file by where its first bytes, not its name, told its type (a
  // script "run-me" whose first line names sh is judged as "run-me.sh"); empty: `path`.
  std::string_view judged_as = {};

  // The name that the steps' wants_head and reads_itself are asked with.
  std::string_view judged_name() const { return judged_as.empty() ? path : judged_as; }
};

// What a step found: the threat's text for the user, its severity and the finding's source.
struct Detection {
  std::string threat_type;
  int severity = 10;
  std::string source;
  // Where the finding is inside a container, for the user: the member's name, and the names of
  // the containers between the file and it, joined by kMemberSeparator ("dir/a.zip » b.exe");
  // empty for a finding on the file itself.
  std::string member = {};

  bool operator==(const Detection&) const = default;
};

class DetectionStep {
 public:
  // A digest step judges the digest alone and runs on every file that has one, also when a
  // clean record covers it: a signature added since still catches the file. A content step
  // judges the bytes; a clean record of the same digest stands for all content steps, so they
  // are passed over for content already found clean, and the digest is recorded clean once
  // every content step that wanted the file has seen its bytes and found nothing.
  enum class Kind { kDigest, kContent };

  virtual ~DetectionStep() = default;

  // Called once by the detector that holds the step, before any verdict, for a step that judges
  // further content with it. The detector outlives its steps' use.
  virtual void joined(const Detector& /*detector*/) const {}

  virtual std::string_view name() const = 0;
  virtual Kind kind() const = 0;
  // Whether this step needs the first bytes of a file with this name (the last component is
  // enough: the walk asks with the entry's name) and size. The read then keeps them, from the
  // same pass that feeds the digest. Only content steps are asked.
  virtual bool wants_head(std::string_view /*name*/, std::uint64_t /*size*/) const { return false; }
  // Whether this content step judges a file of this name and size whose head it does not
  // want, reading what it needs of the file itself.
  virtual bool reads_itself(std::string_view /*name*/, std::uint64_t /*size*/) const {
    return false;
  }
  // The step's finding on the file, or no value. A content step is only called with the head
  // it wanted. Never throws.
  virtual std::optional<Detection> examine(const FileView& file) const noexcept = 0;

  // A content step's finding and whether it saw all it meant to: a file that some step could
  // not judge in full (stopped, timed out, cut at a bound) is not recorded clean.
  struct Outcome {
    std::optional<Detection> found;
    bool complete = true;
    // Why the file is not fully scanned, in the user's words, where the step could not judge all
    // of it and the user must be told (a container over a budget, damaged or encrypted): the
    // file is then reported as not fully scanned, neither clean nor a threat. Empty otherwise
    // (an incomplete outcome without a reason is only not recorded clean).
    std::string not_fully_scanned = {};
  };
  virtual Outcome assess(const FileView& file) const noexcept { return {examine(file), true}; }
};

}  // namespace ardyx
