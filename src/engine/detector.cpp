#include "engine/detector.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "engine/container_step.h"
#include "engine/eligibility.h"
#include "engine/file_index.h"
#include "engine/heuristics.h"
#include "engine/posixpath.h"
#include "engine/settings.h"
#include "engine/system_dirs.h"
#include "engine/winpath.h"
#include "engine/yara_rules.h"
#include "platform/files.h"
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

std::unordered_set<std::string> build_system_dirs() {
  const auto env = [](const char* name) { return platform::env(name); };
#if defined(_WIN32)
  return windows_system_dirs(env);
#else
  // This system's own directories, read by its own path rules.
  return linux_system_dirs(env);
#endif
}

}  // namespace

std::optional<Detection> SignatureStep::examine(const FileView& file) const noexcept {
  if (!file.md5) return std::nullopt;
  try {
    auto [hit, source] = db_.check_md5(*file.md5);
    if (hit) return Detection{"恶意软件." + source, 10, "md5"};
    if (file.size == kEicarSize && *file.md5 == kEicarMd5)
      return Detection{std::string(kEicarName), 10, "md5"};
    return std::nullopt;
  } catch (...) {
    return std::nullopt;  // no memory for the texts
  }
}

std::optional<Detection> SignatureSetStep::examine(const FileView& file) const noexcept {
  try {
    std::optional<std::string> name;
    const char* source = "md5";
    if (file.md5) {
      if (std::optional<platform::Md5Digest> md5 = digest_from_hex(*file.md5))
        name = sets_->find(DigestKind::kMd5, md5->data(), file.size);
    }
    if (!name && file.sha256) {
      name = sets_->find(DigestKind::kSha256, file.sha256->data(), file.size);
      source = "sha256";
    }
    if (!name && file.sha1) {
      name = sets_->find(DigestKind::kSha1, file.sha1->data(), file.size);
      source = "sha1";
    }
    if (!name) return std::nullopt;
    return Detection{std::move(*name), 10, source};
  } catch (...) {
    return std::nullopt;  // no memory for the texts
  }
}

bool HeuristicStep::wants_head(std::string_view name, std::uint64_t size) const {
  // A desktop entry reaches a verdict only from an autostart folder (see eligibility.h).
  return (Detector::is_script_file(name) || is_desktop_entry(name)) &&
         size <= kHeuristicMaxSizeBytes;
}

std::string desktop_entry_commands(std::string_view text) {
  std::string commands;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos || line.substr(at, 4) != "Exec") continue;
    at = line.find_first_not_of(" \t", at + 4);
    if (at == std::string_view::npos || line[at] != '=') continue;  // TryExec, ExecX-...: not run
    const std::size_t value = line.find_first_not_of(" \t", at + 1);
    if (value != std::string_view::npos) commands.append(line.substr(value));
    commands += '\n';
  }
  return commands;
}

std::optional<Detection> HeuristicStep::examine(const FileView& file) const noexcept {
  if (!file.head) return std::nullopt;
  try {
    // What a desktop entry runs is its Exec= lines; its names and comments, in any language,
    // are no script.
    std::string commands;
    std::string_view text = *file.head;
    if (is_desktop_entry(file.judged_name())) {
      commands = desktop_entry_commands(text);
      text = commands;
    }
    std::optional<Finding> finding = analyze_script_bytes(text);
    if (!finding) return std::nullopt;
    return Detection{std::move(finding->description), finding->severity, "heuristic"};
  } catch (...) {
    return std::nullopt;
  }
}

Detector::Steps Detector::standard_steps(const VirusDB& db, const Sources& sources) {
  Steps steps;
  steps.push_back(std::make_unique<SignatureStep>(db));
  if (sources.sets && sources.sets->threat_count() > 0)
    steps.push_back(std::make_unique<SignatureSetStep>(sources.sets));
  steps.push_back(std::make_unique<HeuristicStep>());
  if (sources.yara) steps.push_back(std::make_unique<YaraStep>(sources.yara));
  steps.push_back(std::make_unique<ContainerStep>());
  return steps;
}

Detector::Detector(const VirusDB& db) : Detector(db, standard_steps(db)) {}

Detector::Detector(const VirusDB& db, Sources sources)
    : Detector(db, standard_steps(db, sources), sources) {}

Detector::Detector(const VirusDB& db, Steps steps, Sources sources)
    : db_(db),
      steps_(std::move(steps)),
      sources_(std::move(sources)),
      system_dirs_(build_system_dirs()) {
  for (const auto& step : steps_) step->joined(*this);
}

ShaNeeds Detector::sha_needs(std::uint64_t size) const {
  ShaNeeds needs;
  if (sources_.sets) needs = sources_.sets->needs(size);
  if (sources_.trusted && sources_.trusted->has_size(size)) needs.sha256 = true;
  return needs;
}

bool Detector::allowed(const FileView& file) const {
  try {
    if (file.sha256 && sources_.trusted &&
        sources_.trusted->contains(text::to_hex(file.sha256->data(), file.sha256->size())))
      return true;
    const SignatureSets* sets = sources_.sets.get();
    if (sets == nullptr || sets->allow_count() == 0) return false;
    if (file.md5) {
      const std::optional<platform::Md5Digest> md5 = digest_from_hex(*file.md5);
      if (md5 && sets->allowed(DigestKind::kMd5, md5->data(), file.size)) return true;
    }
    if (file.sha1 && sets->allowed(DigestKind::kSha1, file.sha1->data(), file.size)) return true;
    return file.sha256 && sets->allowed(DigestKind::kSha256, file.sha256->data(), file.size);
  } catch (...) {
    return false;  // no memory for the text
  }
}

Detector::~Detector() {
  std::thread warm_up;
  {
    MutexLock lock(warm_up_mutex_);
    warm_up = std::move(warm_up_);
  }
  if (warm_up.joinable()) warm_up.join();
}

bool Detector::is_system_path(std::string_view path) const {
#if defined(_WIN32)
  return is_under_system_dir(path, system_dirs_);
#else
  // Only '/' separates here: a name such as "..\..\usr\x.sh" is one component of its
  // folder, not a way up to /usr.
  return is_under_linux_system_dir(path, system_dirs_);
#endif
}

bool Detector::has_scan_extension(std::string_view path) {
  return has_extension_in(path, SCAN_EXTENSIONS);
}

bool Detector::is_script_file(std::string_view path) {
  return has_extension_in(path, SCRIPT_EXTENSIONS);
}

bool Detector::should_scan_file(const std::string& path) {
  std::optional<platform::FileStatus> st = platform::file_status(path, true);
  if (!st || st->size > kMaxFileSizeBytes) return false;
  return has_scan_extension(path);
}

bool Detector::wants_head(std::string_view name, std::uint64_t size) const {
  for (const auto& step : steps_) {
    if (step->kind() == DetectionStep::Kind::kContent && step->wants_head(name, size)) return true;
  }
  return false;
}

bool Detector::wants_content(std::string_view name, std::uint64_t size) const {
  for (const auto& step : steps_) {
    if (step->kind() != DetectionStep::Kind::kContent) continue;
    if (step->wants_head(name, size) || step->reads_itself(name, size)) return true;
  }
  return false;
}

std::optional<ThreatInfo> Detector::_threat(std::string_view path,
                                            std::optional<std::string_view> md5, Detection&& found,
                                            std::optional<platform::FileId> identity) const {
  return ThreatInfo{std::string(path),
                    md5 ? std::string(*md5) : std::string("unknown"),
                    std::move(found.threat_type),
                    found.severity,
                    std::move(found.source),
                    identity,
                    std::move(found.member)};
}

std::optional<ThreatInfo> Detector::judge(const FileView& given, bool head_wanted,
                                          WhiteListCache& clean,
                                          std::optional<platform::FileId> identity,
                                          std::string* not_fully_scanned,
                                          bool* analysed_out) const {
  if (analysed_out) *analysed_out = false;
  FileView file = given;
  file.clean = &clean;
  // The signature lists are asked about every digest: a signature added after the content was
  // found clean still catches it.
  for (const auto& step : steps_) {
    if (step->kind() != DetectionStep::Kind::kDigest) continue;
    if (std::optional<Detection> found = step->examine(file)) {
      // Trust beats every step; it is asked only once a step has found something.
      if (allowed(file)) return std::nullopt;
      return _threat(file.path, file.md5, std::move(*found), identity);
    }
  }
  // A clean record only stands for the content steps' analysis of the same bytes. A file that
  // no content step wants is clean here either way, so the cache is not asked.
  if (!head_wanted && !wants_content(file.judged_name(), file.size)) {
    if (analysed_out) *analysed_out = true;
    return std::nullopt;
  }
  if (file.md5 && clean.is_safe(*file.md5)) {
    if (analysed_out) *analysed_out = true;
    return std::nullopt;
  }
  // Whether every content step that wanted the file saw it in full, and the first reason a step
  // gave for not having judged all of it: told only where no later step finds a threat, since a
  // threat is what the file is then.
  bool analysed = true;
  std::string reason;
  for (const auto& step : steps_) {
    if (step->kind() != DetectionStep::Kind::kContent) continue;
    const bool head_step = step->wants_head(file.judged_name(), file.size);
    if (!head_step && !step->reads_itself(file.judged_name(), file.size)) continue;
    if (head_step && !file.head) {
      analysed = false;  // the read did not get the bytes it wanted
      continue;
    }
    DetectionStep::Outcome outcome = step->assess(file);
    if (outcome.found) {
      if (allowed(file)) return std::nullopt;
      return _threat(file.path, file.md5, std::move(*outcome.found), identity);
    }
    // A file not fully scanned is never recorded clean, whatever the step said of its end.
    if (!outcome.complete || !outcome.not_fully_scanned.empty()) analysed = false;
    if (reason.empty()) reason = std::move(outcome.not_fully_scanned);
  }
  if (file.md5 && analysed) clean.add_safe(*file.md5);
  if (not_fully_scanned && !reason.empty()) *not_fully_scanned = std::move(reason);
  if (analysed_out) *analysed_out = analysed;
  return std::nullopt;
}

Detector::Known Detector::judge_known(std::string_view path, std::uint64_t size,
                                      std::string_view md5, const WhiteListCache& clean,
                                      std::optional<platform::FileId> identity) const {
  Known known;
  // The index keeps the MD5 alone: a SHA set or a trusted file of this size needs the read.
  if (sha_needs(size).any()) return known;
  FileView file{path, size, md5, std::nullopt};
  for (const auto& step : steps_) {
    if (step->kind() != DetectionStep::Kind::kDigest) continue;
    if (std::optional<Detection> found = step->examine(file)) {
      if (allowed(file)) {
        known.settled = true;
        return known;
      }
      known.threat = _threat(path, md5, std::move(*found), identity);
      return known;
    }
  }
  known.settled = !wants_content(path, size) || clean.is_safe(md5);
  return known;
}

void Detector::warm_up() const {
  MutexLock lock(warm_up_mutex_);
  if (warm_up_.joinable()) return;
  try {
    warm_up_ = std::thread([] {
      platform::prepare_md5();
      prepare_heuristics();
    });
  } catch (...) {
    // No thread: the first analysis builds them.
  }
}

}  // namespace ardyx
