/*
 * Loads digest lists from text files into compact sorted tables, threats and allows apart with one
 * table per digest kind, and answers lookups by digest and file size. add_folder picks files by
 * name, add_file cuts them into lines, line() checks a line and appends a record, and build()
 * sorts the tables, drops repeats and moves the result out. A table gives no hits until it has
 * been sorted. Names are stored once as stems in a text that the tables share through ids, with a
 * varying number kept in the record.
 */
#include "engine/signature_sets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/text.h"
#include "engine/error_text.h"
#include "engine/virus_db.h"
#include "platform/dir_list.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ardyx {
namespace {

constexpr std::uint32_t kNoNumber = 0xFFFFFFu;  // in 3 bytes: the name has no number of its own
// Ids are stored in 3 bytes as well; they run from 0 to 0xFFFFFE, so a full set still fits the
// field.
constexpr std::uint32_t kMaxStems = 0xFFFFFFu;
constexpr std::size_t kReadPiece = 1 << 20;
constexpr std::size_t kMaxLine = 4096;
// Marks where a stem's number was cut out. line() refuses names with characters below 0x20, so a
// name cannot bring this byte itself.
constexpr char kNumberMark = '\x01';

// Writes the lowest `bytes` bytes of `value`, highest first. In this order memcmp on records sorts
// the fields by value: 255 is 00 00 00 FF and comes before 258, which is 00 00 01 02.
void put_be(unsigned char* at, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<unsigned char>(value);
}
std::uint32_t get_be(const unsigned char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

// Hexadecimal digits' values; 0xFF for anything else.
struct HexTable {
  unsigned char value[256];
  constexpr HexTable() : value{} {
    for (int i = 0; i < 256; ++i) value[i] = 0xFF;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 6; ++i) {
      value['a' + i] = static_cast<unsigned char>(10 + i);
      value['A' + i] = static_cast<unsigned char>(10 + i);
    }
  }
};
constexpr HexTable kHex;

// `hex` must have an even length and `out` room for half of it. line() checks the length first;
// its longest digest, 64 digits, fills 32 bytes. After a false return `out` may be partly written.
bool decode_hex(std::string_view hex, unsigned char* out) {
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const unsigned char hi = kHex.value[static_cast<unsigned char>(hex[i])];
    const unsigned char lo = kHex.value[static_cast<unsigned char>(hex[i + 1])];
    // A digit's value is at most 0x0F, so the two together give 0xFF only when at least one lookup
    // did.
    if ((hi | lo) == 0xFF) return false;
    out[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

// Line feed is absent because add_file has already cut the text at it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An empty text is refused, so an empty size or level field is malformed and not zero.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

// The enumerators' values must follow the order of the tables: MD5, SHA-1, SHA-256. needs() relies
// on the same order with plain indices.
int kind_index(DigestKind kind) { return static_cast<int>(kind); }

// A digest that starts with 12 34 falls in bucket 0x1234, which is 4660. The high byte leads, so
// buckets follow the sorted order of the records.
std::uint32_t bucket_of(const unsigned char* record) {
  return static_cast<std::uint32_t>(record[0]) << 8 | record[1];
}

// Puts `count` records of r bytes in order of their byte `at`, in place (one pass that counts,
// one that swaps each record into its place); `ends` gets where each of the 256 groups ends.
template <std::size_t r>
void spread_by_byte(unsigned char* bytes, std::size_t count, std::size_t at,
                    std::array<std::size_t, 256>& ends) {
  // Holds the group sizes first, then the place where each group's next record goes: sizes 2, 0, 3
  // become starts 0, 2, 2 with ends 2, 2, 5.
  std::array<std::size_t, 256> next{};
  for (std::size_t i = 0; i < count; ++i) ++next[bytes[i * r + at]];
  std::size_t sum = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    const std::size_t n = next[b];
    next[b] = sum;
    sum += n;
    ends[b] = sum;
  }
  unsigned char held[r];
  for (std::size_t b = 0; b < 256; ++b) {
    // Each swap puts one record in its final group, so there are at most `count` swaps. With bytes
    // 1, 0 the first record goes to slot 1, and the one that lands in slot 0 is found at home on
    // the next turn. Records with equal bytes may trade places.
    while (next[b] < ends[b]) {
      unsigned char* here = bytes + next[b] * r;
      const unsigned char home = here[at];
      if (home == b) {
        ++next[b];
        continue;
      }
      unsigned char* there = bytes + next[home] * r;
      std::memcpy(held, there, r);
      std::memcpy(there, here, r);
      std::memcpy(here, held, r);
      ++next[home];
    }
  }
}

// Sorts `count` records of r bytes by all their bytes, in place: by the first byte, then within
// each group by the second (256 groups at a time keep the swaps within the caches), then each
// group of equal first two bytes on its own, which random digests leave a few records long.
template <std::size_t r>
void sort_records(unsigned char* bytes, std::size_t count) {
  std::array<std::size_t, 256> outer{};
  std::array<std::size_t, 256> inner{};
  spread_by_byte<r>(bytes, count, 0, outer);
  unsigned char held[r];
  std::size_t outer_begin = 0;
  for (std::size_t a = 0; a < 256; ++a) {
    unsigned char* group = bytes + outer_begin * r;
    const std::size_t group_count = outer[a] - outer_begin;
    // The ends are relative to the group passed in, so `begin` and `inner` count from `group`, not
    // from `bytes`.
    spread_by_byte<r>(group, group_count, 1, inner);
    std::size_t begin = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      unsigned char* first = group + begin * r;
      const std::size_t n = inner[b] - begin;
      if (n > 32) {
        // Many equal prefixes (digests that are not random): a sort of their own.
        struct Rec {
          unsigned char b[r];
        };
        // Rec has alignment 1 and no padding, so an array of them lies exactly over the records
        // and std::sort moves them whole.
        auto* recs = reinterpret_cast<Rec*>(first);
        std::sort(recs, recs + n,
                  [](const Rec& x, const Rec& y) { return std::memcmp(x.b, y.b, r) < 0; });
      } else {
        // Insertion sort for short groups. As in the branch above, the whole record is compared,
        // so equal digests come in order of size, stem and number; sort_unique needs repeats side
        // by side.
        for (std::size_t i = 1; i < n; ++i) {
          std::size_t j = i;
          if (std::memcmp(first + (j - 1) * r, first + j * r, r) <= 0) continue;
          std::memcpy(held, first + j * r, r);
          while (j > 0 && std::memcmp(first + (j - 1) * r, held, r) > 0) {
            std::memcpy(first + j * r, first + (j - 1) * r, r);
            --j;
          }
          std::memcpy(first + j * r, held, r);
        }
      }
      begin = inner[b];
    }
    outer_begin = outer[a];
  }
}

}  // namespace

// ---- Table ----

SignatureSets::Table::Table(Table&& other) noexcept
    : digest_size_(other.digest_size_),
      bytes_(std::exchange(other.bytes_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      sorted_(std::exchange(other.sorted_, false)),
      buckets_(std::move(other.buckets_)),
      any_size_(std::exchange(other.any_size_, false)),
      sizes_(std::move(other.sizes_)),
      size_filter_(std::move(other.size_filter_)) {}

// The self-assignment test keeps free() from destroying the only copy. The source is left empty
// and unsorted, so find() on it gives nothing.
SignatureSets::Table& SignatureSets::Table::operator=(Table&& other) noexcept {
  if (this != &other) {
    std::free(bytes_);
    digest_size_ = other.digest_size_;
    bytes_ = std::exchange(other.bytes_, nullptr);
    count_ = std::exchange(other.count_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    sorted_ = std::exchange(other.sorted_, false);
    buckets_ = std::move(other.buckets_);
    any_size_ = std::exchange(other.any_size_, false);
    sizes_ = std::move(other.sizes_);
    size_filter_ = std::move(other.size_filter_);
  }
  return *this;
}

SignatureSets::Table::~Table() { std::free(bytes_); }

// Adds digest, size, stem and number, for MD5 16 + 4 + 3 + 3 = 26 bytes. Records are written in
// full here, so appends must come before sort_unique, which shortens the stored ones.
void SignatureSets::Table::append(const unsigned char* digest, std::uint32_t size,
                                  std::uint32_t stem, std::uint32_t number) {
  const std::size_t r = record_size();
  if (count_ == capacity_) {
    // Grown with realloc: a large block is moved by remapping its pages, not copied, so that
    // the load never holds two copies of the records.
    const std::size_t grown = std::max<std::size_t>(1024, capacity_ + capacity_ / 2);
    void* bigger = std::realloc(bytes_, grown * r);
    // bytes_ still owns the old block at this point, so a failed growth leaves the table as it
    // was.
    if (bigger == nullptr) throw std::bad_alloc();
    bytes_ = static_cast<unsigned char*>(bigger);
    capacity_ = grown;
  }
  unsigned char* at = bytes_ + count_ * r;
  std::memcpy(at, digest, digest_size_);
  put_be(at + digest_size_, size, 4);
  put_be(at + digest_size_ + 4, stem, 3);
  put_be(at + digest_size_ + 7, number, 3);
  ++count_;
}

// Brings the records into the form find() reads and returns how many repeats were dropped; a
// second call returns 0. Of records with the same digest and size the lowest stem id stays, and
// ids are given in order of first appearance, so a stem met earlier wins.
std::size_t SignatureSets::Table::sort_unique() {
  if (sorted_) return 0;
  const std::size_t r = record_size();  // the full record, before its first two bytes go
  const std::size_t key = digest_size_ + 4;
  // The sizes are the digest plus 10 bytes for size, stem and number. They must match
  // record_size(), so a change of layout has to change both.
  switch (digest_size_) {
    case 16:
      sort_records<26>(bytes_, count_);
      break;
    case 20:
      sort_records<30>(bytes_, count_);
      break;
    default:
      sort_records<42>(bytes_, count_);
      break;
  }
  // Drops repeats of a digest and size (the first, by name, stays), takes the first two bytes
  // out of each record and counts the buckets, in one pass that only moves records down.
  const std::size_t before = count_;
  const std::size_t kept_size = r - 2;
  buckets_.assign(65537, 0);
  std::size_t kept = 0;
  const unsigned char* last = nullptr;
  // A copy is needed because the move below can overwrite the record it came from; `last` only
  // tells whether there was one yet.
  std::vector<unsigned char> last_key(key);
  for (std::size_t i = 0; i < count_; ++i) {
    const unsigned char* record = bytes_ + i * r;
    if (last != nullptr && std::memcmp(last_key.data(), record, key) == 0) continue;
    std::memcpy(last_key.data(), record, key);
    last = record;
    // Counted one place further on, so that the sum below turns counts into starts. With 2 records
    // in bucket 0, none in 1 and 3 in 2, the values 0 2 0 3 become 0 2 2 5, and bucket b spans
    // buckets_[b] to buckets_[b + 1].
    ++buckets_[bucket_of(record) + 1];
    // The target never passes the source, since kept <= i and kept_size < r, so no unread record
    // is lost. The two can overlap, as for the first record, which moves by 2 bytes; hence
    // memmove.
    std::memmove(bytes_ + kept * kept_size, record + 2, kept_size);
    ++kept;
  }
  for (std::size_t b = 1; b <= 65536; ++b) buckets_[b] += buckets_[b - 1];
  count_ = kept;
  // From here on record_size() means the shortened record, which the realloc and the size scan
  // below count on.
  sorted_ = true;
  // An empty table gives back its buckets too, so find() has to test count_ before it indexes
  // them.
  if (count_ == 0) {
    std::free(bytes_);
    bytes_ = nullptr;
    capacity_ = 0;
    buckets_.clear();
    buckets_.shrink_to_fit();
  } else if (void* fitted = std::realloc(bytes_, count_ * record_size())) {
    bytes_ = static_cast<unsigned char*>(fitted);
    capacity_ = count_;
  }
  sizes_.clear();
  size_filter_.clear();
  any_size_ = false;
  // Only the SHA tables are asked which sizes they list: every read gives the MD5 anyway.
  if (digest_size_ == 16) return before - count_;
  const std::size_t stored = record_size();
  // Up to kExactSizes records the sizes are kept as a sorted list. Beyond that a bit array of
  // fixed size is used, which may say yes to a size that is not listed but does not miss one that
  // is.
  const bool filtered = count_ > kExactSizes;
  if (filtered) {
    size_filter_.assign(kFilterBits / 64, 0);
  } else {
    sizes_.reserve(count_);
  }
  for (std::size_t i = 0; i < count_; ++i) {
    // The size follows the digest, whose first two bytes are no longer stored, hence the - 2.
    const std::uint32_t size = get_be(bytes_ + i * stored + digest_size_ - 2, 4);
    if (size == kAnySize) {
      any_size_ = true;
    } else if (filtered) {
      const std::uint32_t bit = filter_bit(size);
      size_filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    } else {
      sizes_.push_back(size);
    }
  }
  std::sort(sizes_.begin(), sizes_.end());
  sizes_.erase(std::unique(sizes_.begin(), sizes_.end()), sizes_.end());
  sizes_.shrink_to_fit();
  return before - count_;
}

// Bisects the digest's bucket for the first record not below it, then walks the records of that
// digest until one lists this size or any size. The bucket stands for the first two bytes, so
// comparison starts at digest + 2. An empty or unsorted table has no buckets and gives no value.
std::optional<SignatureSets::Table::Name> SignatureSets::Table::find(const unsigned char* digest,
                                                                     std::uint64_t size) const {
  if (count_ == 0 || !sorted_) return std::nullopt;
  const std::size_t r = record_size();
  const std::size_t rest = digest_size_ - 2;
  const std::uint32_t bucket = bucket_of(digest);
  std::size_t lo = buckets_[bucket];
  std::size_t hi = buckets_[bucket + 1];
  const std::size_t end = hi;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (std::memcmp(bytes_ + mid * r, digest + 2, rest) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // A file of kHugeSize bytes or more is looked up as kAnySize, so it matches only records that
  // list any size.
  const std::uint32_t wanted = size >= kHugeSize ? kAnySize : static_cast<std::uint32_t>(size);
  for (std::size_t i = lo; i < end; ++i) {
    const unsigned char* record = bytes_ + i * r;
    if (std::memcmp(record, digest + 2, rest) != 0) break;
    const std::uint32_t listed = get_be(record + rest, 4);
    if (listed == wanted || listed == kAnySize)
      return Name{get_be(record + rest + 4, 3), get_be(record + rest + 7, 3)};
  }
  return std::nullopt;
}

// Tells whether a digest is worth computing for a file of this size. A yes from the filter can be
// wrong when two sizes share a bit, and then costs one digest that finds nothing; a no is certain.
// sort_unique leaves these fields empty for MD5, so MD5 tables are not to be asked.
bool SignatureSets::Table::lists_size(std::uint64_t size) const {
  if (any_size_) return true;
  if (size >= kHugeSize) return false;
  const auto size32 = static_cast<std::uint32_t>(size);
  if (!size_filter_.empty()) {
    const std::uint32_t bit = filter_bit(size32);
    return (size_filter_[bit / 64] >> (bit % 64) & 1) != 0;
  }
  return std::binary_search(sizes_.begin(), sizes_.end(), size32);
}

// The shift leaves the top 23 bits of the 64-bit product, so the result is below 8388608 and the
// filter needs at least that many bits.
std::uint32_t SignatureSets::Table::filter_bit(std::uint32_t size) {
  // A multiplicative hash: neighbouring sizes land far apart.
  return static_cast<std::uint32_t>((std::uint64_t{size} * 0x9E3779B97F4A7C15ull) >> 41);
}

std::size_t SignatureSets::Table::memory() const {
  return capacity_ * record_size() + (buckets_.capacity() + sizes_.capacity()) * 4 +
         size_filter_.capacity() * 8;
}

// ---- Text ----

SignatureSets::Text::Text(Text&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SignatureSets::Text& SignatureSets::Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    std::free(bytes_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SignatureSets::Text::~Text() { std::free(bytes_); }

// `bytes` must not point into this text, since realloc may move the block before the copy. Growth
// is by half, or to the needed size if that is more: adding 3000 bytes to 4000 in a block of 4096
// makes it 7000, not 6144.
void SignatureSets::Text::append(std::string_view bytes) {
  if (size_ + bytes.size() > capacity_) {
    const std::size_t grown =
        std::max({std::size_t{4096}, capacity_ + capacity_ / 2, size_ + bytes.size()});
    void* bigger = std::realloc(bytes_, grown);
    if (bigger == nullptr) throw std::bad_alloc();
    bytes_ = static_cast<char*>(bigger);
    capacity_ = grown;
  }
  if (!bytes.empty()) std::memcpy(bytes_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SignatureSets::Text::shrink_to_fit() {
  // An empty text keeps its block: realloc to 0 bytes may free it and return null, and bytes_
  // would dangle.
  if (size_ == capacity_ || size_ == 0) return;
  if (void* fitted = std::realloc(bytes_, size_)) {
    bytes_ = static_cast<char*>(fitted);
    capacity_ = size_;
  }
}

// ---- SignatureSets ----

SignatureSets::SignatureSets()
    : threats_{Table(16), Table(20), Table(32)}, allows_{Table(16), Table(20), Table(32)} {}
SignatureSets::SignatureSets(SignatureSets&&) noexcept = default;
SignatureSets& SignatureSets::operator=(SignatureSets&&) noexcept = default;
SignatureSets::~SignatureSets() = default;

const SignatureSets::Table& SignatureSets::table(DigestKind kind, bool allow) const {
  return (allow ? allows_ : threats_)[kind_index(kind)];
}

// Stem i runs from stem_starts_[i] to stem_starts_[i + 1], so there is one start more than stems;
// an id without an end gives an empty name. The number goes back in at the mark: 123456 between
// "Win.Trojan.Agent-" and "-0" restores the full name.
std::string SignatureSets::name_of(Table::Name name) const {
  if (name.stem + 1 >= stem_starts_.size()) return {};
  std::string text(stem_text_.view().substr(stem_starts_[name.stem],
                                            stem_starts_[name.stem + 1] - stem_starts_[name.stem]));
  const std::size_t mark = text.find(kNumberMark);
  if (mark != std::string::npos) text.replace(mark, 1, std::to_string(name.number));
  return text;
}

// Looks at the threat tables alone; an allow entry for the same digest does not suppress the hit
// here.
std::optional<std::string> SignatureSets::find(DigestKind kind, const unsigned char* digest,
                                               std::uint64_t size) const {
  const std::optional<Table::Name> name = table(kind, false).find(digest, size);
  if (!name) return std::nullopt;
  return name_of(*name);
}

bool SignatureSets::allowed(DigestKind kind, const unsigned char* digest,
                            std::uint64_t size) const {
  return table(kind, true).find(digest, size).has_value();
}

// The allow tables are asked too, because an allow entry can match only if its digest was
// computed.
ShaNeeds SignatureSets::needs(std::uint64_t size) const {
  ShaNeeds out;
  out.sha1 = threats_[1].lists_size(size) || allows_[1].lists_size(size);
  out.sha256 = threats_[2].lists_size(size) || allows_[2].lists_size(size);
  return out;
}

// The count goes in first, so the same bytes divided differently between tables give another
// digest. It is hashed in the machine's own byte order.
void SignatureSets::Table::feed(platform::Sha256& digest) const {
  const std::uint64_t count = count_;
  digest.update(&count, sizeof count);
  if (count_ > 0) digest.update(bytes_, count_ * record_size());
}

// Allow records are not hashed. Still, records hold stem ids and the text holds the stems of both
// lists, so reading the files in another order, or a new name in an allow list, can change the
// value. Empty when there are no threats or the digest fails.
std::string SignatureSets::threat_fingerprint() const {
  if (threat_count() == 0) return {};
  platform::Sha256 digest;
  for (const Table& table : threats_) table.feed(digest);
  // The names too: a record holds only its name's number.
  digest.update(stem_text_.view().data(), stem_text_.size());
  const std::optional<platform::Sha256Digest> d = digest.finish();
  if (!d) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : *d) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

std::size_t SignatureSets::threat_count() const {
  return threats_[0].size() + threats_[1].size() + threats_[2].size();
}

std::size_t SignatureSets::allow_count() const {
  return allows_[0].size() + allows_[1].size() + allows_[2].size();
}

std::size_t SignatureSets::memory() const {
  std::size_t total = 0;
  for (const Table& t : threats_) total += t.memory();
  for (const Table& t : allows_) total += t.memory();
  return total + stem_text_.capacity() + stem_starts_.capacity() * 4;
}

// The order of the suffix tests does not matter: the dot belongs to the suffix, so "a.sfp" does
// not end in ".fp".
std::optional<SourceFile::Kind> SignatureSets::kind_of(std::string_view file_name) {
  if (iequals(file_name, "md5v2.dat")) return SourceFile::Kind::kMd5v2;
  if (ends_with_ci(file_name, ".hdb")) return SourceFile::Kind::kHdb;
  if (ends_with_ci(file_name, ".hsb")) return SourceFile::Kind::kHsb;
  if (ends_with_ci(file_name, ".fp")) return SourceFile::Kind::kAllowHdb;
  if (ends_with_ci(file_name, ".sfp")) return SourceFile::Kind::kAllowHsb;
  return std::nullopt;
}

// ---- Builder ----

struct SignatureSets::Builder::Impl {
  SignatureSets sets;
  // The stems' ids by their text, open addressing over the stems in `sets`: 4 bytes a slot,
  // where a map of strings would take some 80 bytes a stem.
  static constexpr std::uint32_t kFree = 0xFFFFFFFFu;
  // The number of slots must stay a power of two, because size - 1 serves as the mask; doubling
  // from 1024 keeps it so.
  std::vector<std::uint32_t> slots = std::vector<std::uint32_t>(1024, kFree);
  std::string stem;  // the current line's stem, its memory reused from line to line

  // The view points into stem_text_ and holds only until the next append.
  std::string_view stem_at(std::uint32_t id) const {
    return sets.stem_text_.view().substr(sets.stem_starts_[id],
                                         sets.stem_starts_[id + 1] - sets.stem_starts_[id]);
  }
  static std::size_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
  // The slot that holds `text`'s id, or the free slot where it goes.
  std::size_t slot_of(std::string_view text) const {
    const std::size_t mask = slots.size() - 1;
    // name_id keeps at least half of the slots free, so the search reaches a free one.
    for (std::size_t i = hash(text) & mask;; i = (i + 1) & mask) {
      if (slots[i] == kFree || stem_at(slots[i]) == text) return i;
    }
  }
  void grow_slots() {
    // Allocated before `slots` is touched, so running out of memory leaves the old table in use.
    std::vector<std::uint32_t> old(slots.size() * 2, kFree);
    old.swap(slots);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t id : old) {
      if (id == kFree) continue;
      // The wider mask can move a stem, so each is placed anew. Stems already in the table differ
      // from one another, so a free slot is enough and no texts are compared.
      std::size_t i = hash(stem_at(id)) & mask;
      while (slots[i] != kFree) i = (i + 1) & mask;
      slots[i] = id;
    }
  }

  // The id of a name's stem, the name's number in `number`; no value when the stems are full.
  std::optional<std::uint32_t> name_id(std::string_view name, std::uint32_t& number) {
    // The longest run of digits (the last of equal ones) becomes the number when it reads back
    // the same (no leading zero) and fits: names such as "Win.Trojan.Agent-123456-0" then share
    // one stem.
    std::size_t begin = 0;
    std::size_t end = 0;
    for (std::size_t i = 0; i < name.size();) {
      if (!(name[i] >= '0' && name[i] <= '9')) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
      // In "Win.Trojan.Agent-123456-0" the final 0 is shorter than 123456 and does not replace it;
      // in "A-12-34" the equal run 34 does replace 12.
      if (j - i >= end - begin) begin = i, end = j;
      i = j;
    }
    number = kNoNumber;
    stem.clear();
    const std::size_t digits = end - begin;
    // Eight digits reach 99999999, which fits 32 bits without overflow. "007" stays whole, because
    // name_of would write it back as 7.
    if (digits > 0 && digits <= 8 && (name[begin] != '0' || digits == 1)) {
      std::uint32_t value = 0;
      for (std::size_t i = begin; i < end; ++i) value = value * 10 + (name[i] - '0');
      // 16777215 is kNoNumber itself, so 16777214 is the largest number split off.
      if (value < kNoNumber) {
        number = value;
        stem.append(name.substr(0, begin));
        stem.push_back(kNumberMark);
        stem.append(name.substr(end));
      }
    }
    if (number == kNoNumber) stem.assign(name);
    std::size_t slot = slot_of(stem);
    // Looked up before the limits are tested, so a full set still takes names whose stem it knows.
    if (slots[slot] != kFree) return slots[slot];
    const std::size_t count = sets.stem_starts_.size() - 1;
    // Starts are 32-bit, so the text may not grow past 0xFFFFFFFF bytes. Nothing has been added
    // yet when this refuses.
    if (count >= kMaxStems || sets.stem_text_.size() + stem.size() > 0xFFFFFFFFu)
      return std::nullopt;
    const auto id = static_cast<std::uint32_t>(count);
    sets.stem_text_.append(stem);
    sets.stem_starts_.push_back(static_cast<std::uint32_t>(sets.stem_text_.size()));
    slots[slot] = id;
    // The 513th stem takes 1024 slots to 2048. This comes after the id is stored, because `slot`
    // is a position in the old table.
    if ((count + 1) * 2 > slots.size()) grow_slots();
    return id;
  }

  // One line of a set file of `kind`; the reason in the user's words when it cannot be read.
  std::optional<std::string> line(std::string_view text, SourceFile::Kind kind) {
    // Has room for one field more than is allowed: a sixth is refused by the count below, and a
    // seventh ends the loop before it is written past the array.
    std::array<std::string_view, 6> fields;
    std::size_t n = 0;
    for (;;) {
      const std::size_t colon = text.find(':');
      if (n == fields.size()) return "字段过多 (应为 摘要:大小:名称, 其后至多两个级别字段)";
      fields[n++] = trim(text.substr(0, colon));
      if (colon == std::string_view::npos) break;
      text.remove_prefix(colon + 1);
    }
    if (n < 3) return "字段不足 (应为 摘要:大小:名称)";
    if (n > 5) return "字段过多 (应为 摘要:大小:名称, 其后至多两个级别字段)";
    // The level fields are checked but not kept. A colon at the end of the line makes an empty
    // field, which fails here.
    for (std::size_t i = 3; i < n; ++i) {
      if (!all_digits(fields[i])) return "级别字段不是数字: " + text::display_text(fields[i]);
    }

    const std::string_view hash = fields[0];
    const bool allow = kind == SourceFile::Kind::kAllowHdb || kind == SourceFile::Kind::kAllowHsb;
    const bool sha_file = kind == SourceFile::Kind::kHsb || kind == SourceFile::Kind::kAllowHsb;
    DigestKind digest_kind = DigestKind::kMd5;
    if (sha_file) {
      if (hash.size() == 40) {
        digest_kind = DigestKind::kSha1;
      } else if (hash.size() == 64) {
        digest_kind = DigestKind::kSha256;
      } else if (hash.size() == 32) {
        // An MD5 in one of these files is accepted too and goes to the MD5 table.
        digest_kind = DigestKind::kMd5;
      } else {
        return "摘要长度不对: 应为 40 位 (SHA-1) 或 64 位 (SHA-256) 十六进制数";
      }
    } else if (hash.size() != 32) {
      return "摘要长度不对: 应为 32 位十六进制数 (MD5)";
    }
    unsigned char digest[32];
    if (!decode_hex(hash, digest)) return "摘要含有十六进制数字以外的字符";

    std::uint32_t size = kAnySize;
    const std::string_view size_text = fields[1];
    if (size_text != "*") {
      if (!all_digits(size_text)) return "大小不是数字或 *: " + text::display_text(size_text);
      std::uint64_t value = 0;
      for (char c : size_text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Stopping here keeps a long run of digits from overflowing the value.
        if (value >= kHugeSize) {
          value = kHugeSize;
          break;
        }
      }
      size = static_cast<std::uint32_t>(value);
    }

    std::string_view name = fields[2];
    if (kind == SourceFile::Kind::kMd5v2 && name.size() >= 5 && iequals(name.substr(0, 5), "{MD5}"))
      name.remove_prefix(5);
    name = trim(name);
    if (name.empty()) return "缺少名称";
    if (!text::is_valid_utf8(name)) return "名称不是有效的 UTF-8 文本";
    // This also keeps kNumberMark out of names; with such a byte in a name, name_of could put the
    // number in the wrong place. The cast keeps UTF-8 bytes above 0x7F from counting as negative.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
      return "名称含有控制字符";

    std::uint32_t number = kNoNumber;
    const std::optional<std::uint32_t> stem = name_id(name, number);
    if (!stem) return "名称过多, 无法再收";
    Table& t = (allow ? sets.allows_ : sets.threats_)[kind_index(digest_kind)];
    t.append(digest, size, *stem, number);
    return std::nullopt;
  }
};

SignatureSets::Builder::Builder() : impl_(std::make_unique<Impl>()) {}
SignatureSets::Builder::~Builder() = default;

// Reads in pieces of 1 MiB, so the buffers do not grow with the file. A bad line goes into
// `problems` with its number and reading goes on; `refused` is set when the file cannot be opened.
SourceFile SignatureSets::Builder::add_file(const std::string& path, SourceFile::Kind kind) {
  SourceFile out;
  out.path = path;
  out.kind = kind;
  platform::Error error;
  std::optional<platform::InputFile> in = platform::InputFile::open(path, &error);
  if (!in) {
    out.refused = "无法读取: " + error_text(error);
    return out;
  }
  std::string buffer(kReadPiece, '\0');
  std::string carry;  // the start of a line cut by the end of a piece
  std::size_t line_number = 0;
  bool after_cr = false;  // the last line ended in CR: an LF right after it ends nothing
  bool overlong = false;  // the current line has run past kMaxLine

  // Blank and comment lines are counted too, so the reported numbers are positions in the file.
  const auto end_line = [&](std::string_view text) {
    ++line_number;
    // The text of an overlong line may be just its tail, so it is reported and not parsed.
    if (overlong) {
      overlong = false;
      out.problems.push_back({line_number, "行过长 (超过 4096 字节)"});
      return;
    }
    // A UTF-8 byte order mark would otherwise become part of the first digest.
    if (line_number == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    text = trim(text);
    if (text.empty() || text.front() == '#') return;
    if (std::optional<std::string> problem = impl_->line(text, kind)) {
      out.problems.push_back({line_number, std::move(*problem)});
    } else {
      ++out.entries;
    }
  };

  for (;;) {
    std::optional<std::size_t> got = in->read(buffer.data(), buffer.size(), &error);
    // Number 0 stands for the file as a whole. A line still in `carry` is dropped, since its end
    // was not read.
    if (!got) {
      // What was read stays: a file that fails part-way still gave its first lines.
      out.problems.push_back({0, "读取中断: " + error_text(error)});
      return out;
    }
    if (*got == 0) break;
    std::string_view piece(buffer.data(), *got);
    // A CR LF pair was split between two reads. Left in, the LF would count as an empty line and
    // shift the numbers after it.
    if (after_cr && piece.front() == '\n') piece.remove_prefix(1);
    after_cr = false;
    while (!piece.empty()) {
      std::size_t at = 0;
      while (at < piece.size() && piece[at] != '\n' && piece[at] != '\r') ++at;
      if (at == piece.size()) {
        if (!overlong) {
          if (carry.size() + piece.size() > kMaxLine) {
            // The rest of the line is skipped until its end is found, so `carry` holds at most
            // kMaxLine bytes between reads.
            overlong = true;
            carry.clear();
          } else {
            carry.append(piece);
          }
        }
        break;
      }
      const std::string_view text = piece.substr(0, at);
      if (!carry.empty()) {
        if (carry.size() + text.size() > kMaxLine) overlong = true;
        carry.append(text);
        end_line(carry);
        carry.clear();
      } else {
        // A line marked overlong in an earlier piece also comes here, with `carry` cleared; the
        // flag is still set, so end_line reports it.
        if (text.size() > kMaxLine) overlong = true;
        end_line(text);
      }
      const bool cr = piece[at] == '\r';
      piece.remove_prefix(at + 1);
      if (cr) {
        if (piece.empty()) {
          after_cr = true;
        } else if (piece.front() == '\n') {
          piece.remove_prefix(1);
        }
      }
    }
  }
  // Handles a last line without a line end. An overlong one has left `carry` empty, so the flag
  // must be tested as well.
  if (!carry.empty() || overlong) end_line(carry);
  return out;
}

// Returns the folder's error, empty when it was read or does not exist. Trouble with a single file
// is told in its SourceFile.
std::string SignatureSets::Builder::add_folder(const std::string& folder,
                                               std::vector<SourceFile>& out) {
  platform::DirReader dir(folder);
  if (!dir.is_open()) {
    if (platform::is_missing(dir.error())) return {};
    return "无法打开文件夹 " + folder + ": " + error_text(platform::Error(dir.error()));
  }
  std::vector<platform::DirEntry> entries;
  if (!dir.read_all(entries))
    return "无法读取文件夹 " + folder + ": " + error_text(platform::Error(dir.error()));
  // Listing order depends on the file system. Sorting fixes the order of stem ids, and with it
  // which repeats are kept and the value of threat_fingerprint().
  std::sort(
      entries.begin(), entries.end(),
      [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  for (const platform::DirEntry& entry : entries) {
    const std::optional<SourceFile::Kind> kind = kind_of(entry.name);
    if (!kind) continue;
    const std::optional<platform::FileStatus> st = dir.status(entry.name, true);
    // An entry whose status cannot be had is still tried, so a failed open shows up in `out`.
    if (st && st->type == platform::EntryType::kDirectory) continue;
    out.push_back(add_file(platform::join(folder, entry.name), *kind));
  }
  return {};
}

// Ends the Builder's use: the slots are freed and not set up again, so no file may be added
// afterwards.
SignatureSets SignatureSets::Builder::build() {
  for (Table& t : impl_->sets.threats_) t.sort_unique();
  for (Table& t : impl_->sets.allows_) t.sort_unique();
  impl_->slots.clear();
  impl_->slots.shrink_to_fit();
  impl_->sets.stem_text_.shrink_to_fit();
  impl_->sets.stem_starts_.shrink_to_fit();
  SignatureSets out = std::move(impl_->sets);
  impl_->sets = SignatureSets();
  return out;
}

// One Builder takes all the folders, so an entry listed in two of them is kept once. A folder that
// fails is noted and the others still load.
SignatureSets::Loaded SignatureSets::load(const std::vector<std::string>& folders) {
  Loaded loaded;
  Builder builder;
  for (const std::string& folder : folders) {
    std::string error = builder.add_folder(folder, loaded.files);
    if (!error.empty()) loaded.folder_errors.push_back(std::move(error));
  }
  loaded.sets = std::make_shared<const SignatureSets>(builder.build());
  return loaded;
}

// A folder that cannot be determined is left out. One that both lookups give appears once, or its
// files would be read twice.
std::vector<std::string> signature_folders() {
  std::vector<std::string> out;
  if (std::optional<std::string> data = platform::data_dir())
    out.push_back(platform::join(platform::join(*data, "ardyx"), "signatures"));
  if (std::optional<std::string> exe = platform::executable_dir()) {
    std::string dir = platform::join(*exe, "signatures");
    if (std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(std::move(dir));
  }
  return out;
}

// Describes the sources that are not signature files, in the same form as those. The external list
// is included only while it is in use.
std::vector<SourceFile> builtin_sources(const VirusDB& db) {
  std::vector<SourceFile> out;
  SourceFile builtin;
  builtin.kind = SourceFile::Kind::kBuiltIn;
  builtin.label = "内置病毒库";
  builtin.entries = db.builtin_db.size();
  out.push_back(builtin);
  SourceFile test;
  test.kind = SourceFile::Kind::kBuiltIn;
  test.label = "内置测试条目 (EICAR)";
  test.entries = 1;
  out.push_back(test);
  if (db.use_external) {
    SourceFile list;
    list.kind = SourceFile::Kind::kVirusDb;
    list.path = db.txt_path;
    list.entries = db.external_db.size();
    out.push_back(list);
  }
  return out;
}

}  // namespace ardyx
