// Archives and compressed streams through libarchive: the bytes come from a ByteSource through
// read, seek and skip callbacks (never a file name, so no path is read in a code page), and
// each regular file of the archive goes to the sink as a stream read in blocks.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/container.h"
#include "platform/utf8_locale.h"

#if defined(_WIN32)
#include <cwchar>
#endif

namespace ardyx {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

// What the callbacks read from.
struct Source {
  ByteSource& bytes;
  MemberSink& sink;
  std::uint64_t position = 0;
  std::unique_ptr<unsigned char[]> block = std::make_unique<unsigned char[]>(kBlock);
};

la_ssize_t read_callback(struct archive* a, void* data, const void** buffer) {
  auto* source = static_cast<Source*>(data);
  // Decompressing a member that the sink passes over hands it no bytes: the budgets are looked
  // at here too, and a spent one ends the archive as a failed read does.
  if (source->sink.should_stop()) {
    archive_set_error(a, EIO, "stopped");
    return -1;
  }
  const std::ptrdiff_t n = source->bytes.read_at(source->position, source->block.get(), kBlock);
  if (n < 0) {
    archive_set_error(a, EIO, "read failed");
    return -1;
  }
  source->position += static_cast<std::uint64_t>(n);
  *buffer = source->block.get();
  return n;
}

la_int64_t seek_callback(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<Source*>(data);
  const auto size = static_cast<la_int64_t>(source->bytes.size());
  la_int64_t target = offset;
  if (whence == SEEK_CUR) target = static_cast<la_int64_t>(source->position) + offset;
  if (whence == SEEK_END) target = size + offset;
  if (target < 0) return ARCHIVE_FATAL;
  source->position = static_cast<std::uint64_t>(target);
  return target;
}

la_int64_t skip_callback(struct archive*, void* data, la_int64_t request) {
  auto* source = static_cast<Source*>(data);
  if (request <= 0) return 0;
  const std::uint64_t size = source->bytes.size();
  const std::uint64_t left = source->position < size ? size - source->position : 0;
  const auto skipped =
      static_cast<la_int64_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(request)));
  source->position += static_cast<std::uint64_t>(skipped);
  return skipped;
}

// The member's content as libarchive decompresses it.
class EntryStream final : public MemberStream {
 public:
  EntryStream(struct archive* a, std::optional<std::uint64_t> size) : a_(a), left_(size) {}
  std::ptrdiff_t read(unsigned char* buffer, std::size_t n) override {
    if (failed_) return -1;
    // No more than the entry declares: the xar reader hands bytes past the end of a member that
    // its compressed data leaves in its buffer.
    if (left_) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *left_));
    if (n == 0) return 0;
    const la_ssize_t got = archive_read_data(a_, buffer, n);
    if (got < 0) {
      failed_ = true;
      fatal_ = got == ARCHIVE_FATAL;
      return -1;
    }
    if (left_) *left_ -= static_cast<std::uint64_t>(got);
    return static_cast<std::ptrdiff_t>(got);
  }
  // The archive itself cannot be read on: the member's failure (a method not known, a password
  // needed) leaves the next members readable otherwise.
  bool fatal() const { return fatal_; }

 private:
  struct archive* a_;
  std::optional<std::uint64_t> left_;
  bool failed_ = false;
  bool fatal_ = false;
};

std::string entry_name(struct archive_entry* entry) {
#if defined(_WIN32)
  // The wide name is the only one that holds Chinese and other non-Latin names whatever the
  // system's code page.
  if (const wchar_t* wide = archive_entry_pathname_w(entry)) {
    std::string out;
    for (const wchar_t* p = wide; *p != 0; ++p) {
      char32_t c = static_cast<char32_t>(*p);
      if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00);
        ++p;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
  return {};
#else
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* raw = archive_entry_pathname(entry)) return raw;
  return {};
#endif
}

// A single compressed stream has no names: the container's own, without its suffix.
std::string stream_name(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return name.empty() ? std::string("data") : std::string(name);
}

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

}  // namespace

void read_archive(ByteSource& bytes, std::string_view name, MemberSink& sink) {
  // libarchive converts names through the thread's locale: UTF-8 keeps them whole.
  const platform::Utf8LocaleScope utf8;
  try {
    std::unique_ptr<struct archive, ArchiveDeleter> owned(archive_read_new());
    struct archive* a = owned.get();
    if (a == nullptr) {
      sink.unreadable("内存不足，无法打开压缩包");
      return;
    }
    // Filters named one by one: "all" also registers those that libarchive runs as outside
    // programs found on the search path (lrzip, grzip, lzop, and lz4 where it was built without
    // the library), which a hostile file must never get to start.
    for (int (*filter)(struct archive*) :
         {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
          archive_read_support_filter_xz, archive_read_support_filter_lzma,
          archive_read_support_filter_lzip, archive_read_support_filter_zstd,
          archive_read_support_filter_compress, archive_read_support_filter_uu}) {
      filter(a);
    }
    // lz4 only where the library reads it itself (ARCHIVE_WARN: through an outside program).
    {
      std::unique_ptr<struct archive, ArchiveDeleter> probe(archive_read_new());
      if (probe && archive_read_support_filter_lz4(probe.get()) == ARCHIVE_OK) {
        archive_read_support_filter_lz4(a);
      }
    }
    archive_read_support_format_all(a);
    // A compressed stream of anything but an archive: its content as one member.
    archive_read_support_format_raw(a);
    Source source{bytes, sink};
    archive_read_set_read_callback(a, read_callback);
    archive_read_set_seek_callback(a, seek_callback);
    archive_read_set_skip_callback(a, skip_callback);
    archive_read_set_callback_data(a, &source);
    if (archive_read_open1(a) != ARCHIVE_OK) {
      if (sink.should_stop()) return;
      if (archive_read_has_encrypted_entries(a) > 0) {
        sink.unreadable("压缩包已加密");
      } else {
        sink.unreadable("压缩包已损坏或格式无法识别");
      }
      return;
    }
    bool first = true;
    for (;;) {
      if (sink.should_stop()) return;
      struct archive_entry* entry = nullptr;
      const int status = archive_read_next_header(a, &entry);
      if (status == ARCHIVE_EOF) return;
      if (status < ARCHIVE_WARN) {
        if (sink.should_stop()) return;
        // A 7z or rar whose names are encrypted stops here.
        if (archive_read_has_encrypted_entries(a) > 0) {
          sink.unreadable("压缩包已加密");
        } else if (first) {
          sink.unreadable("压缩包已损坏或格式无法识别");
        } else {
          sink.unreadable("压缩包已损坏或不完整");
        }
        return;
      }
      const bool raw = archive_format(a) == ARCHIVE_FORMAT_RAW;
      if (first && raw && archive_filter_count(a) <= 1) {
        // The raw reader takes any bytes; without a compression filter below it they are not
        // an archive at all.
        sink.unreadable("压缩包已损坏或格式无法识别");
        return;
      }
      first = false;
      if (archive_entry_filetype(entry) != AE_IFREG) continue;
      // A hard link's data is stored with the entry it links to.
      if (archive_entry_hardlink(entry) != nullptr && archive_entry_size(entry) == 0) continue;
      MemberInfo info;
      info.name = raw ? stream_name(name) : entry_name(entry);
      if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
        info.size = static_cast<std::uint64_t>(archive_entry_size(entry));
      }
      info.encrypted = archive_entry_is_data_encrypted(entry) != 0;
      EntryStream data(a, info.size);
      if (sink.member(info, data) == Visit::kStop) return;
      if (data.fatal()) {
        if (sink.should_stop()) return;
        sink.unreadable("压缩包已损坏或不完整");
        return;
      }
    }
  } catch (...) {
    sink.unreadable("内存不足，无法读完压缩包");
  }
}

}  // namespace ardyx
