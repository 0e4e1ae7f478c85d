// Compound documents (.doc, .xls, .ppt, .msi and the like): a file system inside one file. A
// 512-byte header locates the sector allocation table (FAT, itself listed by the DIFAT), the
// directory of storages and streams (a red-black tree of siblings per storage) and the mini FAT
// that chains the small streams kept in 64-byte pieces inside the root's mini stream.
//
// Each stream is handed to the sink as a member named by its storage path, read lazily through
// its sector chain. A VBA project's module sources are compressed inside their streams; each is
// handed once more, decompressed, as "<module stream's path>.vbs" for the script heuristics.
//
// Every field is the file's word and may lie: chains are walked with a bound of the sectors the
// file has, every table is sized by the file's own length (never by a count it declares), the
// directory tree is walked once per entry whatever its links say, and nothing is read outside
// the source. A damaged table ends the reading with a reason once what can be reached has been
// handed over.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "engine/container.h"

namespace ardyx {
namespace {

constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
constexpr std::uint64_t kMiniStreamCutoff = 4096;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kEntryBytes = 128;
// A sound document has at most a few thousand entries; the cap bounds the memory a forged
// directory chain can claim.
constexpr std::size_t kMaxEntries = std::size_t{1} << 16;
// Storages inside storages; deeper ones are passed over as damage.
constexpr std::size_t kMaxStorageDepth = 64;
// A VBA project's "dir" stream, compressed and expanded: real ones are a few KiB.
constexpr std::size_t kMaxDirCompressed = std::size_t{1} << 20;
constexpr std::size_t kMaxDirExpanded = std::size_t{4} << 20;

constexpr std::string_view kHeaderDamaged = "复合文档的文件头已损坏";
constexpr std::string_view kFatDamaged = "复合文档的扇区分配表已损坏";
constexpr std::string_view kDirectoryDamaged = "复合文档的目录已损坏";
constexpr std::string_view kDirectoryTooLarge = "复合文档的目录过大";
constexpr std::string_view kMiniDamaged = "复合文档的小流区已损坏";
constexpr std::string_view kMacrosDamaged = "文档中的宏工程已损坏";

enum EntryType : std::uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16LE code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(const unsigned char* p, std::size_t units) {
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = le16(p + 2 * i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      const char32_t low = le16(p + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

// An entry's name for the user. Installer databases pack the names of their streams two
// characters to a code point (U+3800..U+47FF, one character at U+4800..U+483F, U+4840 for the
// table marker '!'); those are unpacked. Control characters, which some well-known streams
// start with ("\x05SummaryInformation"), are shown as their number in brackets.
std::string entry_name(const unsigned char* p, std::size_t units) {
  static constexpr std::string_view kPacked =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t c = le16(p + 2 * i);
    if (c >= 0x3800 && c < 0x4800) {
      out.push_back(kPacked[(c - 0x3800) & 0x3F]);
      out.push_back(kPacked[((c - 0x3800) >> 6) & 0x3F]);
    } else if (c >= 0x4800 && c < 0x4840) {
      out.push_back(kPacked[c - 0x4800]);
    } else if (c == 0x4840) {
      out.push_back('!');
    } else if (c < 0x20) {
      out += "[" + std::to_string(static_cast<unsigned>(c)) + "]";
    } else {
      // A surrogate pair is one character.
      const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < units &&
                        le16(p + 2 * (i + 1)) >= 0xDC00 && le16(p + 2 * (i + 1)) <= 0xDFFF;
      out += utf16_to_utf8(p + 2 * i, pair ? 2 : 1);
      if (pair) ++i;
    }
  }
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Entry {
  std::string name;
  std::uint8_t type = kUnused;
  std::uint32_t left = kNoEntry;
  std::uint32_t right = kNoEntry;
  std::uint32_t child = kNoEntry;
  std::uint32_t start = kEndOfChain;
  std::uint64_t size = 0;
};

// An entry reached from the root and the storage it sits in. Paths are made when a member is
// handed over, not kept: a forged directory of deep storages would make them large.
struct Reached {
  std::uint32_t index;
  std::uint32_t parent;
};

class CompoundFile {
 public:
  explicit CompoundFile(ByteSource& source) : source_(source) {}

  // Reads the header and the tables. False, with the reason, when nothing can be reached.
  bool open();
  // The first damage found, if any.
  const std::string& damage() const { return damage_; }
  void note_damage(std::string_view why) {
    if (damage_.empty()) damage_ = why;
  }

  // The entries reached from the root, storages before what they hold.
  std::vector<Reached> walk();

  const Entry& entry(std::uint32_t index) const { return entries_[index]; }
  // An entry's path from the root, storages joined by '/' (after walk()).
  std::string path(std::uint32_t index) const {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t at = index; at != 0 && chain.size() <= kMaxStorageDepth; at = parent_[at]) {
      chain.push_back(at);
    }
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (!out.empty()) out.push_back('/');
      out += entries_[*it].name;
    }
    return out;
  }
  std::size_t entry_count() const { return entries_.size(); }

  bool in_mini_stream(const Entry& e) const {
    return e.type == kStream && e.size < kMiniStreamCutoff;
  }

  // Sector chains, as the stream reader walks them.
  std::uint32_t sector_size() const { return sector_size_; }
  std::uint64_t sector_count() const { return sector_count_; }
  std::uint32_t next_sector(std::uint32_t sector) const {
    return sector < fat_.size() ? fat_[sector] : kFreeSector;
  }
  std::uint64_t mini_sector_count() const { return mini_stream_bytes_ / 64; }
  std::uint32_t next_mini_sector(std::uint32_t sector) const {
    return sector < mini_fat_.size() ? mini_fat_[sector] : kFreeSector;
  }

  // `n` bytes at `offset` of a sector, whole or not at all.
  bool read_sector(std::uint32_t sector, std::uint32_t offset, unsigned char* out,
                   std::size_t n) const {
    if (sector >= sector_count_ || offset + n > sector_size_) return false;
    return read_exact((static_cast<std::uint64_t>(sector) + 1) * sector_size_ + offset, out, n);
  }
  // `n` bytes from `offset` of `first` on, over sectors that follow it in the file.
  bool read_run(std::uint32_t first, std::uint32_t offset, unsigned char* out,
                std::size_t n) const {
    if (first >= sector_count_) return false;
    return read_exact((static_cast<std::uint64_t>(first) + 1) * sector_size_ + offset, out, n);
  }
  bool read_mini_sector(std::uint32_t sector, std::uint32_t offset, unsigned char* out,
                        std::size_t n) const {
    const std::uint64_t at = static_cast<std::uint64_t>(sector) * 64 + offset;
    if (offset + n > 64 || at + n > mini_stream_bytes_) return false;
    const std::uint64_t index = at / sector_size_;
    return read_sector(mini_stream_chain_[index], static_cast<std::uint32_t>(at % sector_size_),
                       out, n);
  }

 private:
  bool read_exact(std::uint64_t offset, unsigned char* out, std::size_t n) const {
    while (n > 0) {
      const std::ptrdiff_t got = source_.read_at(offset, out, n);
      if (got <= 0) return false;
      offset += static_cast<std::uint64_t>(got);
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // The sectors of a table's chain, each at most once: a chain that leaves the file, loops
  // or runs past `limit` sectors is damage (false); what was collected stays.
  bool collect_chain(std::uint32_t start, std::uint64_t limit, std::vector<std::uint32_t>& out);
  bool load_fat(const unsigned char* header);
  bool load_directory(std::uint32_t start);
  void load_mini_tables(std::uint32_t mini_fat_start);

  ByteSource& source_;
  std::string damage_;
  std::uint32_t sector_size_ = 512;
  std::uint64_t sector_count_ = 0;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::vector<std::uint32_t> mini_stream_chain_;
  std::uint64_t mini_stream_bytes_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> parent_;  // the storage each reached entry sits in
};

bool CompoundFile::collect_chain(std::uint32_t start, std::uint64_t limit,
                                 std::vector<std::uint32_t>& out) {
  std::vector<bool> seen(sector_count_, false);
  for (std::uint32_t sector = start; sector != kEndOfChain; sector = next_sector(sector)) {
    if (sector >= sector_count_ || seen[sector] || out.size() >= limit) return false;
    seen[sector] = true;
    out.push_back(sector);
  }
  return true;
}

bool CompoundFile::open() {
  std::array<unsigned char, 512> header{};
  static constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (source_.size() < header.size() || !read_exact(0, header.data(), header.size()) ||
      std::memcmp(header.data(), kSignature, sizeof kSignature) != 0 ||
      le16(&header[28]) != 0xFFFE) {
    note_damage(kHeaderDamaged);
    return false;
  }
  const std::uint16_t shift = le16(&header[30]);
  const std::uint16_t mini_shift = le16(&header[32]);
  if ((shift != 9 && shift != 12) || mini_shift != 6) {
    note_damage(kHeaderDamaged);
    return false;
  }
  sector_size_ = 1u << shift;
  // Sector n starts at (n + 1) sectors: the header takes the room of one. A last sector cut
  // short by the file's end still counts; reads past the end fail where they are made.
  const std::uint64_t size = source_.size();
  sector_count_ = size > sector_size_ ? (size - sector_size_ + sector_size_ - 1) / sector_size_ : 0;
  sector_count_ = std::min<std::uint64_t>(sector_count_, kMaxRegularSector);
  if (!load_fat(header.data())) return false;
  if (!load_directory(le32(&header[48]))) return false;
  load_mini_tables(le32(&header[60]));
  return true;
}

bool CompoundFile::load_fat(const unsigned char* header) {
  const std::uint32_t per_sector = sector_size_ / 4;
  // FAT sectors beyond those that describe the file's own sectors say nothing of use.
  const std::uint64_t needed = (sector_count_ + per_sector - 1) / per_sector;
  const std::uint64_t wanted = std::min<std::uint64_t>(le32(&header[44]), needed);
  std::vector<std::uint32_t> fat_sectors;
  for (std::size_t i = 0; i < kHeaderDifatEntries && fat_sectors.size() < wanted; ++i) {
    fat_sectors.push_back(le32(header + 76 + 4 * i));
  }
  // The DIFAT sectors go on where the header's list ends; each names a sector's worth of FAT
  // sectors and, last, the next DIFAT sector.
  std::vector<unsigned char> block(sector_size_);
  std::vector<bool> seen(sector_count_, false);
  std::uint32_t difat = le32(&header[68]);
  while (fat_sectors.size() < wanted) {
    if (difat >= sector_count_ || seen[difat] ||
        !read_sector(difat, 0, block.data(), block.size())) {
      note_damage(kFatDamaged);
      break;
    }
    seen[difat] = true;
    for (std::uint32_t i = 0; i + 1 < per_sector && fat_sectors.size() < wanted; ++i) {
      fat_sectors.push_back(le32(&block[4 * i]));
    }
    difat = le32(&block[4 * (per_sector - 1)]);
  }
  fat_.assign(fat_sectors.size() * per_sector, kFreeSector);
  for (std::size_t i = 0; i < fat_sectors.size(); ++i) {
    if (!read_sector(fat_sectors[i], 0, block.data(), block.size())) {
      // Chains through this part of the table end as damage where they are walked.
      note_damage(kFatDamaged);
      continue;
    }
    for (std::uint32_t j = 0; j < per_sector; ++j) fat_[i * per_sector + j] = le32(&block[4 * j]);
  }
  if (fat_.empty()) {
    note_damage(kFatDamaged);
    return false;
  }
  return true;
}

bool CompoundFile::load_directory(std::uint32_t start) {
  const std::uint64_t limit = kMaxEntries * kEntryBytes / sector_size_;
  std::vector<std::uint32_t> chain;
  if (!collect_chain(start, limit, chain)) {
    note_damage(chain.size() >= limit ? kDirectoryTooLarge : kDirectoryDamaged);
  }
  std::vector<unsigned char> block(sector_size_);
  for (std::uint32_t sector : chain) {
    if (!read_sector(sector, 0, block.data(), block.size())) {
      note_damage(kDirectoryDamaged);
      break;
    }
    for (std::size_t at = 0; at + kEntryBytes <= block.size(); at += kEntryBytes) {
      const unsigned char* p = &block[at];
      Entry e;
      // The name's length in bytes, its terminating zero included.
      const std::size_t bytes = std::min<std::size_t>(le16(p + 64), 64);
      std::size_t units = bytes >= 2 ? bytes / 2 - 1 : 0;
      for (std::size_t i = 0; i < units; ++i) {
        if (le16(p + 2 * i) == 0) {
          units = i;
          break;
        }
      }
      e.name = entry_name(p, units);
      e.type = p[66];
      e.left = le32(p + 68);
      e.right = le32(p + 72);
      e.child = le32(p + 76);
      e.start = le32(p + 116);
      e.size = le64(p + 120);
      // Version 3 files keep 32-bit sizes; some writers leave garbage in the upper half.
      if (sector_size_ == 512) e.size &= 0xFFFFFFFFu;
      entries_.push_back(std::move(e));
    }
  }
  if (entries_.empty() || entries_[0].type != kRoot) {
    note_damage(kDirectoryDamaged);
    return false;
  }
  return true;
}

void CompoundFile::load_mini_tables(std::uint32_t mini_fat_start) {
  const Entry& root = entries_[0];
  // The mini stream: the root entry's chain of regular sectors.
  const std::uint64_t wanted = (root.size + sector_size_ - 1) / sector_size_;
  if (wanted > 0) {
    std::vector<std::uint32_t> chain;
    const bool whole = collect_chain(root.start, wanted, chain);
    if (!whole && chain.size() < wanted) note_damage(kMiniDamaged);
    mini_stream_chain_ = std::move(chain);
    mini_stream_bytes_ =
        std::min<std::uint64_t>(root.size, std::uint64_t{mini_stream_chain_.size()} * sector_size_);
  }
  if (mini_fat_start == kEndOfChain || mini_fat_start == kFreeSector) return;
  std::vector<std::uint32_t> chain;
  if (!collect_chain(mini_fat_start, sector_count_, chain)) note_damage(kMiniDamaged);
  std::vector<unsigned char> block(sector_size_);
  for (std::uint32_t sector : chain) {
    if (!read_sector(sector, 0, block.data(), block.size())) {
      note_damage(kMiniDamaged);
      break;
    }
    for (std::uint32_t j = 0; j < sector_size_ / 4; ++j) mini_fat_.push_back(le32(&block[4 * j]));
  }
}

std::vector<Reached> CompoundFile::walk() {
  std::vector<Reached> reached;
  std::vector<bool> seen(entries_.size(), false);
  seen[0] = true;
  parent_.assign(entries_.size(), 0);
  struct Storage {
    std::uint32_t index;
    std::size_t depth;
  };
  std::vector<Storage> storages{{0, 0}};
  while (!storages.empty()) {
    const Storage storage = storages.back();
    storages.pop_back();
    // The storage's children: an in-order walk of its tree of siblings, each entry once.
    std::vector<Storage> inner;
    std::vector<std::uint32_t> stack;
    std::uint32_t node = entries_[storage.index].child;
    auto descend = [&](std::uint32_t from) {
      for (std::uint32_t at = from; at != kNoEntry;) {
        if (at >= entries_.size() || seen[at]) {
          note_damage(kDirectoryDamaged);
          return;
        }
        seen[at] = true;
        stack.push_back(at);
        at = entries_[at].left;
      }
    };
    descend(node);
    while (!stack.empty()) {
      node = stack.back();
      stack.pop_back();
      const Entry& e = entries_[node];
      parent_[node] = storage.index;
      if (e.type == kStream) {
        reached.push_back({node, storage.index});
      } else if (e.type == kStorage) {
        reached.push_back({node, storage.index});
        if (storage.depth + 1 < kMaxStorageDepth) {
          inner.push_back({node, storage.depth + 1});
        } else {
          note_damage(kDirectoryDamaged);
        }
      } else {
        note_damage(kDirectoryDamaged);
      }
      descend(e.right);
    }
    // Storages are opened in the order listed.
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) storages.push_back(std::move(*it));
  }
  return reached;
}

// One stream's bytes, in order, through its chain of sectors or mini sectors.
class StreamReader final : public MemberStream {
 public:
  StreamReader(const CompoundFile& file, const Entry& entry)
      : file_(file),
        mini_(file.in_mini_stream(entry)),
        unit_(mini_ ? 64 : file.sector_size()),
        limit_(mini_ ? file.mini_sector_count() : file.sector_count()),
        sector_(entry.start),
        remaining_(entry.size) {}

  std::ptrdiff_t read(unsigned char* out, std::size_t n) override {
    if (failed_) return -1;
    std::size_t total = 0;
    while (total < n && remaining_ > 0) {
      if (offset_ == unit_ || seen_.empty()) {
        if (!seen_.empty()) {
          sector_ = mini_ ? file_.next_mini_sector(sector_) : file_.next_sector(sector_);
        } else {
          seen_.assign(limit_, false);
        }
        offset_ = 0;
        // A sector reached twice means the chain loops: its bytes would repeat.
        if (!enter(sector_)) break;
      }
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(n - total, remaining_));
      std::size_t piece = std::min<std::size_t>(want, unit_ - offset_);
      bool ok;
      if (mini_) {
        ok = file_.read_mini_sector(sector_, offset_, out + total, piece);
        offset_ += static_cast<std::uint32_t>(piece);
      } else {
        // Sectors that follow each other in the file are read at once.
        std::uint32_t last = sector_;
        std::uint64_t run = unit_ - offset_;
        while (run < want && file_.next_sector(last) == last + 1 && enter(last + 1)) {
          ++last;
          run += unit_;
        }
        if (failed_) break;
        piece = static_cast<std::size_t>(std::min<std::uint64_t>(want, run));
        ok = file_.read_run(sector_, offset_, out + total, piece);
        // The sector the read ended in, and where in it. Sectors of the run that were entered
        // but not reached are entered again next time.
        const std::uint64_t end = std::uint64_t{offset_} + piece;
        const auto touched = static_cast<std::uint32_t>((end - 1) / unit_);
        for (std::uint32_t s = sector_ + touched + 1; s <= last; ++s) seen_[s] = false;
        sector_ += touched;
        offset_ = static_cast<std::uint32_t>(end - std::uint64_t{touched} * unit_);
      }
      if (!ok) {
        failed_ = true;
        break;
      }
      total += piece;
      remaining_ -= piece;
    }
    if (failed_ && total == 0) return -1;
    return static_cast<std::ptrdiff_t>(total);
  }

 private:
  // Marks `sector` as part of the stream; false (and failed) when it is out of range or was
  // part of it already.
  bool enter(std::uint32_t sector) {
    if (sector >= limit_ || seen_[sector]) {
      failed_ = true;
      return false;
    }
    seen_[sector] = true;
    return true;
  }

  const CompoundFile& file_;
  bool mini_;
  std::uint32_t unit_;
  std::uint64_t limit_;
  std::uint32_t sector_;
  std::uint64_t remaining_;
  std::uint32_t offset_ = 0;
  // The sectors of the chain read so far, made at the first read: one bit per sector of the
  // file (or of the mini stream).
  std::vector<bool> seen_;
  bool failed_ = false;
};

// Reads exactly `n` bytes unless the stream ends or fails first: the count read, or -1.
std::ptrdiff_t read_full(MemberStream& in, unsigned char* out, std::size_t n) {
  std::size_t total = 0;
  while (total < n) {
    const std::ptrdiff_t got = in.read(out + total, n - total);
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(total);
}

// The compression of VBA source text and of a project's "dir" stream: a signature byte, then
// chunks of up to 4096 bytes each, either stored or as LZ77 tokens whose copy references reach
// back within the chunk. Decompressed chunk by chunk: memory stays at one chunk.
class VbaDecompressor final : public MemberStream {
 public:
  explicit VbaDecompressor(MemberStream& in) : in_(in) {}

  std::ptrdiff_t read(unsigned char* out, std::size_t n) override {
    if (failed_) return -1;
    std::size_t total = 0;
    while (total < n) {
      if (position_ == length_) {
        if (ended_) break;
        if (!next_chunk()) {
          if (failed_) return total > 0 ? static_cast<std::ptrdiff_t>(total) : -1;
          break;
        }
        continue;
      }
      const std::size_t piece = std::min(n - total, length_ - position_);
      std::memcpy(out + total, chunk_.data() + position_, piece);
      position_ += piece;
      total += piece;
    }
    return static_cast<std::ptrdiff_t>(total);
  }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  // Decodes the next chunk into chunk_; false at the end of the container or on damage.
  bool next_chunk() {
    position_ = length_ = 0;
    if (!started_) {
      started_ = true;
      unsigned char signature = 0;
      if (read_full(in_, &signature, 1) != 1 || signature != 0x01) return fail();
    }
    unsigned char head[2];
    const std::ptrdiff_t got = read_full(in_, head, 2);
    if (got == 0) {
      ended_ = true;
      return false;
    }
    if (got != 2) return fail();
    const std::uint16_t header = le16(head);
    const std::size_t size = (header & 0x0FFF) + 1;  // the chunk's data, its header excluded
    if (((header >> 12) & 0x7) != 0x3) return fail();
    if (read_full(in_, data_.data(), size) != static_cast<std::ptrdiff_t>(size)) return fail();
    if ((header & 0x8000) == 0) {
      // Stored: exactly a chunk's worth of bytes.
      if (size != 4096) return fail();
      std::memcpy(chunk_.data(), data_.data(), size);
      length_ = size;
      return true;
    }
    std::size_t at = 0;
    while (at < size) {
      const unsigned char flags = data_[at++];
      for (int bit = 0; bit < 8 && at < size; ++bit) {
        if ((flags & (1 << bit)) == 0) {
          if (length_ == chunk_.size()) return fail();
          chunk_[length_++] = data_[at++];
          continue;
        }
        if (at + 2 > size || length_ == 0) return fail();
        const std::uint16_t token = le16(&data_[at]);
        at += 2;
        // The split between offset and length bits widens as the chunk fills.
        unsigned bits = 4;
        while ((std::size_t{1} << bits) < length_) ++bits;
        const std::uint16_t length_mask = static_cast<std::uint16_t>(0xFFFF >> bits);
        const std::size_t count = (token & length_mask) + 3;
        const std::size_t offset = (token >> (16 - bits)) + 1;
        if (offset > length_ || length_ + count > chunk_.size()) return fail();
        for (std::size_t i = 0; i < count; ++i, ++length_)
          chunk_[length_] = chunk_[length_ - offset];
      }
    }
    return true;
  }

  MemberStream& in_;
  std::array<unsigned char, 4096> data_{};
  std::array<unsigned char, 4096> chunk_{};
  std::size_t length_ = 0;
  std::size_t position_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

struct Module {
  std::string stream_name;
  std::optional<std::uint32_t> text_offset;
};

// The modules a project's decompressed "dir" stream lists, or no value when it is damaged.
// Its records are an id, a size and that many bytes, except the project version's, whose size
// field reads 4 where 6 bytes follow.
std::optional<std::vector<Module>> parse_dir(std::string_view dir) {
  std::vector<Module> modules;
  std::optional<Module> current;
  std::size_t at = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(dir.data());
  while (at + 6 <= dir.size()) {
    const std::uint16_t id = le16(p + at);
    std::uint64_t size = le32(p + at + 2);
    at += 6;
    if (id == 0x0009) size = 6;
    if (size > dir.size() - at) return std::nullopt;
    const unsigned char* data = p + at;
    switch (id) {
      case 0x0019:  // a module's name: a new module begins
        current = Module{};
        break;
      case 0x001A:  // its stream's name in the project's code page
        if (current) current->stream_name.assign(reinterpret_cast<const char*>(data), size);
        break;
      case 0x0032:  // the same in UTF-16, which wins
        if (current) current->stream_name = utf16_to_utf8(data, size / 2);
        break;
      case 0x0031:  // where the compressed source starts in the module's stream
        if (current && size == 4) current->text_offset = le32(data);
        break;
      case 0x002B:  // the module's end
        if (current) modules.push_back(std::move(*current));
        current.reset();
        break;
      case 0x0010:  // the project's end
        return modules;
      default:
        break;
    }
    at += size;
  }
  // A "dir" stream cut short before the project's end.
  return std::nullopt;
}

// Reads all of a small stream, up to `cap` bytes; no value when it fails or is larger.
std::optional<std::string> read_capped(MemberStream& in, std::size_t cap) {
  std::string out;
  unsigned char buffer[4096];
  for (;;) {
    const std::ptrdiff_t got = in.read(buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) return out;
    if (out.size() + static_cast<std::size_t>(got) > cap) return std::nullopt;
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
  }
}

// A module's source: its stream, from the source's offset on, decompressed.
class ModuleSource final : public MemberStream {
 public:
  ModuleSource(const CompoundFile& file, const Entry& entry, std::uint32_t offset)
      : stream_(file, entry), offset_(offset), text_(stream_) {}

  std::ptrdiff_t read(unsigned char* out, std::size_t n) override {
    while (offset_ > 0) {
      unsigned char skip[4096];
      const std::ptrdiff_t got = stream_.read(
          skip, static_cast<std::size_t>(std::min<std::uint64_t>(offset_, sizeof skip)));
      if (got <= 0) return -1;
      offset_ -= static_cast<std::uint64_t>(got);
    }
    return text_.read(out, n);
  }

 private:
  StreamReader stream_;
  std::uint64_t offset_;
  VbaDecompressor text_;
};

// Hands over the decompressed sources of the VBA projects among `reached`. False after kStop.
bool hand_macros(CompoundFile& file, const std::vector<Reached>& reached, MemberSink& sink) {
  // The streams of every storage by their case-folded names, for the modules' look-ups.
  std::unordered_map<std::string, std::uint32_t> streams;
  auto key = [](std::uint32_t parent, std::string_view name) {
    std::string k = std::to_string(parent) + '/';
    for (char c : name) k.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return k;
  };
  for (const Reached& r : reached) {
    if (file.entry(r.index).type == kStream) {
      streams.emplace(key(r.parent, file.entry(r.index).name), r.index);
    }
  }
  for (const Reached& dir : reached) {
    const Entry& dir_entry = file.entry(dir.index);
    if (dir_entry.type != kStream || !same_name(dir_entry.name, "dir") ||
        !same_name(file.entry(dir.parent).name, "VBA")) {
      continue;
    }
    if (sink.should_stop()) return false;
    StreamReader raw(file, dir_entry);
    VbaDecompressor expanded(raw);
    std::optional<std::vector<Module>> modules;
    if (dir_entry.size <= kMaxDirCompressed) {
      if (auto text = read_capped(expanded, kMaxDirExpanded)) modules = parse_dir(*text);
    }
    if (!modules) {
      file.note_damage(kMacrosDamaged);
      continue;
    }
    for (const Module& module : *modules) {
      const auto stream = streams.find(key(dir.parent, module.stream_name));
      if (stream == streams.end() || !module.text_offset) {
        file.note_damage(kMacrosDamaged);
        continue;
      }
      if (sink.should_stop()) return false;
      MemberInfo info;
      info.name = file.path(stream->second) + ".vbs";
      ModuleSource source(file, file.entry(stream->second), *module.text_offset);
      if (sink.member(info, source) == Visit::kStop) return false;
    }
  }
  return true;
}

}  // namespace

void read_ole2(ByteSource& source, MemberSink& sink) {
  try {
    CompoundFile file(source);
    if (!file.open()) {
      sink.unreadable(file.damage());
      return;
    }
    const std::vector<Reached> reached = file.walk();
    for (const Reached& r : reached) {
      const Entry& e = file.entry(r.index);
      if (e.type != kStream) continue;
      if (sink.should_stop()) return;
      MemberInfo info;
      info.name = file.path(r.index);
      info.size = e.size;
      // An encrypted document keeps its real content in this stream, readable only with the
      // password.
      info.encrypted = same_name(e.name, "EncryptedPackage");
      StreamReader data(file, e);
      if (sink.member(info, data) == Visit::kStop) return;
    }
    if (!hand_macros(file, reached, sink)) return;
    if (!file.damage().empty()) sink.unreadable(file.damage());
  } catch (const std::exception&) {
    sink.unreadable("内存不足");
  }
}

}  // namespace ardyx
