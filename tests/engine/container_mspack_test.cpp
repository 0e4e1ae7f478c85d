// Cabinets, help files and SZDD/KWAJ files read through the real libmspack. The small files are
// written here byte by byte (no tool on this machine writes SZDD, KWAJ or CHM, and a stored
// cabinet needs none, so these cases run under wine too); compressed cabinets come from gcab,
// which runs on Linux only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/container.h"
#include "recording_sink.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using testing::RecordingSink;

// Builds small cabinets, SZDD, KWAJ and CHM files as byte strings and checks what read_mspack
// reports about them to a sink. The put helpers append little-endian fields, the builders join
// them into a whole container, and read_bytes wraps the result in a memory source and runs the
// reader. The tests then compare the members recorded by the sink with the bytes that went in.
// Offsets inside the builders depend on the exact length of what is written before them, so adding
// or dropping a field means adjusting the header sizes too. Later tests replace the source or the
// sink to cover slow reads, stop requests and partly read members.
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}
// Overwrites four bytes in place, little-endian, and leaves the length alone, so offsets stored
// elsewhere stay valid. The caller must keep at + 3 inside the string, as nothing is checked here.
void set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The order in the vector becomes the order in the container. Names use the container's own form:
// backslashes between folders in a cabinet, a leading slash in a help file.
struct File {
  std::string name;
  std::string content;
};

// A cabinet with one stored (uncompressed) folder; names flagged as UTF-8.
std::string stored_cab(const std::vector<File>& files) {
  std::string all;
  for (const File& f : files) all += f.content;
  std::string cffiles;
  // Each member is located by its place in the joined contents, not in the cabinet. For "hello\n"
  // followed by 700000 bytes, the offsets run 0, 6 and then 700006 for a third member.
  std::uint32_t offset = 0;
  for (const File& f : files) {
    put32(cffiles, static_cast<std::uint32_t>(f.content.size()));
    put32(cffiles, offset);
    put16(cffiles, 0);       // folder 0
    put16(cffiles, 0x5A21);  // date
    put16(cffiles, 0x6000);  // time
    put16(cffiles, 0x80);    // name is UTF-8
    cffiles += f.name;
    cffiles.push_back('\0');
    offset += static_cast<std::uint32_t>(f.content.size());
  }
  std::string blocks;
  std::uint16_t count = 0;
  // A data block holds at most 32768 bytes, so 700000 bytes take 22 blocks. The test on count
  // makes one empty block when there is no content, so the folder never has zero blocks.
  for (std::size_t at = 0; at < all.size() || count == 0; at += 32768) {
    const std::string piece = all.substr(at, 32768);
    put32(blocks, 0);  // no checksum
    // The compressed and uncompressed sizes are equal because the data is stored.
    put16(blocks, static_cast<std::uint16_t>(piece.size()));
    put16(blocks, static_cast<std::uint16_t>(piece.size()));
    blocks += piece;
    ++count;
  }
  // The fixed header takes 36 bytes and the single folder record 8, so the first file entry begins
  // at offset 44. The damage test relies on that number.
  const std::uint32_t header = 36, folder = 8;
  std::string cab = "MSCF";
  put32(cab, 0);
  put32(cab, static_cast<std::uint32_t>(header + folder + cffiles.size() + blocks.size()));
  put32(cab, 0);
  put32(cab, header + folder);  // first CFFILE
  put32(cab, 0);
  cab.push_back(3);  // version 1.3
  cab.push_back(1);
  put16(cab, 1);  // folders
  put16(cab, static_cast<std::uint16_t>(files.size()));
  put16(cab, 0);  // flags
  put16(cab, 0x1234);
  put16(cab, 0);
  // The data follows the file entries, each 16 bytes plus its name and a NUL. One member called
  // a.exe gives 22 bytes of entries, so its data begins at 44 + 22 = 66.
  put32(cab, static_cast<std::uint32_t>(header + folder + cffiles.size()));  // first CFDATA
  put16(cab, count);
  put16(cab, 0);  // stored
  return cab + cffiles + blocks;
}

// SZDD's LZSS with literals only: a flag byte of eight 1 bits before each eight bytes.
std::string szdd(const std::string& content, char missing) {
  std::string out("SZDD\x88\xF0\x27\x33", 8);
  out.push_back('A');
  // The character that the underscore at the end of the packed file's name stands for.
  out.push_back(missing);
  put32(out, static_cast<std::uint32_t>(content.size()));
  for (std::size_t at = 0; at < content.size(); at += 8) {
    const std::string group = content.substr(at, 8);
    // A last group shorter than eight sets just as many bits as it has bytes: three bytes give (1
    // << 3) - 1 = 0x07, a full group 0xFF.
    out.push_back(static_cast<char>((1u << group.size()) - 1));
    out += group;
  }
  return out;
}

// KWAJ, stored, with its length and original name in the header.
std::string kwaj(const std::string& content, const std::string& base, const std::string& ext) {
  std::string optional;
  put32(optional, static_cast<std::uint32_t>(content.size()));
  // The optional fields have to follow in the order of their flag bits: length, name, extension.
  // Both strings end in a NUL, which is how a reader finds where the next field starts.
  optional += base + '\0' + ext + '\0';
  std::string out("KWAJ\x88\xF0\x27\xD1", 8);
  put16(out, 0);  // stored
  // Offset of the data: 8 bytes of magic and three 16-bit fields make 14, then the optional part.
  // With RUN and BAT that part is 4 + 4 + 4 = 12 bytes, so the data begins at 26.
  put16(out, static_cast<std::uint16_t>(14 + optional.size()));
  put16(out, 0x01 | 0x08 | 0x10);  // length, name, extension
  return out + optional + content;
}

// Writes a number in 7-bit groups, most significant first, with the high bit set on all but the
// last byte. 300 is 2 * 128 + 44 and becomes 0x82 0x2C. The do loop runs at least once, so zero
// still gives one byte.
void put_encint(std::string& s, std::uint64_t v) {
  std::string bytes;
  do {
    bytes.insert(bytes.begin(), static_cast<char>(v & 0x7F));
    v >>= 7;
  } while (v > 0);
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] | 0x80);
  s += bytes;
}

// The first three parts are little-endian numbers, the last eight bytes go out as they stand. The
// array type accepts just literals of eight bytes plus the terminator, and the explicit length in
// append keeps zero bytes inside them.
void put_guid(std::string& s, std::uint32_t a, std::uint16_t b, std::uint16_t c,
              const char (&d)[9]) {
  put32(s, a);
  put16(s, b);
  put16(s, c);
  s.append(d, 8);
}

// A compiled help file whose files all sit in the uncompressed section 0, listed in one
// directory chunk.
std::string chm(const std::vector<File>& files) {
  constexpr std::uint32_t kChunk = 4096;
  std::string entries;
  std::uint64_t offset = 0;
  std::string content;
  auto entry = [&](const std::string& name, std::uint64_t section, std::uint64_t at,
                   std::uint64_t length) {
    put_encint(entries, name.size());
    entries += name;
    put_encint(entries, section);
    put_encint(entries, at);
    put_encint(entries, length);
  };
  // The root folder is listed as an entry of its own with no content. The reader is expected to
  // leave it out of the members.
  entry("/", 0, 0, 0);
  for (const File& f : files) {
    entry(f.name, 0, offset, f.content.size());
    offset += f.content.size();
    content += f.content;
  }
  std::string chunk = "PMGL";
  // The listing header is 20 bytes long, and the free space counts everything after the entries,
  // including the final entry count.
  put32(chunk, static_cast<std::uint32_t>(kChunk - 20 - entries.size()));  // free space
  put32(chunk, 0);
  put32(chunk, 0xFFFFFFFF);  // no previous chunk
  put32(chunk, 0xFFFFFFFF);  // no next chunk
  chunk += entries;
  // Pads with zeros so that the entry count lands in the chunk's last two bytes. Header and
  // entries together must fit in 4094 bytes, or this call would cut entries off.
  chunk.resize(kChunk - 2, '\0');
  // One more than the files, for the root entry.
  put16(chunk, static_cast<std::uint16_t>(files.size() + 1));

  std::string itsp = "ITSP";
  put32(itsp, 1);
  // Length of this directory header: the fields from the magic to the last 0xFFFFFFFF add up to 84
  // bytes, which is 0x54.
  put32(itsp, 0x54);
  put32(itsp, 0x0A);
  put32(itsp, kChunk);
  put32(itsp, 2);           // density
  put32(itsp, 1);           // depth: no index chunks
  put32(itsp, 0xFFFFFFFF);  // no root index chunk
  put32(itsp, 0);           // first listing chunk
  put32(itsp, 0);           // last listing chunk
  put32(itsp, 0xFFFFFFFF);
  put32(itsp, 1);  // chunks
  put32(itsp, 0x409);
  put_guid(itsp, 0x5D02926A, 0x212E, 0x11D0, "\x9D\xF9\x00\xA0\xC9\x22\xE6\xEC");
  put32(itsp, 0x54);
  put32(itsp, 0xFFFFFFFF);
  put32(itsp, 0xFFFFFFFF);
  put32(itsp, 0xFFFFFFFF);
  const std::string directory = itsp + chunk;

  // The file header is 96 bytes, the section 0 block after it 24. The directory therefore begins
  // at 120 and, being 84 + 4096 bytes long, ends at 4300, where the content starts. Entry offsets
  // count from there.
  constexpr std::uint64_t kItsf = 0x60, kSection0 = 0x18;
  const std::uint64_t directory_at = kItsf + kSection0;
  const std::uint64_t content_at = directory_at + directory.size();
  const std::uint64_t total = content_at + content.size();
  std::string out = "ITSF";
  put32(out, 3);
  put32(out, 0x60);
  put32(out, 1);
  put32(out, 0x12345678);  // time stamp
  put32(out, 0x804);       // language
  put_guid(out, 0x7C01FD10, 0x7BAA, 0x11D0, "\x9E\x0C\x00\xA0\xC9\x22\xE6\xEC");
  put_guid(out, 0x7C01FD11, 0x7BAA, 0x11D0, "\x9E\x0C\x00\xA0\xC9\x22\xE6\xEC");
  put64(out, kItsf);
  put64(out, kSection0);
  put64(out, directory_at);
  put64(out, directory.size());
  put64(out, content_at);
  // The 24 bytes of section 0 start here; they hold the total file length.
  put32(out, 0x01FE);
  put32(out, 0);
  put64(out, total);
  put32(out, 0);
  put32(out, 0);
  return out + directory + content;
}

// The fixed seed gives the same bytes on every run and platform, as the standard defines this
// generator's output. Different seeds keep members distinguishable, so bytes taken from the wrong
// one show up.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// The source lives just for this call, so the sink has to take what it needs from a member's
// stream before the call returns.
void read_bytes(ContainerFormat format, const std::string& bytes, std::string_view name,
                RecordingSink& sink) {
  MemoryByteSource source(bytes);
  read_mspack(format, source, name, sink);
}

TEST(MspackReader, StoredCabinetGivesEachMemberByItsUtf8PathWithItsBytes) {
  const std::string big = random_bytes(700000, 1);  // several data blocks, more than the pipe holds
  const std::string cab = stored_cab(
      {{"readme.txt", "hello\n"}, {"bin\\\xE5\xB7\xA5\xE5\x85\xB7.exe", big}, {"empty.dat", ""}});
  RecordingSink sink;
  read_bytes(ContainerFormat::kCab, cab, "setup.cab", sink);
  ASSERT_EQ(sink.members.size(), 3u);
  EXPECT_EQ(sink.members[0].info.name, "readme.txt");
  EXPECT_EQ(sink.members[0].content, "hello\n");
  // The backslash stored in the cabinet comes out as a forward slash, while the UTF-8 bytes pass
  // unchanged.
  EXPECT_EQ(sink.members[1].info.name, "bin/\xE5\xB7\xA5\xE5\x85\xB7.exe");
  EXPECT_EQ(sink.members[1].info.size, big.size());
  // Compared through EXPECT_TRUE because EXPECT_EQ would print both long binary strings on
  // failure.
  EXPECT_TRUE(sink.members[1].content == big);
  EXPECT_EQ(sink.members[2].content, "");
  EXPECT_FALSE(sink.saw_trouble());
}

TEST(MspackReader, MemberLeftHalfReadDoesNotSpoilTheNextInTheSameFolder) {
  const std::string first = random_bytes(600000, 2), second = random_bytes(90000, 3);
  const std::string cab = stored_cab({{"a.bin", first}, {"b.bin", second}});
  RecordingSink sink;
  sink.read_limit = 5000;  // the decompression of a.bin is cut off with the pipe full
  read_bytes(ContainerFormat::kCab, cab, "x.cab", sink);
  ASSERT_EQ(sink.members.size(), 2u);
  EXPECT_TRUE(sink.members[0].content == first.substr(0, 5000));
  // b.bin starts 600000 bytes into the folder, which is 10176 bytes into the nineteenth block (18
  // * 32768 = 589824). Any position left over from a.bin would shift these bytes.
  EXPECT_TRUE(sink.members[1].content == second.substr(0, 5000));

  // A member the sink does not read at all costs nothing and spoils nothing either.
  RecordingSink skipping;
  skipping.read_limit = 0;
  read_bytes(ContainerFormat::kCab, cab, "x.cab", skipping);
  EXPECT_EQ(skipping.members.size(), 2u);
  EXPECT_FALSE(skipping.saw_trouble());
}

// Checks the two ways a sink can end the run, by its answer to a member and by a stop request;
// neither may let a further member through.
TEST(MspackReader, SinkStopEndsTheListing) {
  const std::string cab = stored_cab({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  RecordingSink answers_stop;
  answers_stop.stop_after = 1;
  read_bytes(ContainerFormat::kCab, cab, "x.cab", answers_stop);
  EXPECT_EQ(answers_stop.members.size(), 1u);

  RecordingSink stop_requested;
  stop_requested.stop_requested_after = 2;
  read_bytes(ContainerFormat::kCab, cab, "x.cab", stop_requested);
  EXPECT_EQ(stop_requested.members.size(), 2u);
}

// A container whose bytes come slowly after its headers, as from a stalled disk.
class SlowSource final : public ByteSource {
 public:
  explicit SlowSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::ptrdiff_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t n) override {
    // The cabinet's header and file entries lie well below offset 1000, so listing is quick and
    // the delay falls on the member's data.
    if (offset > 1000) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return bytes_.read_at(offset, buffer, n);
  }

 private:
  MemoryByteSource bytes_;
};

// A sink asked to stop while it waits for a member's bytes.
class StoppedWhileReading final : public RecordingSink {
 public:
  Visit member(const MemberInfo& info, MemberStream& data) override {
    // Set before the base class starts reading, so the request is already pending when the first
    // bytes are awaited.
    stop_ = true;
    return RecordingSink::member(info, data);
  }
  bool should_stop() const override { return stop_; }

 private:
  bool stop_ = false;
};

TEST(MspackReader, StopRequestEndsAMemberWhoseBytesAreSlowInComing) {
  const std::string cab = stored_cab({{"a.bin", random_bytes(2 << 20, 6)}, {"b.bin", "b"}});
  SlowSource source(cab);
  StoppedWhileReading sink;
  read_mspack(ContainerFormat::kCab, source, "slow.cab", sink);
  // The stop arrives inside the first member, so that one is still recorded, but b.bin must not be
  // visited.
  ASSERT_EQ(sink.members.size(), 1u);
  EXPECT_TRUE(sink.members[0].failed);  // it stopped waiting instead of reading on
  EXPECT_LT(sink.members[0].content.size(), std::size_t{2} << 20);
}

TEST(MspackReader, DamagedFilesAreNeverQuietlyEmpty) {
  const std::string cab = stored_cab({{"a.exe", random_bytes(100000, 4)}});
  struct Case {
    const char* what;
    ContainerFormat format;
    std::string bytes;
  };
  // The half-length cut leaves 50049 of 100098 bytes: headers and first block are whole, the
  // second block is broken. Twenty bytes end inside the 36-byte cabinet header, and 200 bytes of
  // the help file end inside its directory header, which spans 120 to 203.
  const std::vector<Case> cases = {
      {"cabinet cut in its data", ContainerFormat::kCab, cab.substr(0, cab.size() / 2)},
      {"cabinet cut in its header", ContainerFormat::kCab, cab.substr(0, 20)},
      {"cabinet with a member past the folder's end", ContainerFormat::kCab,
       [&] {
         // Edits a copy, so the other cases keep the intact cabinet. Offset 44 is the first field
         // of the first file entry, and the size put there far exceeds the 100000 bytes in the
         // folder.
         std::string c = cab;
         set32(c, 44, 0x7FFFFFFF);  // the member's size
         return c;
       }()},
      {"magic and nothing else", ContainerFormat::kCab, "MSCF"},
      {"help file cut short", ContainerFormat::kChm, chm({{"/a.htm", "x"}}).substr(0, 200)},
      {"SZDD header only", ContainerFormat::kSzdd, std::string("SZDD\x88\xF0\x27\x33", 8)},
      {"KWAJ header only", ContainerFormat::kKwaj, std::string("KWAJ\x88\xF0\x27\xD1", 8)},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    read_bytes(c.format, c.bytes, "f", sink);
    // The label tells which case failed, and EXPECT lets the remaining ones run.
    EXPECT_TRUE(sink.saw_trouble()) << c.what;
  }
}

TEST(MspackReader, SzddAndKwajGiveTheFileTheyHoldUnderItsName) {
  const std::string text = "@echo off\r\npowershell -nop -w hidden -enc AAAA\r\n";
  RecordingSink s;
  read_bytes(ContainerFormat::kSzdd, szdd(text, 'e'), "downloads/setup.ba_", s);
  ASSERT_EQ(s.members.size(), 1u);
  // SZDD stores one character of the name, so the rest comes from the container's own name: the
  // folder is dropped and the final underscore becomes 'e'.
  EXPECT_EQ(s.members[0].info.name, "setup.bae");
  EXPECT_EQ(s.members[0].content, text);
  EXPECT_FALSE(s.saw_trouble());

  RecordingSink k;
  read_bytes(ContainerFormat::kKwaj, kwaj(text, "RUN", "BAT"), "run.ba_", k);
  ASSERT_EQ(k.members.size(), 1u);
  // The name in the KWAJ header wins over the container's name, run.ba_.
  EXPECT_EQ(k.members[0].info.name, "RUN.BAT");
  EXPECT_EQ(k.members[0].info.size, text.size());
  EXPECT_EQ(k.members[0].content, text);
  EXPECT_FALSE(k.saw_trouble());
}

TEST(MspackReader, HelpFileGivesItsFilesWithoutTheFolderEntries) {
  const std::string page = "<html><script>new ActiveXObject('WScript.Shell')</script></html>";
  RecordingSink sink;
  read_bytes(ContainerFormat::kChm, chm({{"/index.htm", page}, {"/img/a.exe", "MZ\x90"}}),
             "help.chm", sink);
  ASSERT_EQ(sink.members.size(), 2u);
  // The leading slash of the stored path is removed, which leaves a relative name.
  EXPECT_EQ(sink.members[0].info.name, "index.htm");
  EXPECT_EQ(sink.members[0].content, page);
  EXPECT_EQ(sink.members[1].info.name, "img/a.exe");
  EXPECT_EQ(sink.members[1].content, "MZ\x90");
  EXPECT_FALSE(sink.saw_trouble());
}

#if !defined(_WIN32)
// gcab writes MSZIP-compressed cabinets; a compressed folder is decompressed from its start for
// every member, so a member cut off mid-way must leave the next one whole.
TEST(MspackReader, CompressedCabinetFromGcab) {
  testing::TempDir dir;
  // The random member hardly compresses while the run of 'z' shrinks to very little, so both
  // extremes pass through the decompressor.
  const std::string small = "first member\n", big = random_bytes(1 << 20, 5),
                    tail = std::string(200000, 'z');
  for (const File& f :
       std::vector<File>{{"small.txt", small}, {"big.bin", big}, {"tail.txt", tail}}) {
    dir.write(f.name, f.content);
  }
  // Changing into the folder first lets gcab receive bare file names. The && makes a failure of
  // either command reach the exit status checked next.
  const std::string command =
      "cd '" + dir.path() + "' && gcab -c -z out.cab small.txt big.bin tail.txt >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string cab = testing::read_file(dir / "out.cab");

  RecordingSink whole;
  read_bytes(ContainerFormat::kCab, cab, "out.cab", whole);
  ASSERT_EQ(whole.members.size(), 3u);
  EXPECT_EQ(whole.members[0].content, small);
  EXPECT_TRUE(whole.members[1].content == big);
  EXPECT_TRUE(whole.members[2].content == tail);
  EXPECT_FALSE(whole.saw_trouble());

  RecordingSink partial;
  // Longer than two 32768-byte blocks but far shorter than big.bin, so reading stops mid-member
  // after several blocks. The tail must still begin at its own place, 13 + 1048576 bytes into the
  // folder.
  partial.read_limit = 70000;
  read_bytes(ContainerFormat::kCab, cab, "out.cab", partial);
  ASSERT_EQ(partial.members.size(), 3u);
  EXPECT_TRUE(partial.members[1].content == big.substr(0, 70000));
  EXPECT_TRUE(partial.members[2].content == tail.substr(0, 70000));
}
#endif

}  // namespace
}  // namespace ardyx
