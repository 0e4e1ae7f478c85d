// The content step that opens containers: archives, compressed streams and the other formats of
// container.h. A file is opened when its name says it is a container (is_container_name) or its
// first bytes do (sniff_container); each member is judged by the same detector as a file is (its
// digests, the allow and trusted lists, the heuristics by its name, the rules on what is held,
// and this step again for a member that is a container), within the budgets of container.h. A
// member's finding is the file's finding, placed "dir/inner.zip » x.exe"; a container that a
// budget, damage, truncation or a password keeps from being read in full is not fully scanned,
// never clean.
//
// Threading: immutable once joined to its detector; assess runs on any number of threads at once,
// each top-level file with budgets of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/container.h"
#include "engine/detection_step.h"

namespace ardyx {

// The bounds of the reading of one top-level file and everything in it (container.h's values
// unless a test gives smaller ones).
struct ContainerLimits {
  int max_depth = kContainerMaxDepth;
  std::uint64_t max_file_bytes = kContainerMaxFileBytes;
  std::uint64_t max_member_bytes = kContainerMaxMemberBytes;
  std::uint64_t max_total_bytes = kContainerMaxTotalBytes;
  std::uint64_t max_ratio = kContainerMaxRatio;
  std::uint64_t ratio_from = kContainerRatioFrom;
  std::chrono::milliseconds max_time{kContainerMaxMillis};
  std::uint64_t memory_member = kContainerMemoryMember;
  // Bytes of members held in memory at once, all levels together; more go to temporary files.
  std::uint64_t memory_total = 4 * kContainerMemoryMember;
  std::uint64_t max_members = kContainerMaxMembers;
};

// The format of a container by its name's extension alone, for a file whose first bytes show
// none (a damaged archive is still an archive to be reported as such); kNone for other names.
ContainerFormat container_format_by_name(std::string_view name);

// The readers of this build, by format; a format without one is not opened (its files are
// judged as files).
using ContainerReader = void (*)(ContainerFormat format, ByteSource& source, std::string_view name,
                                 MemberSink& sink);
ContainerReader container_reader(ContainerFormat format);

class ContainerStep final : public DetectionStep {
 public:
  // `spill_folder`: where members too large for memory go while they are opened (empty: the
  // program's data folder, else the temporary folder).
  explicit ContainerStep(ContainerLimits limits = {}, std::string spill_folder = {})
      : limits_(limits), spill_folder_(std::move(spill_folder)) {}

  std::string_view name() const override { return "containers"; }
  Kind kind() const override { return Kind::kContent; }
  void joined(const Detector& detector) const override {
    detector_.store(&detector, std::memory_order_release);
  }
  // The first bytes of a file whose name tells nothing (no scan or container extension): they
  // show whether it is a container.
  bool wants_head(std::string_view name, std::uint64_t size) const override;
  // A file with a container's name: read here, whatever its size (one too large to open is
  // reported as not fully scanned).
  bool reads_itself(std::string_view name, std::uint64_t size) const override;
  std::optional<Detection> examine(const FileView& file) const noexcept override;
  Outcome assess(const FileView& file) const noexcept override;

  const ContainerLimits& limits() const { return limits_; }
  // The folder for temporary files, made where needed; empty when none can be made.
  std::string spill_folder() const;

 private:
  Outcome _assess(const FileView& file) const;

  const ContainerLimits limits_;
  const std::string spill_folder_;
  mutable std::atomic<const Detector*> detector_{nullptr};
};

}  // namespace ardyx
