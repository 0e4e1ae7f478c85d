// Files that hold other files: archives, compressed streams, cabinets, mail and compound
// documents. A format reader walks one container and hands each member, as a stream, to a
// MemberSink; the container step is the sink: it budgets what it reads, judges each member with
// the same detector as a file, and opens members that are containers in turn.
//
// Threading: a reader and its sink run on one thread; readers keep no state between calls, so
// any number of containers are read at once on different threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace ardyx {

// Limits of the reading of one top-level file and everything inside it. A container that reaches
// one is reported as not fully scanned, never as clean.
inline constexpr int kContainerMaxDepth = 64;  // containers inside containers, the file itself 0
// A container file larger than this is not opened (reported as not fully scanned).
inline constexpr std::uint64_t kContainerMaxFileBytes = std::uint64_t{512} << 20;
// Bytes read out of one member, and out of all members of one top-level file together.
inline constexpr std::uint64_t kContainerMaxMemberBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kContainerMaxTotalBytes = std::uint64_t{4} << 30;
// Bytes out per byte in, over the whole top-level file, once more than kContainerRatioFrom bytes
// have come out: a higher ratio is a bomb, not a document.
inline constexpr std::uint64_t kContainerMaxRatio = 10000;
inline constexpr std::uint64_t kContainerRatioFrom = std::uint64_t{64} << 20;
// Time for one top-level file and everything inside it, in milliseconds.
inline constexpr std::uint64_t kContainerMaxMillis = 120000;
// Members that are containers themselves are held in memory up to this size to be opened;
// larger ones go to a temporary file that is removed when closed.
inline constexpr std::uint64_t kContainerMemoryMember = std::uint64_t{16} << 20;
// Members of one top-level file, all levels together.
inline constexpr std::uint64_t kContainerMaxMembers = 100000;

// How "outer.zip » dir/inner.exe" joins a container and its member in what the user reads.
inline constexpr std::string_view kMemberSeparator = " » ";

// A container's bytes, read at any offset: a file opened for the scan, a member held in
// memory, or a member spilled to a temporary file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to `n` bytes at `offset`: the count (0 at or past the end), or -1 on failure.
  virtual std::ptrdiff_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t n) = 0;
};

// Bytes held in memory by the caller, who keeps them alive while the source is used.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::ptrdiff_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t n) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(n, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, count);
    return static_cast<std::ptrdiff_t>(count);
  }

 private:
  std::string_view bytes_;
};

// One member's content, read once from its start to its end.
class MemberStream {
 public:
  virtual ~MemberStream() = default;
  // Up to `n` bytes: the count, 0 at the end, -1 when the rest cannot be read (damaged data, an
  // unsupported method, a member that needs a password).
  virtual std::ptrdiff_t read(unsigned char* buffer, std::size_t n) = 0;
};

struct MemberInfo {
  // The member's name inside its container as the container gives it (UTF-8; a path with '/'
  // where the format has folders), for the user to read and for the name rules. A format without
  // names (a compressed stream) gives the container's own name without its compression suffix.
  std::string name;
  // The size the container declares, where it declares one.
  std::optional<std::uint64_t> size;
  // The member cannot be read without a password: the sink reports the container as not fully
  // scanned and the reader goes on with the next member.
  bool encrypted = false;
};

enum class Visit { kContinue, kStop };

// What a format reader hands its members to.
class MemberSink {
 public:
  virtual ~MemberSink() = default;
  // One member: the sink reads as much of `data` as it needs (possibly nothing) before it
  // returns; the reader then goes on with the next member, or returns at once after kStop.
  virtual Visit member(const MemberInfo& info, MemberStream& data) = 0;
  // The container cannot be read in full from here on (damaged, cut short, a method the reader
  // does not know): `why` in the user's words, e.g. "压缩包已损坏". The reader returns after it.
  virtual void unreadable(std::string_view why) = 0;
  // Whether the reader must give up now (a stop request or a budget spent); readers ask between
  // members and inside long work that hands no bytes to the sink, such as skipping a member.
  virtual bool should_stop() const = 0;
};

// The kinds of container, each read by one reader.
enum class ContainerFormat {
  kNone,
  kArchive,  // libarchive: zip (and OOXML, jar, apk), 7z, tar, cpio, ar, iso9660, xar, rar,
             // and the single streams gzip, bzip2, xz, lzma, zstd
  kCab,      // libmspack: Microsoft cabinet
  kChm,      // libmspack: compiled HTML help
  kSzdd,     // libmspack: SZDD ("compress.exe")
  kKwaj,     // libmspack: KWAJ
  kMail,     // a mail or news file (MIME, uuencode, BinHex), or an mbox of many
  kOle2,     // a compound document (.doc, .xls, .ppt, .msi): its streams
};

// The format that a file's first bytes show (up to the first 512 bytes are looked at; fewer
// when the file is shorter), or kNone. Mail, which has no magic of its own, is told by its
// header lines ("From ", "Received:", "Return-Path:", "MIME-Version:", ...) only when `name`
// has a mail extension or no extension.
ContainerFormat sniff_container(std::string_view head, std::string_view name);
// Whether a file of this name (the last component is enough) is a container by its extension
// (case-blind): the archive, compression, cabinet, mail and document extensions that the
// readers open, .jar/.apk/.docm/.xlsm/.pptm/.xlam/.dotm/.msi among them.
bool is_container_name(std::string_view name);
// The same for an extension already lower-cased, with its dot (".zip"): for callers that have it
// at hand, so that a name is not taken apart twice.
bool is_container_extension(std::string_view lowered);

// The readers. Each walks `source` and hands its members to `sink` in the order stored; all
// members that can be reached are handed over unless the sink says stop. Never throw.
void read_archive(ByteSource& source, std::string_view name, MemberSink& sink);
void read_mspack(ContainerFormat format, ByteSource& source, std::string_view name,
                 MemberSink& sink);
void read_mail(ByteSource& source, MemberSink& sink);
void read_ole2(ByteSource& source, MemberSink& sink);

}  // namespace ardyx
