// Opening containers and judging their members with the same detector, within the budgets of
// one top-level file.
#include "engine/container_step.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "engine/detector.h"
#include "engine/file_index.h"
#include "engine/settings.h"
#include "engine/whitelist_cache.h"
#include "engine/winpath.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "platform/random_file.h"
#include "platform/sha.h"

namespace ardyx {

// The state of the reading of one top-level file, shared by every level of containers in it.
struct ContainerWalk {
  ContainerWalk(const ContainerLimits& limits_of, const Detector& detector_of,
                WhiteListCache& clean_of, const std::atomic<bool>* stop_of,
                const ContainerStep& step_of)
      : limits(limits_of), detector(detector_of), clean(clean_of), stop(stop_of), step(step_of) {}

  // The limits, detector, cache and step are borrowed by reference, so they must outlive the walk;
  // `stop` may be null, which means that nobody can interrupt it.
  const ContainerLimits& limits;
  const Detector& detector;
  WhiteListCache& clean;
  const std::atomic<bool>* stop;
  const ContainerStep& step;
  // Set when the walk is built, so one time budget covers the top-level file and everything nested
  // in it. The steady clock keeps a change of the system time from ending or prolonging the walk.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::uint64_t top_size = 0;   // bytes of the top-level file
  std::uint64_t total_out = 0;  // bytes read out of members, all levels
  std::uint64_t members = 0;
  std::uint64_t held = 0;  // bytes of members held in memory now
  int depth = 0;           // of the container being read; the top-level file is 0
  std::string reason;      // the first reason the user is told
  bool incomplete = false;
  bool spent = false;         // a budget or the stop request ends every level
  bool threat_found = false;  // likewise a finding
  // The bytes of the member being judged, for this step when the member is a container.
  ByteSource* member_source = nullptr;

  // Marks the walk as not fully read. Only the first reason is kept, so a later and often
  // consequential failure doesn't replace it. With `ends` false just the current member is given
  // up and its siblings are still read; with true, should_stop() answers true from then on at
  // every nesting level.
  void fail(std::string_view why, bool ends) {
    incomplete = true;
    if (reason.empty()) reason = why;
    if (ends) spent = true;
  }
  // Not a pure query: a stop request or the time limit is recorded here and then sticks through
  // `spent`. Time is only compared when this is called, so one long read can run past the limit
  // before it is noticed.
  bool should_stop() {
    if (spent || threat_found) return true;
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      incomplete = true;  // the user asked for it: not a fault of the file to report
      spent = true;
      return true;
    }
    if (std::chrono::steady_clock::now() - started > limits.max_time) {
      fail("扫描超时", true);
      return true;
    }
    return false;
  }
};

namespace {

constexpr std::size_t kBlock = 64 * 1024;
// The first bytes that tell a container's format.
constexpr std::size_t kSniffBytes = 512;

// Lets the readers take a file on disk through the same interface as bytes in memory. It borrows
// the file, which must stay open for as long as the source is used.
class RandomFileSource final : public ByteSource {
 public:
  explicit RandomFileSource(platform::RandomFile& file) : file_(file) {}
  std::uint64_t size() const override { return file_.size(); }
  std::ptrdiff_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t n) override {
    return file_.read_at(offset, buffer, n);
  }

 private:
  platform::RandomFile& file_;
};

// Cuts at the last slash of either kind, so "a/b\c.zip" gives "c.zip", and a path that ends in a
// slash gives an empty string.
std::string last_component(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// This adapter and the two below give their readers the one signature that kReaders needs,
// dropping the arguments the reader doesn't take. read_mspack needs no adapter and gets the
// format, since it serves four of them.
void read_archive_format(ContainerFormat, ByteSource& source, std::string_view name,
                         MemberSink& sink) {
  read_archive(source, name, sink);
}

void read_mail_format(ContainerFormat, ByteSource& source, std::string_view, MemberSink& sink) {
  read_mail(source, sink);
}

void read_ole2_format(ContainerFormat, ByteSource& source, std::string_view, MemberSink& sink) {
  read_ole2(source, sink);
}

// The readers, by format; a format without a row is not opened. Another format's reader is one
// more row.
constexpr std::pair<ContainerFormat, ContainerReader> kReaders[] = {
    {ContainerFormat::kArchive, &read_archive_format},
    {ContainerFormat::kCab, &read_mspack},
    {ContainerFormat::kChm, &read_mspack},
    {ContainerFormat::kSzdd, &read_mspack},
    {ContainerFormat::kKwaj, &read_mspack},
    {ContainerFormat::kMail, &read_mail_format},
    {ContainerFormat::kOle2, &read_ole2_format},
};

// Picks the digests before the first byte is read, because a member's stream is hashed while it
// passes and isn't read a second time. Hence an undeclared size must ask for all that any size
// might need.
ShaNeeds sha_needs_of(const Detector& detector, std::optional<std::uint64_t> size) {
  if (size) return detector.sha_needs(*size);
  // No size declared: whatever some size could need.
  ShaNeeds needs;
  const Detector::Sources& sources = detector.sources();
  if (sources.trusted) needs.sha256 = true;
  if (sources.sets && (sources.sets->threat_count() > 0 || sources.sets->allow_count() > 0)) {
    needs.sha1 = true;
    needs.sha256 = true;
  }
  return needs;
}

// The sink of one container: reads each member within the budgets and judges it.
class WalkSink final : public MemberSink {
 public:
  // Each container gets its own sink and so its own block, which lets a nested container be read
  // while the outer sink is still in the middle of a member.
  explicit WalkSink(ContainerWalk& walk) : walk_(walk), block_(new unsigned char[kBlock]) {}

  std::optional<Detection> found;

  // Keeps exceptions from travelling through the reader that called. Whatever is thrown ends the
  // entire walk, not just this member.
  Visit member(const MemberInfo& info, MemberStream& data) override {
    try {
      return _member(info, data);
    } catch (...) {
      walk_.fail("内存不足，未能读完压缩包", true);
      return Visit::kStop;
    }
  }
  // The reader's own complaint about something it couldn't read. It leaves the result incomplete
  // but doesn't end the walk.
  void unreadable(std::string_view why) override { walk_.fail(why, false); }
  bool should_stop() const override { return walk_.should_stop(); }

 private:
  // Reads one member to its end in a single pass, hashing it, keeping its head and, for a
  // container, storing all of its bytes; then hands the result to the detector. kContinue moves on
  // to the next member, kStop ends this container.
  Visit _member(const MemberInfo& info, MemberStream& data) {
    const ContainerLimits& limits = walk_.limits;
    if (walk_.should_stop()) return Visit::kStop;
    // Counted over all levels and before any member is skipped, so encrypted and oversized ones
    // use up the budget too. With a limit of 1000 the 1001st member ends the walk.
    if (++walk_.members > limits.max_members) {
      walk_.fail("压缩包内文件数量超出限制", true);
      return Visit::kStop;
    }
    if (info.encrypted) {
      walk_.fail("压缩包内有加密的文件", false);
      return Visit::kContinue;
    }
    // The declared size only saves the work of unpacking. It may be absent or false, so the bytes
    // that really arrive are measured against the same limit in the loop below.
    if (info.size && *info.size > limits.max_member_bytes) {
      walk_.fail("压缩包内有文件超出大小限制", false);
      return Visit::kContinue;
    }
    const ShaNeeds needs = sha_needs_of(walk_.detector, info.size);
    platform::Md5 md5;
    std::optional<platform::Sha1> sha1;
    std::optional<platform::Sha256> sha256;
    if (needs.sha1) sha1.emplace();
    if (needs.sha256) sha256.emplace();
    bool hashed = true;

    std::string head;  // the first kHeuristicReadLimit bytes
    std::string kept;  // all of a container member, while it fits in memory
    std::optional<platform::RandomFile> spilled;
    // A container name is enough to keep the bytes from the first block on; sniffing can later
    // turn this to true but never back to false.
    bool container = is_container_name(info.name);
    bool spill_failed = false;
    bool decided = false;
    std::uint64_t got = 0;
    // Tracks this member's share of walk.held, so that the many early returns below, and
    // exceptions, can't leave the shared memory budget charged.
    struct Held {  // the memory this member holds, given back however the member ends
      ContainerWalk& walk;
      std::uint64_t bytes = 0;
      ~Held() { walk.held -= bytes; }
    } held{walk_};

    for (;;) {
      const std::ptrdiff_t n = data.read(block_.get(), kBlock);
      if (n < 0) {
        // A read may fail just because the walk was told to stop; in that case the member isn't
        // reported as damaged.
        if (walk_.should_stop()) return Visit::kStop;
        walk_.fail("压缩包内有文件无法读取（已损坏或需要密码）", false);
        return Visit::kContinue;
      }
      if (n == 0) break;
      const auto count = static_cast<std::size_t>(n);
      const unsigned char* bytes = block_.get();
      got += count;
      walk_.total_out += count;
      if (got > limits.max_member_bytes) {
        walk_.fail("压缩包内有文件超出大小限制", false);
        return Visit::kContinue;
      }
      // Bytes of a nested container count once when it is unpacked as a member, and its own
      // members count again when they are read from it.
      if (walk_.total_out > limits.max_total_bytes) {
        walk_.fail("解压后的数据总量超出限制", true);
        return Visit::kStop;
      }
      // Below ratio_from small files that compress very well are let through. The division drops
      // the fraction: for a top-level file of 1000 bytes and a max_ratio of 100, 100999 bytes out
      // give 100 and pass, while 101000 give 101 and end the walk. The max() avoids dividing by
      // zero for an empty file.
      if (walk_.total_out > limits.ratio_from &&
          walk_.total_out / std::max<std::uint64_t>(walk_.top_size, 1) > limits.max_ratio) {
        walk_.fail("压缩比异常，疑似压缩炸弹", true);
        return Visit::kStop;
      }
      if (walk_.should_stop()) return Visit::kStop;
      // Once one update fails, hashing stops for good, and no digest of partial data reaches the
      // view.
      if (hashed) {
        hashed = md5.update(bytes, count) && (!sha1 || sha1->update(bytes, count)) &&
                 (!sha256 || sha256->update(bytes, count));
      }
      if (head.size() < kHeuristicReadLimit) {
        head.append(reinterpret_cast<const char*>(bytes),
                    std::min(count, kHeuristicReadLimit - head.size()));
      }
      if (!decided && (head.size() >= kSniffBytes || head.size() == got)) {
        // The first block decides whether the member is kept to be opened.
        container =
            container || sniff_container(head, last_component(info.name)) != ContainerFormat::kNone;
        decided = true;
      }
      // Other members need only their head and digests. After a failed spill the loop still runs
      // to the end, so that the digests and the size cover the whole member.
      if (!container || spill_failed) continue;
      // Both limits must hold: the member's own and the one shared with the outer containers whose
      // bytes are still in memory. Once a spill file exists, all later blocks go there, even if
      // memory is free again.
      if (!spilled && kept.size() + count <= limits.memory_member &&
          walk_.held + count <= limits.memory_total) {
        kept.append(reinterpret_cast<const char*>(bytes), count);
        walk_.held += count;
        held.bytes += count;
        continue;
      }
      if (!spilled) {
        const std::string folder = walk_.step.spill_folder();
        if (!folder.empty()) spilled = platform::RandomFile::temporary(folder);
        // The bytes kept so far go in first and the current block after them, below, so the file
        // holds the member in its original order.
        if (!spilled ||
            !spilled->append(reinterpret_cast<const unsigned char*>(kept.data()), kept.size())) {
          spill_failed = true;
          spilled.reset();
          continue;
        }
        // The memory is given back now, and held.bytes is zeroed so that the destructor doesn't
        // subtract it a second time.
        walk_.held -= held.bytes;
        held.bytes = 0;
        std::string().swap(kept);
      }
      if (!spilled->append(bytes, count)) {
        spill_failed = true;
        spilled.reset();
      }
    }

    FileView view;
    view.path = info.name;
    view.size = got;
    std::string md5_text;
    if (hashed) {
      if (std::optional<platform::Md5Digest> digest = md5.finish()) {
        md5_text = digest_to_hex(*digest);
        view.md5 = md5_text;
        if (sha1) view.sha1 = sha1->finish();
        if (sha256) view.sha256 = sha256->finish();
      }
    }
    view.head = head;
    // Content is set only when all of the member is at hand. The size test matters after a failed
    // spill, when `kept` may hold just the beginning. A short member that isn't a container is
    // complete in `head`; a longer one is judged without content.
    if (!kept.empty() && kept.size() == got) {
      view.content = kept;
    } else if (head.size() == got) {
      view.content = head;
    }
    view.stop = walk_.stop;
    view.walk = &walk_;
    // Both sources are declared at this level because walk_.member_source points to one of them
    // until judge() returns.
    MemoryByteSource in_memory(kept);
    std::optional<RandomFileSource> on_disk;
    walk_.member_source = nullptr;
    if (spilled) {
      on_disk.emplace(*spilled);
      walk_.member_source = &*on_disk;
    } else if (container && !spill_failed) {
      walk_.member_source = &in_memory;
    } else if (container) {
      walk_.fail("无法写入临时文件，压缩包内的压缩包未能打开", false);
    }

    const bool head_wanted = walk_.detector.wants_head(info.name, got);
    std::string not_fully_scanned;
    bool analysed = false;
    // The depth is raised only while the member is judged, since a container member leads back
    // into ContainerStep with this same walk. Members of the top-level file are judged at depth 1,
    // their members at 2.
    ++walk_.depth;
    std::optional<ThreatInfo> threat = walk_.detector.judge(
        view, head_wanted, walk_.clean, std::nullopt, &not_fully_scanned, &analysed);
    --walk_.depth;
    walk_.member_source = nullptr;
    if (threat) {
      // The place is built from the inside out. If inner.zip holds a.exe, the inner sink reports
      // "a.exe", and the sink one level up puts "inner.zip" and the separator before it.
      std::string place = info.name;
      if (!threat->member.empty()) {
        place += kMemberSeparator;
        place += threat->member;
      }
      found = Detection{std::move(threat->threat_type), threat->severity, std::move(threat->source),
                        std::move(place)};
      walk_.threat_found = true;
      return Visit::kStop;
    }
    if (!not_fully_scanned.empty()) walk_.fail(not_fully_scanned, false);
    // Sets no reason, so such a result can be incomplete with an empty explanation.
    if (!analysed || !hashed) walk_.incomplete = true;
    return Visit::kContinue;
  }

  ContainerWalk& walk_;
  std::unique_ptr<unsigned char[]> block_;
};

// The format of a container whose bytes are `head` (a prefix of them), or its name's.
ContainerFormat format_of(std::string_view head, const std::string& name) {
  ContainerFormat format = sniff_container(head, name);
  if (format == ContainerFormat::kNone) format = container_format_by_name(name);
  return format;
}

}  // namespace

ContainerFormat container_format_by_name(std::string_view name) {
  // Member names use '/' on every system; both separators end a folder's name here.
  const std::optional<std::string_view> ext = winpath::extension(name);
  if (!ext) return ContainerFormat::kNone;
  // The table is in lower case with the dot included, so ".ZIP" must become ".zip" before the
  // comparison.
  const std::string lowered = winpath::lower(*ext);
  struct Row {
    std::string_view ext;
    ContainerFormat format;
  };
  // The count has to follow the number of rows: too small doesn't compile, too large leaves rows
  // with an empty extension at the end.
  static constexpr std::array<Row, 52> kByName = {{
      {".7z", ContainerFormat::kArchive},   {".apk", ContainerFormat::kArchive},
      {".ar", ContainerFormat::kArchive},   {".b64", ContainerFormat::kMail},
      {".bz2", ContainerFormat::kArchive},  {".cab", ContainerFormat::kCab},
      {".chm", ContainerFormat::kChm},      {".cpio", ContainerFormat::kArchive},
      {".deb", ContainerFormat::kArchive},  {".doc", ContainerFormat::kOle2},
      {".docm", ContainerFormat::kArchive}, {".dot", ContainerFormat::kOle2},
      {".dotm", ContainerFormat::kArchive}, {".eml", ContainerFormat::kMail},
      {".gz", ContainerFormat::kArchive},   {".hqx", ContainerFormat::kMail},
      {".iso", ContainerFormat::kArchive},  {".jar", ContainerFormat::kArchive},
      {".kwj", ContainerFormat::kKwaj},     {".lzma", ContainerFormat::kArchive},
      {".mbox", ContainerFormat::kMail},    {".mbx", ContainerFormat::kMail},
      {".mht", ContainerFormat::kMail},     {".mhtml", ContainerFormat::kMail},
      {".msg", ContainerFormat::kOle2},     {".msi", ContainerFormat::kOle2},
      {".ppsm", ContainerFormat::kArchive}, {".ppt", ContainerFormat::kOle2},
      {".pptm", ContainerFormat::kArchive}, {".rar", ContainerFormat::kArchive},
      {".rpm", ContainerFormat::kArchive},  {".sz_", ContainerFormat::kSzdd},
      {".tar", ContainerFormat::kArchive},  {".taz", ContainerFormat::kArchive},
      {".tbz", ContainerFormat::kArchive},  {".tbz2", ContainerFormat::kArchive},
      {".tgz", ContainerFormat::kArchive},  {".txz", ContainerFormat::kArchive},
      {".tzst", ContainerFormat::kArchive}, {".uu", ContainerFormat::kMail},
      {".uue", ContainerFormat::kMail},     {".war", ContainerFormat::kArchive},
      {".xar", ContainerFormat::kArchive},  {".xla", ContainerFormat::kOle2},
      {".xlam", ContainerFormat::kArchive}, {".xls", ContainerFormat::kOle2},
      {".xlsb", ContainerFormat::kArchive}, {".xlsm", ContainerFormat::kArchive},
      {".xltm", ContainerFormat::kArchive}, {".xz", ContainerFormat::kArchive},
      {".zip", ContainerFormat::kArchive},  {".zst", ContainerFormat::kArchive},
  }};
  for (const Row& row : kByName) {
    if (row.ext == lowered) return row.format;
  }
  return ContainerFormat::kNone;
}

// Gives null for a format without a row; callers must test for it before calling.
ContainerReader container_reader(ContainerFormat format) {
  for (const auto& [known, reader] : kReaders) {
    if (known == format) return reader;
  }
  return nullptr;
}

// A container name needs no head from the caller, because _assess() reads the first bytes itself
// if none are given. Under other names a container can be recognised only by its head.
bool ContainerStep::wants_head(std::string_view name, std::uint64_t /*size*/) const {
  return !Detector::has_scan_extension(name) && !is_container_name(name);
}

bool ContainerStep::reads_itself(std::string_view name, std::uint64_t /*size*/) const {
  return is_container_name(name);
}

// Keeps just the finding; whether the container was fully read, and why not, is lost here. Use
// assess() where that matters.
std::optional<Detection> ContainerStep::examine(const FileView& file) const noexcept {
  return assess(file).found;
}

// An exception leaving a noexcept function would end the process, so it becomes an outcome that is
// marked incomplete.
DetectionStep::Outcome ContainerStep::assess(const FileView& file) const noexcept {
  try {
    return _assess(file);
  } catch (...) {
    return {std::nullopt, false, "内存不足，未能读完压缩包"};
  }
}

// Tries the configured folder, then a private folder below the data directory, and falls back to
// the system's temporary one if that can't be made. The sink treats an empty result as a failed
// spill.
std::string ContainerStep::spill_folder() const {
  if (!spill_folder_.empty()) return spill_folder_;
  if (const std::optional<std::string> data = platform::data_dir()) {
    const std::string folder = platform::join(*data, "ardyx");
    if (platform::ensure_private_dir(folder).ok()) return folder;
  }
  return platform::temp_dir();
}

// Serves two cases: a member, which comes with the walk of its outer container and goes on using
// its budgets, and a top-level file, which is opened here and starts a new walk. A default outcome
// means that this step had nothing to open.
DetectionStep::Outcome ContainerStep::_assess(const FileView& file) const {
  const Detector* detector = detector_.load(std::memory_order_acquire);
  if (detector == nullptr || file.clean == nullptr) return {};
  const std::string name = last_component(file.path);
  const bool by_name = is_container_name(name);
  const std::string_view head = file.head.value_or(std::string_view());

  if (file.walk != nullptr) {
    // A member: its bytes are held by the sink of the container it is in.
    ContainerWalk& walk = *file.walk;
    if (!by_name && sniff_container(head, name) == ContainerFormat::kNone) return {};
    const ContainerReader reader = container_reader(format_of(head, name));
    if (reader == nullptr) return {};
    // Copied to a local before the reader runs, because the nested sink overwrites
    // walk.member_source for each member it judges.
    ByteSource* source = walk.member_source;
    // Null when the sink couldn't store the member; it has already recorded a failure by then.
    if (source == nullptr) return {std::nullopt, false, walk.reason};
    // With a max_depth of 1 a container directly inside the top-level file is opened, at depth 1,
    // while one inside that, at depth 2, is refused.
    if (walk.depth > limits_.max_depth) {
      walk.fail("压缩包嵌套层数超出限制", false);
      return {std::nullopt, false, walk.reason};
    }
    WalkSink sink(walk);
    reader(format_of(head, name), *source, name, sink);
    if (sink.found) return {std::move(sink.found), true};
    // `incomplete` belongs to the whole walk, so trouble with an earlier sibling also marks this
    // container as not fully read.
    return {std::nullopt, !walk.incomplete, walk.reason};
  }

  if (!by_name && sniff_container(head, name) == ContainerFormat::kNone) return {};
  if (file.size > limits_.max_file_bytes) return {std::nullopt, false, "文件过大，未打开压缩包"};
  // Opened again by the same path, without following links, and accepted only as the very file
  // whose digest the verdict holds: a file swapped or written since is not what was judged.
  platform::RandomFile opened{std::string(file.path)};
  if (!opened.is_open()) return {std::nullopt, false, "无法再次打开文件"};
  // Without an identity to compare, the file is refused just like one that has changed.
  if (!file.identity || !(opened.identity() == *file.identity)) {
    return {std::nullopt, false, "文件在扫描过程中被替换或修改"};
  }
  std::string first;
  std::string_view sniffed = head;
  // `first` is declared outside this block because `sniffed` points into it. A file shorter than
  // kSniffBytes yields fewer bytes, and the string is cut to what was read.
  if (!file.head) {
    first.resize(kSniffBytes);
    const std::ptrdiff_t n =
        opened.read_at(0, reinterpret_cast<unsigned char*>(first.data()), first.size());
    if (n < 0) return {std::nullopt, false, "无法读取文件"};
    first.resize(static_cast<std::size_t>(n));
    sniffed = first;
  }
  const ContainerFormat format = format_of(sniffed, name);
  const ContainerReader reader = container_reader(format);
  if (reader == nullptr) return {};

  // The time budget starts here, after the file was opened and checked.
  ContainerWalk walk(limits_, *detector, *file.clean, file.stop, *this);
  // Taken from the opened file; it is the divisor of the compression ratio check at every level.
  walk.top_size = opened.size();
  RandomFileSource source(opened);
  WalkSink sink(walk);
  reader(format, source, name, sink);
  // A finding counts as a complete result even if some members were skipped before it.
  if (sink.found) return {std::move(sink.found), true};
  return {std::nullopt, !walk.incomplete, walk.reason};
}

}  // namespace ardyx
