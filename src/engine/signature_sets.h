// The hash signature sets: MD5, SHA-1 and SHA-256 digests with a name and a size (or any size),
// read from the hash list files of `signatures` folders, and the allow lists beside them whose
// digests are never a threat.
//
// Files, by name (case-blind):
//   *.hdb      MD5:size:name
//   *.hsb      SHA1-or-SHA256:size:name (the kind told by the digest's length)
//   md5v2.dat  md5:size:{MD5}name
//   *.fp       allow list in the .hdb layout
//   *.sfp      allow list in the .hsb layout
// In each, the size may be `*` (any size) and one or two trailing level fields (digits) may
// follow the name; white space around fields and the digest's letter case do not matter, and
// blank lines and lines starting with '#' are passed over. Every other line is counted and named
// (file and line) in the sources report, never silently dropped.
//
// The digests are kept as sorted fixed-size binary records (digest, size, name) per kind, the
// names as a shared stem and a number, so that a million entries take some tens of megabytes
// and a lookup is a binary search.
//
// Threading: built by one thread (Builder), immutable afterwards; every const operation may run
// on any number of threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/detection_sources.h"
#include "platform/sha.h"

namespace ardyx {

enum class DigestKind { kMd5, kSha1, kSha256 };

// Which SHA digests a file's verdict needs, beside the MD5 that every read gives.
struct ShaNeeds {
  bool sha1 = false;
  bool sha256 = false;
  bool any() const { return sha1 || sha256; }
  bool operator==(const ShaNeeds&) const = default;
};

class SignatureSets {
 public:
  // A size field of `*`.
  static constexpr std::uint32_t kAnySize = 0xFFFFFFFFu;
  // Sizes from this one on are kept as this one: no file that a scan reads is that large.
  static constexpr std::uint32_t kHugeSize = 0xFFFFFFFEu;

  // One kind's records, sorted. While the table is built, each record is the digest, the size
  // (big-endian) and the name's stem and number (3 bytes each, big-endian), so that byte order
  // is key order. Once sorted, the records are kept in 65,536 buckets by their digest's first
  // two bytes, which are then left out of each record.
  class Table {
   public:
    explicit Table(std::size_t digest_size = 16) : digest_size_(digest_size) {}
    Table(Table&&) noexcept;
    Table& operator=(Table&&) noexcept;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table();

    std::size_t size() const { return count_; }
    // The stem and number of the first entry with this digest and a size of `size` or any size.
    struct Name {
      std::uint32_t stem;
      std::uint32_t number;
    };
    std::optional<Name> find(const unsigned char* digest, std::uint64_t size) const;
    // Whether some entry has this size (an entry of any size counts for every size). Kept for
    // the SHA tables only; an MD5 table answers false.
    bool lists_size(std::uint64_t size) const;
    std::size_t memory() const;
    // Adds the records to `digest` (the table's content in a stable order, once sorted).
    void feed(platform::Sha256& digest) const;

    // Building: appends one record; then sort_unique() once, after which no more are added.
    void append(const unsigned char* digest, std::uint32_t size, std::uint32_t stem,
                std::uint32_t number);
    // Sorts the records and drops each one whose digest and size an earlier one has; returns
    // how many were dropped.
    std::size_t sort_unique();

   private:
    std::size_t record_size() const { return digest_size_ + (sorted_ ? 8 : 10); }

    std::size_t digest_size_;
    unsigned char* bytes_ = nullptr;  // count_ records, malloc'd so that it grows in place
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
    bool sorted_ = false;
    std::vector<std::uint32_t> buckets_;  // once sorted: where each bucket starts, and the end
    // The sizes that the entries list, for the SHA tables: up to kExactSizes entries, the sizes
    // themselves; beyond, a filter of kFilterBits bits (1 MiB) by a hash of the size, which may
    // answer yes for a size no entry has (the SHA is then computed for nothing) but never no
    // for one that an entry has.
    static constexpr std::size_t kExactSizes = 65536;
    static constexpr std::size_t kFilterBits = std::size_t{1} << 23;
    static std::uint32_t filter_bit(std::uint32_t size);
    bool any_size_ = false;                   // some entry has the size `*`
    std::vector<std::uint32_t> sizes_;        // the other sizes, sorted, each once
    std::vector<std::uint64_t> size_filter_;  // or the filter
  };

  SignatureSets();
  SignatureSets(SignatureSets&&) noexcept;
  SignatureSets& operator=(SignatureSets&&) noexcept;
  ~SignatureSets();

  // The threat's name for a file with this digest and size, or no value.
  std::optional<std::string> find(DigestKind kind, const unsigned char* digest,
                                  std::uint64_t size) const;
  // Whether an allow list holds this digest for this size.
  bool allowed(DigestKind kind, const unsigned char* digest, std::uint64_t size) const;
  // The SHA digests that a file of this size needs for the sets to judge it.
  ShaNeeds needs(std::uint64_t size) const;

  // Entries in the threat sets and in the allow lists, each digest and size counted once.
  std::size_t threat_count() const;
  std::size_t allow_count() const;
  bool empty() const { return threat_count() == 0 && allow_count() == 0; }
  // Bytes held by the records and names.
  std::size_t memory() const;
  // What the threat sets list, as 64 hexadecimal digits: the same entries give the same text at
  // every start, other entries another; empty when they list nothing. The clean records of the
  // content steps stand for this too, since a container's clean record hides its members'
  // digests from a signature added later.
  std::string threat_fingerprint() const;

  // The kind of set file a name stands for, or no value for a file of another kind.
  static std::optional<SourceFile::Kind> kind_of(std::string_view file_name);

  // Reads set files into one SignatureSets.
  class Builder {
   public:
    Builder();
    ~Builder();
    // Reads the file at `path` as a set of `kind`, streaming it. The returned SourceFile holds
    // the entries taken and every line that could not be read; `refused` says why a file that
    // cannot be read at all was not taken.
    SourceFile add_file(const std::string& path, SourceFile::Kind kind);
    // Reads every set file in `folder` (not below it), in name order, into `out`. A folder
    // that does not exist gives nothing; one that cannot be listed gives the reason, in the
    // user's words (empty otherwise).
    std::string add_folder(const std::string& folder, std::vector<SourceFile>& out);
    SignatureSets build();

   private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };

  // Reads the `signatures` folders in order: their files and report.
  struct Loaded {
    std::shared_ptr<const SignatureSets> sets;
    std::vector<SourceFile> files;
    std::vector<std::string> folder_errors;  // folders that could not be listed, and why
  };
  static Loaded load(const std::vector<std::string>& folders);

 private:
  const Table& table(DigestKind kind, bool allow) const;
  std::string name_of(Table::Name name) const;

  std::array<Table, 3> threats_;
  std::array<Table, 3> allows_;
  // Bytes grown with realloc, so that a large block grows in place rather than by a copy.
  class Text {
   public:
    Text() = default;
    Text(Text&& other) noexcept;
    Text& operator=(Text&& other) noexcept;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text();
    void append(std::string_view bytes);
    std::string_view view() const { return {bytes_, size_}; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void shrink_to_fit();

   private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  // The names' stems, each a name's text with '\x01' where its number goes, one after the
  // other; stem i is stem_text_[stem_starts_[i], stem_starts_[i + 1]).
  Text stem_text_;
  std::vector<std::uint32_t> stem_starts_{0};
};

// The `signatures` folders, in the order read: the data folder's, then the program's.
std::vector<std::string> signature_folders();

// The report's entries for the built-in lists (the 50 digests, the test entry) and
// virus_db.txt, as `db` has them.
class VirusDB;
std::vector<SourceFile> builtin_sources(const VirusDB& db);

}  // namespace ardyx
