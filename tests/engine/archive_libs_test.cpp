// libarchive and libmspack as the program links them (the static Windows builds under wine, the
// system's libraries on Linux): archives with Chinese member names in a folder with a Chinese
// name, read only through callbacks over a file the test opens itself (never a narrow file name
// handed to a library, which Windows reads in the ANSI code page), member names taken in the form
// that survives any code page (archive_entry_pathname_w on Windows), every compression library
// and the zip encryption that needs the system's crypto API, and a cabinet listed and extracted
// through an mspack_system of the test's own.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <mspack.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <locale.h>
#endif

namespace ardyx {
namespace {

using ardyx::testing::fs_path;
using ardyx::testing::TempDir;

using Members = std::map<std::string, std::string>;

// The names and sizes, for a failure's message.
std::string listing(const Members& m) {
  std::string out;
  for (const auto& [name, content] : m)
    out += " [" + name + ": " + std::to_string(content.size()) + "]";
  return out;
}

// Bytes that a text-mode read or a lost block would change: 0x1A, CR LF, every byte value, a
// stretch that compresses well and one that does not, long enough for several read blocks.
std::string binary_content() {
  std::string out("MZ\x1a\r\n", 5);
  out.push_back('\0');
  for (int i = 0; i < 256; ++i) out.push_back(static_cast<char>(i));
  out.append(70000, 'A');
  std::uint32_t x = 2463534242u;
  for (int i = 0; i < 90000; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    out.push_back(static_cast<char>(x & 0xff));
  }
  return out;
}

const Members& members() {
  static const Members m = {
      {"文档/报告.txt", "第一个成员的内容\r\n"},
      {"病毒样本.exe", binary_content()},
  };
  return m;
}

// --- libarchive: writing the fixtures, reading them through callbacks ---------------------

struct Format {
  const char* label;
  const char* name;     // archive_write_set_format_by_name; "pax" is made by hand (below)
  const char* filter;   // archive_write_add_filter_by_name, or nullptr
  const char* options;  // archive_write_set_options, or nullptr
  const char* file;     // the fixture's file name
};

// A pax archive written by hand: each member's name in a pax "path" record (UTF-8 by the
// format's definition), the ustar header holding a placeholder. libarchive's own pax writer
// cannot be used on Windows: it needs every name in the ANSI code page as well.
std::string pax_tar(const Members& entries) {
  auto octal = [](char* field, size_t width, std::uint64_t value) {
    std::string digits(width - 1, '0');
    for (size_t i = width - 1; i-- > 0; value >>= 3)
      digits[i] = static_cast<char>('0' + (value & 7));
    std::memcpy(field, digits.c_str(), width);
  };
  auto block = [&](const std::string& name, char type, std::uint64_t size) {
    std::string h(512, '\0');
    std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 99));
    octal(&h[100], 8, 0644);
    octal(&h[108], 8, 0);
    octal(&h[116], 8, 0);
    octal(&h[124], 12, size);
    octal(&h[136], 12, 1700000000);
    h[156] = type;
    std::memcpy(&h[257],
                "ustar\0"
                "00",
                8);
    std::memset(&h[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    octal(&h[148], 7, sum);
    return h;
  };
  auto padded = [](std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
  };
  std::string out;
  unsigned n = 0;
  for (const auto& [name, content] : entries) {
    // "LEN path=NAME\n", LEN counting its own digits.
    const std::string body = " path=" + name + "\n";
    size_t len = body.size() + 1;
    while (std::to_string(len).size() + body.size() != len) ++len;
    const std::string record = std::to_string(len) + body;
    const std::string placeholder = "member-" + std::to_string(++n);
    out += block("PaxHeaders/" + placeholder, 'x', record.size()) + padded(record);
    out += block(placeholder, '0', content.size()) + padded(content);
  }
  return out + std::string(1024, '\0');
}

// Writes `entries` in `format` to `path` through a write callback over a stream the test opened.
void write_archive(const std::string& path, const Format& format, const Members& entries,
                   const char* passphrase = nullptr) {
  std::ofstream out(fs_path(path), std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << path;
  // A hand-made pax archive goes through libarchive's writer as one raw stream, compressed by
  // the format's filter.
  const bool by_hand = std::string_view(format.name) == "pax";
  const Members raw = by_hand ? Members{{"data", pax_tar(entries)}} : Members{};
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_by_name(a, by_hand ? "raw" : format.name), ARCHIVE_OK)
      << format.label;
  if (format.filter) {
    ASSERT_EQ(archive_write_add_filter_by_name(a, format.filter), ARCHIVE_OK)
        << format.label << ": " << archive_error_string(a);
  }
  if (format.options) {
    ASSERT_EQ(archive_write_set_options(a, format.options), ARCHIVE_OK)
        << format.label << ": " << archive_error_string(a);
  }
  // No zero padding after the last block: libarchive's zstd reader takes trailing zeros for a
  // damaged frame.
  archive_write_set_bytes_in_last_block(a, 1);
  if (passphrase) {
    ASSERT_EQ(archive_write_set_passphrase(a, passphrase), ARCHIVE_OK);
  }
  auto write = [](archive*, void* stream, const void* data, size_t size) -> la_ssize_t {
    auto& s = *static_cast<std::ofstream*>(stream);
    s.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return s ? static_cast<la_ssize_t>(size) : -1;
  };
  ASSERT_EQ(archive_write_open2(a, &out, nullptr, write, nullptr, nullptr), ARCHIVE_OK)
      << format.label << ": " << archive_error_string(a);
  for (const auto& [name, content] : by_hand ? raw : entries) {
    archive_entry* e = archive_entry_new();
#if defined(_WIN32)
    // The wide form: a UTF-8 name would be converted through the ANSI code page.
    archive_entry_copy_pathname_w(e, fs_path(name).wstring().c_str());
#else
    ASSERT_NE(archive_entry_update_pathname_utf8(e, name.c_str()), 0) << name;
#endif
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_mtime(e, 1700000000, 0);
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK)
        << format.label << ": " << archive_error_string(a);
    ASSERT_EQ(archive_write_data(a, content.data(), content.size()),
              static_cast<la_ssize_t>(content.size()))
        << format.label << ": " << archive_error_string(a);
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << format.label << ": " << archive_error_string(a);
  archive_write_free(a);
}

// The reader's side of a file: a stream opened by the test, handed to libarchive as read, seek
// and skip callbacks, in blocks.
struct Source {
  std::ifstream in;
  std::vector<char> block = std::vector<char>(16384);
};

la_ssize_t source_read(archive*, void* data, const void** buffer) {
  auto& s = *static_cast<Source*>(data);
  s.in.read(s.block.data(), static_cast<std::streamsize>(s.block.size()));
  *buffer = s.block.data();
  const auto got = s.in.gcount();
  if (s.in.bad()) return -1;
  s.in.clear();
  return static_cast<la_ssize_t>(got);
}

la_int64_t source_seek(archive*, void* data, la_int64_t offset, int whence) {
  auto& s = *static_cast<Source*>(data);
  const auto dir = whence == SEEK_SET   ? std::ios::beg
                   : whence == SEEK_CUR ? std::ios::cur
                                        : std::ios::end;
  s.in.clear();
  s.in.seekg(offset, dir);
  if (!s.in) return ARCHIVE_FATAL;
  return static_cast<la_int64_t>(s.in.tellg());
}

la_int64_t source_skip(archive* a, void* data, la_int64_t request) {
  auto& s = *static_cast<Source*>(data);
  const auto at = static_cast<la_int64_t>(s.in.tellg());
  const la_int64_t to = source_seek(a, data, request, SEEK_CUR);
  return to < 0 ? 0 : to - at;
}

// A member's name as UTF-8: on Windows from the wide form, which libarchive fills for every
// format whatever the process's code page.
std::string member_name(archive_entry* e) {
#if defined(_WIN32)
  const wchar_t* wide = archive_entry_pathname_w(e);
  if (wide == nullptr) return "<no name>";
  const std::u8string text = std::filesystem::path(wide).u8string();
  return std::string(text.begin(), text.end());
#else
  const char* utf8 = archive_entry_pathname_utf8(e);
  return utf8 ? utf8 : "<no name>";
#endif
}

struct ReadResult {
  Members members;
  std::string error;  // empty when the archive was read to its end
  bool encrypted = false;
};

ReadResult read_archive(const std::string& path, const char* passphrase = nullptr) {
  ReadResult result;
  Source source;
  source.in.open(fs_path(path), std::ios::binary);
  if (!source.in) {
    result.error = "cannot open " + path;
    return result;
  }
  archive* a = archive_read_new();
  archive_read_support_format_all(a);
  // The filters the libraries do themselves, by name: "all" also takes lz4, lzop, lrzip and grzip
  // streams, which libarchive hands to a program of that name found on the PATH.
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_lzma(a);
  archive_read_support_filter_zstd(a);
  if (passphrase) archive_read_add_passphrase(a, passphrase);
  archive_read_set_callback_data(a, &source);
  archive_read_set_read_callback(a, source_read);
  archive_read_set_seek_callback(a, source_seek);
  archive_read_set_skip_callback(a, source_skip);
  int r = archive_read_open1(a);
  archive_entry* e = nullptr;
  // A warning (a name the process's locale cannot show, on Linux) still gives the member.
  while (r == ARCHIVE_OK &&
         ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN)) {
    r = ARCHIVE_OK;
    if (archive_entry_is_encrypted(e)) result.encrypted = true;
    std::string content;
    char buf[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
      content.append(buf, static_cast<size_t>(n));
    if (n < 0) {
      r = static_cast<int>(n);
      break;
    }
    result.members[member_name(e)] = std::move(content);
  }
  if (r != ARCHIVE_EOF) {
    const char* text = archive_error_string(a);
    result.error = text ? text : "error " + std::to_string(r);
  }
  archive_read_free(a);
  return result;
}

class ArchiveLibsTest : public ::testing::Test {
 protected:
#if !defined(_WIN32)
  // On Linux libarchive converts names between UTF-8 and the thread's LC_CTYPE: in the C locale
  // (a process that never sets one) a name outside ASCII in a zip, 7z or cabinet comes back as
  // no name at all, with a warning. A UTF-8 locale for this thread alone, as a reader must have.
  void SetUp() override {
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    ASSERT_NE(utf8_, locale_t{}) << "no C.UTF-8 locale";
    old_ = uselocale(utf8_);
  }
  void TearDown() override {
    if (utf8_ != locale_t{}) {
      uselocale(old_);
      freelocale(utf8_);
    }
  }
  locale_t utf8_{};
  locale_t old_{};
#endif
  TempDir dir;
  // A folder whose name no ANSI code page of a Western Windows holds.
  std::string folder() const { return dir / "压缩包测试"; }
  std::string fixture(const char* name) const {
    std::filesystem::create_directories(fs_path(folder()));
    return ardyx::testing::join(folder(), name);
  }
};

// Each compression library behind a filter and each archive format's way of storing a Chinese
// name (zip's UTF-8 flag, 7z's UTF-16, pax records). A libarchive built without one of the
// libraries would hand the stream to an external program (absent under wine) or refuse the filter,
// and the write or the read fails here.
TEST_F(ArchiveLibsTest, EveryFormatAndFilterRoundTripsChineseNamesThroughCallbacks) {
  const Format formats[] = {
      {"zip deflate", "zip", nullptr, "zip:hdrcharset=UTF-8,zip:compression=deflate", "样本.zip"},
      {"7z lzma2", "7zip", nullptr, "7zip:compression=lzma2", "样本.7z"},
      {"7z bzip2", "7zip", nullptr, "7zip:compression=bzip2", "样本二.7z"},
      {"pax", "pax", nullptr, nullptr, "样本.tar"},
      {"pax gzip", "pax", "gzip", nullptr, "样本.tar.gz"},
      {"pax bzip2", "pax", "bzip2", nullptr, "样本.tar.bz2"},
      {"pax xz", "pax", "xz", nullptr, "样本.tar.xz"},
      {"pax lzma", "pax", "lzma", nullptr, "样本.tar.lzma"},
      {"pax zstd", "pax", "zstd", nullptr, "样本.tar.zst"},
  };
  for (const Format& format : formats) {
    SCOPED_TRACE(format.label);
    const std::string path = fixture(format.file);
    write_archive(path, format, members());
    if (HasFatalFailure()) return;
    const ReadResult got = read_archive(path);
    EXPECT_EQ(got.error, "");
    ASSERT_EQ(got.members.size(), members().size());
    for (const auto& [name, content] : members()) {
      ASSERT_TRUE(got.members.count(name)) << "missing " << name;
      EXPECT_TRUE(got.members.at(name) == content)
          << name << ": " << got.members.at(name).size() << " bytes, want " << content.size();
    }
  }
}

// Zip encryption (traditional and AES) is decrypted through the crypto library libarchive was
// built with: CNG on Windows, where a libarchive whose check for the CNG header failed quietly
// writes and reads no encrypted zip at all. A wrong passphrase is an error, never empty content.
TEST_F(ArchiveLibsTest, EncryptedZipNeedsTheCryptoLibrary) {
  for (const char* method : {"zip:encryption=zipcrypt", "zip:encryption=aes256"}) {
    SCOPED_TRACE(method);
    const std::string options = std::string("zip:hdrcharset=UTF-8,") + method;
    const Format format{method, "zip", nullptr, options.c_str(), "加密.zip"};
    const std::string path = fixture(format.file);
    write_archive(path, format, members(), "口令-pass");
    if (HasFatalFailure()) return;

    const ReadResult right = read_archive(path, "口令-pass");
    EXPECT_EQ(right.error, "");
    EXPECT_TRUE(right.encrypted);
    EXPECT_TRUE(right.members == members());

    const ReadResult wrong = read_archive(path, "wrong");
    EXPECT_NE(wrong.error, "");
    EXPECT_FALSE(wrong.members.count("病毒样本.exe") &&
                 wrong.members.at("病毒样本.exe") == members().at("病毒样本.exe"));
  }
}

// A zip cut short is an error from the reader, not a shorter member.
TEST_F(ArchiveLibsTest, TruncatedZipIsAnError) {
  const Format format{"zip", "zip", nullptr, "zip:hdrcharset=UTF-8", "截断.zip"};
  const std::string whole = fixture("完整.zip");
  write_archive(whole, format, members());
  if (HasFatalFailure()) return;
  std::string bytes;
  {
    std::ifstream in(fs_path(whole), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string cut = dir.write("压缩包测试/截断.zip", bytes.substr(0, bytes.size() / 2));
  const ReadResult got = read_archive(cut);
  EXPECT_NE(got.error, "");
  EXPECT_FALSE(got.members.count("病毒样本.exe") &&
               got.members.at("病毒样本.exe") == members().at("病毒样本.exe"));
}

// --- libmspack: a cabinet through a file layer of the test's own ---------------------------

void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// A cabinet of one folder with its data stored (no compression), names marked as UTF-8, in
// data blocks of at most 32 KiB as the format has them.
std::string make_cabinet(const Members& entries) {
  std::string data, files;
  for (const auto& [name, content] : entries) {
    put32(files, static_cast<std::uint32_t>(content.size()));
    put32(files, static_cast<std::uint32_t>(data.size()));  // offset in the folder
    put16(files, 0);                                        // folder 0
    put16(files, 0x5821);                                   // 2024-01-01
    put16(files, 0x6000);                                   // 12:00:00
    put16(files, 0x20 | 0x80);                              // archive, name is UTF-8
    std::string cab_name = name;
    for (char& c : cab_name) c = c == '/' ? '\\' : c;
    files += cab_name;
    files.push_back('\0');
    data += content;
  }
  std::string blocks;
  unsigned count = 0;
  for (size_t at = 0; at < data.size(); at += 32768, ++count) {
    const size_t n = std::min<size_t>(32768, data.size() - at);
    put32(blocks, 0);  // no checksum
    put16(blocks, static_cast<unsigned>(n));
    put16(blocks, static_cast<unsigned>(n));
    blocks.append(data, at, n);
  }
  const std::uint32_t header = 36, folder = 8;
  const auto files_at = header + folder;
  const auto blocks_at = files_at + static_cast<std::uint32_t>(files.size());
  std::string cab = "MSCF";
  put32(cab, 0);
  put32(cab, blocks_at + static_cast<std::uint32_t>(blocks.size()));
  put32(cab, 0);
  put32(cab, files_at);
  put32(cab, 0);
  cab.push_back(3);  // version 1.3
  cab.push_back(1);
  put16(cab, 1);  // folders
  put16(cab, static_cast<unsigned>(entries.size()));
  put16(cab, 0);  // flags
  put16(cab, 0x1234);
  put16(cab, 0);
  put32(cab, blocks_at);
  put16(cab, count);
  put16(cab, 0);  // stored
  return cab + files + blocks;
}

// libmspack's files: an input stream the test opened or an output collected in memory. The
// library's "file names" are these objects' addresses, so no name reaches fopen.
struct MsFile : mspack_file {
  std::ifstream* in = nullptr;
  std::string* out = nullptr;
};

struct MsSystem : mspack_system {
  static void quiet(mspack_file*, const char*, ...) {}
  MsSystem() : mspack_system{} {
    open = [](mspack_system*, const char* token, int mode) -> mspack_file* {
      auto* f = new MsFile;
      if (mode == MSPACK_SYS_OPEN_READ) {
        f->in = reinterpret_cast<std::ifstream*>(const_cast<char*>(token));
      } else {
        f->out = reinterpret_cast<std::string*>(const_cast<char*>(token));
      }
      return f;
    };
    close = [](mspack_file* f) { delete static_cast<MsFile*>(f); };
    read = [](mspack_file* f, void* buffer, int bytes) -> int {
      auto& in = *static_cast<MsFile*>(f)->in;
      in.read(static_cast<char*>(buffer), bytes);
      const auto got = static_cast<int>(in.gcount());
      if (in.bad()) return -1;
      in.clear();
      return got;
    };
    write = [](mspack_file* f, void* buffer, int bytes) -> int {
      static_cast<MsFile*>(f)->out->append(static_cast<const char*>(buffer),
                                           static_cast<size_t>(bytes));
      return bytes;
    };
    seek = [](mspack_file* f, off_t offset, int mode) -> int {
      auto& in = *static_cast<MsFile*>(f)->in;
      in.clear();
      in.seekg(offset, mode == MSPACK_SYS_SEEK_START ? std::ios::beg
                       : mode == MSPACK_SYS_SEEK_CUR ? std::ios::cur
                                                     : std::ios::end);
      return in ? 0 : -1;
    };
    tell = [](mspack_file* f) -> off_t {
      return static_cast<off_t>(static_cast<MsFile*>(f)->in->tellg());
    };
    message = quiet;
    alloc = [](mspack_system*, size_t bytes) -> void* {
      return ::operator new(bytes, std::nothrow);
    };
    free = [](void* p) { ::operator delete(p); };
    copy = [](void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); };
  }
};

// The library and the program agree on the size of off_t (the selftest fails otherwise), and a
// cabinet in the Chinese folder lists its Chinese names and extracts every byte.
TEST_F(ArchiveLibsTest, CabinetListsAndExtractsThroughOwnFileLayer) {
  int selftest = MSPACK_ERR_OK;
  MSPACK_SYS_SELFTEST(selftest);
  ASSERT_EQ(selftest, MSPACK_ERR_OK) << "off_t differs from the library's";

  const std::string path = dir.write("压缩包测试/安装包.cab", make_cabinet(members()));
  std::ifstream in(fs_path(path), std::ios::binary);
  ASSERT_TRUE(in);
  MsSystem system;
  mscab_decompressor* cabd = mspack_create_cab_decompressor(&system);
  ASSERT_NE(cabd, nullptr);
  mscabd_cabinet* cab = cabd->open(cabd, reinterpret_cast<const char*>(&in));
  ASSERT_NE(cab, nullptr) << "error " << cabd->last_error(cabd);
  Members got;
  for (mscabd_file* f = cab->files; f != nullptr; f = f->next) {
    EXPECT_TRUE(f->attribs & MSCAB_ATTRIB_UTF_NAME) << f->filename;
    std::string content;
    EXPECT_EQ(cabd->extract(cabd, f, reinterpret_cast<const char*>(&content)), MSPACK_ERR_OK)
        << f->filename;
    EXPECT_EQ(content.size(), f->length) << f->filename;
    got[f->filename] = std::move(content);
  }
  cabd->close(cabd, cab);
  mspack_destroy_cab_decompressor(cabd);

  Members want;
  for (const auto& [name, content] : members()) {
    std::string cab_name = name;
    for (char& c : cab_name) c = c == '/' ? '\\' : c;
    want[cab_name] = content;
  }
  EXPECT_TRUE(got == want) << listing(got);
  for (const auto& [name, content] : got) EXPECT_TRUE(want.count(name)) << "unexpected " << name;

  // libarchive reads cabinets too; its names are the wide form's on Windows.
  const ReadResult through_archive = read_archive(path);
  EXPECT_EQ(through_archive.error, "");
  EXPECT_TRUE(through_archive.members == members()) << listing(through_archive.members);
}

}  // namespace
}  // namespace ardyx
