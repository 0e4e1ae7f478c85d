// Compound documents: files written here by a small writer of the format (no tool on this
// machine writes a document with a VBA project), then damaged field by field; installer
// databases come from msibuild, which runs on Linux only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/container.h"
#include "recording_sink.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using testing::RecordingSink;

// Builds small compound documents in memory, runs them through read_ole2 and checks what a
// RecordingSink received. Tests fill a CompoundWriter with add(), then build() turns its node tree
// into sectors; build() is const, so one writer can produce the same bytes repeatedly. For damage
// tests, build() also fills a Layout, which the offset helpers turn into byte positions to
// overwrite in a sound file. Macro tests put streams made by vba_dir and vba_compress into such a
// document. The last test reads an installer database produced by an external tool instead.
constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD;

// Low byte first, whatever the host's byte order; put32 builds on this by writing its low half
// first.
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}
// Overwrites four bytes in place and never grows the string, so at + 4 must not exceed its size.
// Both the header fields in build() and the damage tests rely on nothing after them moving.
void set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// UTF-8 (Basic Multilingual Plane only) to UTF-16LE.
std::string utf16(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    // The cast matters where char is signed: a lead byte such as 0xE6 would otherwise be negative
    // and pass the ASCII test below.
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp;
    if (c < 0x80) {
      cp = c;
      i += 1;
    } else if (c < 0xE0) {
      cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      i += 2;
    } else {
      // For the bytes E6 96 87 this gives 0x6000 | 0x0580 | 0x07 = 0x6587. Input must be well
      // formed, since continuation bytes are not checked.
      cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      i += 3;
    }
    put16(out, static_cast<std::uint16_t>(cp));
  }
  return out;
}

// A compound file, version 3 (512-byte sectors) or 4 (4096), laid out as: FAT, directory, mini FAT,
// mini stream, then each large stream's sectors in a run. Each storage's children hang off it as a
// chain of right siblings.
class CompoundWriter {
 public:
  explicit CompoundWriter(std::uint32_t sector_size = 512) : ss_(sector_size) {}

  // Where things went, for the tests that damage them.
  struct Layout {
    // Sector numbers here count from the sector after the header, as they do in the FAT.
    std::uint32_t directory = 0;                 // first directory sector
    std::map<std::string, std::uint32_t> entry;  // path -> directory index
    // Small streams are left out, because their start is a mini sector number and would mean
    // something else to the offset helpers.
    std::map<std::string, std::uint32_t> start;  // path of a large stream -> first sector
  };

  // Walks the path one component at a time, creating each storage it lacks (type 1) and reusing
  // those already there. Only the last component gets the caller's type and data. Adding an
  // existing path again changes nothing: the first data stays.
  void add(const std::string& path, const std::string& data, std::uint8_t type = 2) {
    std::size_t parent = 0;
    std::size_t from = 0;
    for (;;) {
      const std::size_t slash = path.find('/', from);
      const std::string name = path.substr(from, slash == std::string::npos ? slash : slash - from);
      const bool last = slash == std::string::npos;
      // Zero can stand for "not found" because node 0 is the root, which is nobody's child.
      std::size_t found = 0;
      for (std::size_t child : nodes_[parent].children) {
        if (nodes_[child].name == name) found = child;
      }
      if (found == 0) {
        // The push may move the whole vector, so parents and children are held as indices, never
        // as references. The stored path is the prefix up to this component, which later becomes
        // the key in Layout.
        nodes_.push_back({name,
                          last ? type : std::uint8_t{1},
                          last ? data : "",
                          {},
                          path.substr(0, last ? path.size() : slash)});
        found = nodes_.size() - 1;
        nodes_[parent].children.push_back(found);
      }
      if (last) return;
      parent = found;
      from = slash + 1;
    }
  }

  // Works in two passes: first it numbers the directory entries and assigns every sector, then it
  // writes the bytes in that same order. Entries need the start sectors and sibling indices before
  // they can be written.
  std::string build(Layout* layout = nullptr) const {
    // Directory order: the root, then depth first.
    std::vector<std::size_t> order;
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
      const std::size_t n = stack.back();
      stack.pop_back();
      order.push_back(n);
      // Children are pushed in reverse so that the first one added is popped first. Adding "A/x"
      // and then "B" gives root 0, A 1, x 2, B 3.
      for (auto it = nodes_[n].children.rbegin(); it != nodes_[n].children.rend(); ++it) {
        stack.push_back(*it);
      }
    }
    std::map<std::size_t, std::uint32_t> index;
    for (std::size_t i = 0; i < order.size(); ++i) index[order[i]] = static_cast<std::uint32_t>(i);

    std::string mini;
    std::vector<std::uint32_t> mini_fat;
    std::map<std::size_t, std::uint32_t> start;
    std::vector<std::size_t> large;
    for (std::size_t n : order) {
      if (nodes_[n].type != 2) continue;
      const std::string& d = nodes_[n].data;
      // This limit must equal the cutoff written at header offset 56, since a reader uses that
      // field to decide whether a start number means a regular or a mini sector.
      if (d.size() >= 4096) {
        large.push_back(n);
        continue;
      }
      if (d.empty()) {
        // An empty stream occupies nothing, so its chain is over before it begins.
        start[n] = kEnd;
        continue;
      }
      // Exact division: mini is padded to a multiple of 64 after each stream. A 300-byte stream
      // takes (300 + 63) / 64 = 5 mini sectors, and the next one starts five further on.
      const auto first = static_cast<std::uint32_t>(mini.size() / 64);
      const auto count = static_cast<std::uint32_t>((d.size() + 63) / 64);
      for (std::uint32_t i = 0; i < count; ++i) {
        mini_fat.push_back(i + 1 < count ? first + i + 1 : kEnd);
      }
      mini += d;
      mini.resize((first + count) * 64, '\0');
      start[n] = first;
    }
    // per is the number of four-byte FAT entries in a sector: 128 for 512-byte sectors, 1024 for
    // 4096-byte ones.
    const std::uint32_t ss = ss_, per = ss_ / 4;
    auto sectors = [ss](std::size_t bytes) {
      return static_cast<std::uint32_t>((bytes + ss - 1) / ss);
    };
    const std::uint32_t dir_sectors = sectors(order.size() * 128);
    const std::uint32_t mini_fat_sectors = sectors(mini_fat.size() * 4);
    const std::uint32_t mini_sectors = sectors(mini.size());
    std::uint32_t rest = dir_sectors + mini_fat_sectors + mini_sectors;
    for (std::size_t n : large) rest += sectors(nodes_[n].data.size());
    // The FAT must also describe its own sectors, so its size depends on itself; the loop takes
    // the smallest count that covers both. With 46 other sectors of 512 bytes, one FAT sector is
    // enough, as 128 >= 1 + 46.
    std::uint32_t fat_sectors = 1;
    while (fat_sectors * per < fat_sectors + rest) ++fat_sectors;

    std::vector<std::uint32_t> fat(fat_sectors * per, kFree);
    std::uint32_t next = 0;
    // Reserves the next count sectors as one consecutive run and links them, the last to kEnd. A
    // count of zero reserves nothing and returns kEnd.
    auto chain = [&](std::uint32_t count) {
      const std::uint32_t first = count == 0 ? kEnd : next;
      for (std::uint32_t i = 0; i < count; ++i, ++next) fat[next] = i + 1 < count ? next + 1 : kEnd;
      return first;
    };
    // The FAT takes sectors 0 upwards. The order of this and the following reservations must match
    // the order in which the parts are appended to out below, or the chains would point at the
    // wrong data.
    for (std::uint32_t i = 0; i < fat_sectors; ++i) fat[next++] = kFatSector;
    const std::uint32_t dir_start = chain(dir_sectors);
    const std::uint32_t mini_fat_start = chain(mini_fat_sectors);
    const std::uint32_t mini_start = chain(mini_sectors);
    for (std::size_t n : large) start[n] = chain(sectors(nodes_[n].data.size()));

    // The header fills a whole sector, 4096 bytes in version 4, so sector 0 begins at offset ss.
    std::string out(ss, '\0');
    const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    out.replace(0, 8, signature, 8);
    std::string h;
    put16(h, 0x3E);
    put16(h, ss == 512 ? 3 : 4);
    put16(h, 0xFFFE);
    // Sector sizes are stored as powers of two: 9 for 512, 12 for 4096, and the 6 that follows for
    // the 64-byte mini sectors.
    put16(h, ss == 512 ? 9 : 12);
    put16(h, 6);
    out.replace(24, h.size(), h);
    set32(out, 44, fat_sectors);
    set32(out, 48, dir_start);
    set32(out, 56, 4096);
    set32(out, 60, mini_fat_sectors ? mini_fat_start : kEnd);
    set32(out, 64, mini_fat_sectors);
    // No further list of FAT sectors follows the one in the header.
    set32(out, 68, kEnd);
    // The header has room for 109 FAT sectors, so a fixture must not need more: 109 * 128 * 512
    // bytes is about 6.8 MiB with the small sector size. Unused slots are marked free.
    for (std::uint32_t i = 0; i < 109; ++i) set32(out, 76 + 4 * i, i < fat_sectors ? i : kFree);

    for (std::uint32_t v : fat) put32(out, v);
    std::string dir;
    for (std::size_t n : order) {
      const Node& node = nodes_[n];
      std::string e = n == 0 ? utf16("Root Entry") : utf16(node.name);
      // The stored length counts the terminating null, two bytes: "Root Entry" gives 22. It is
      // taken before the padding to 64 bytes, and a name must fit in 31 UTF-16 units.
      const auto name_bytes = static_cast<std::uint16_t>(e.size() + 2);
      e.resize(64, '\0');
      put16(e, name_bytes);
      e.push_back(static_cast<char>(n == 0 ? 5 : node.type));
      e.push_back(1);   // black
      put32(e, kFree);  // left
      std::uint32_t right = kFree;
      if (n != 0) {
        const auto& siblings = nodes_[parent_of(n)].children;
        for (std::size_t i = 0; i + 1 < siblings.size(); ++i) {
          // Each child points to the one added after it; the last keeps kFree. Together with the
          // parent's pointer to its first child, this reaches all of them.
          if (siblings[i] == n) right = index.at(siblings[i + 1]);
        }
      }
      put32(e, right);
      put32(e, node.children.empty() ? kFree : index.at(node.children.front()));
      // Leaves the fields between the child pointer and the start sector zero. Start, size and a
      // final zero word then bring the entry to exactly 128 bytes.
      e.resize(116, '\0');
      if (n == 0) {
        // The root's start and size describe the mini stream that holds all small streams, not
        // data of its own.
        put32(e, mini.empty() ? kEnd : mini_start);
        put32(e, static_cast<std::uint32_t>(mini.size()));
      } else if (node.type == 2) {
        put32(e, start.at(n));
        put32(e, static_cast<std::uint32_t>(node.data.size()));
      } else {
        put32(e, 0);
        put32(e, 0);
      }
      // Upper half of the size field, zero since the sizes here fit in 32 bits.
      put32(e, 0);
      dir += e;
    }
    dir.resize(dir_sectors * ss, '\0');
    out += dir;
    std::string mf;
    for (std::uint32_t v : mini_fat) put32(mf, v);
    // Filling with 0xFF bytes makes the unused entries equal kFree; zeros would read as links to
    // mini sector 0.
    mf.resize(mini_fat_sectors * ss, '\xFF');
    out += mf;
    std::string ms = mini;
    ms.resize(mini_sectors * ss, '\0');
    out += ms;
    for (std::size_t n : large) {
      std::string d = nodes_[n].data;
      d.resize(sectors(d.size()) * ss, '\0');
      out += d;
    }
    if (layout != nullptr) {
      layout->directory = dir_start;
      for (std::size_t n : order) {
        if (n == 0) continue;
        layout->entry[nodes_[n].path] = index.at(n);
        if (std::find(large.begin(), large.end(), n) != large.end()) {
          layout->start[nodes_[n].path] = start.at(n);
        }
      }
    }
    return out;
  }

 private:
  // A node of the tree that add() grows: type is 1 for a storage, 2 for a stream and 5 for the
  // root. Children keep the order of adding and index into nodes_.
  struct Node {
    std::string name;
    std::uint8_t type;
    std::string data;
    std::vector<std::size_t> children;
    std::string path;
  };
  // Searches all child lists, as nodes hold no link upwards. For the root, which is in none, it
  // returns 0.
  std::size_t parent_of(std::size_t n) const {
    for (std::size_t p = 0; p < nodes_.size(); ++p) {
      for (std::size_t c : nodes_[p].children) {
        if (c == n) return p;
      }
    }
    return 0;
  }
  std::uint32_t ss_;
  // The root exists from the start as node 0; add() begins its walk there and build() recognises
  // it by that index.
  std::vector<Node> nodes_{{"", 5, "", {}, ""}};
};

// Byte offsets in a built file.
std::size_t sector_offset(std::uint32_t sector) { return (std::size_t{sector} + 1) * 512; }
// Holds for 512-byte sectors only, like the other offset helpers. The entry for sector 10 lies at
// 512 + 40 = 552.
std::size_t fat_entry_offset(std::uint32_t sector) {
  return sector_offset(sector / 128) + (sector % 128) * 4;  // the FAT's sectors come first
}
// Four 128-byte entries fit in a sector, and the directory's sectors are consecutive. With the
// directory at sector 1, entry 4 is the first in sector 2, at offset 1536.
std::size_t entry_offset(const CompoundWriter::Layout& layout, std::uint32_t index) {
  return sector_offset(layout.directory + index / 4) + (index % 4) * 128;
}

// VBA's compression with stored chunks for every full 4096 bytes and literal tokens for the
// rest (which must then be under 3640 bytes to fit one chunk).
std::string vba_compress(const std::string& text) {
  std::string out(1, '\x01');
  std::size_t at = 0;
  for (; at + 4096 <= text.size(); at += 4096) {
    // Header of a stored chunk: the top bit is clear, and the low twelve bits hold the chunk's
    // full size less 3, here 4098 - 3 = 0xFFF.
    put16(out, 0x3FFF);
    out += text.substr(at, 4096);
  }
  if (at < text.size()) {
    std::string data;
    for (std::size_t i = at; i < text.size(); i += 8) {
      // A zero flag byte says that the next eight tokens, or fewer at the end, are all literals.
      data.push_back('\0');
      data += text.substr(i, 8);
    }
    // The top bit now marks a compressed chunk. The size field again counts the two header bytes
    // less 3, hence data.size() - 1: 25 characters need 4 flag bytes, 29 in all, giving 0xB01C.
    put16(out, static_cast<std::uint16_t>(0xB000 | (data.size() - 1)));
    out += data;
  }
  return out;
}

// The size is always the true length of data, so a record whose size field disagrees with its
// contents has to be written by hand.
void record(std::string& s, std::uint16_t id, const std::string& data) {
  put16(s, id);
  put32(s, static_cast<std::uint32_t>(data.size()));
  s += data;
}

// A project's "dir" stream listing modules by stream name and source offset.
std::string vba_dir(const std::vector<std::pair<std::string, std::uint32_t>>& modules) {
  std::string d;
  std::string four;
  put32(four, 1);
  record(d, 0x0001, four);  // system kind
  // The version record, whose size field says 4 where 6 bytes follow.
  put16(d, 0x0009);
  put32(d, 4);
  put32(d, 0x5A);
  put16(d, 2);
  record(d, 0x0004, "Project");
  std::string count;
  put16(count, static_cast<std::uint16_t>(modules.size()));
  record(d, 0x000F, count);
  record(d, 0x0013, "\xFF\xFF");
  for (const auto& [name, offset] : modules) {
    record(d, 0x0019, name);
    record(d, 0x0047, utf16(name));
    record(d, 0x001A, name);
    record(d, 0x0032, utf16(name));
    std::string at;
    // The number of bytes in the module's stream that precede its compressed source.
    put32(at, offset);
    record(d, 0x0031, at);
    record(d, 0x0021, "");
    record(d, 0x002B, "");
  }
  record(d, 0x0010, "");
  // The stream is itself stored compressed, so a reader must unpack it before it can find any
  // module.
  return vba_compress(d);
}

// The result has exactly the requested length, cutting the last piece if needed. The piece must
// not be empty, or the loop would never end.
std::string repeat(const std::string& piece, std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += piece;
  s.resize(bytes);
  return s;
}

// The default block of 1000 is no multiple of 64 or 512, so block edges do not line up with sector
// edges.
RecordingSink read(const std::string& bytes, std::size_t block = 1000) {
  RecordingSink sink;
  sink.block = block;
  MemoryByteSource source(bytes);
  read_ole2(source, sink);
  return sink;
}

TEST(Ole2Reader, EveryStreamByItsStoragePathWithItsBytes) {
  // The two sizes fall on either side of the 4096-byte cutoff, so both kinds of sector chain are
  // read.
  const std::string body = repeat("WordDocument body ", 9000);  // regular sectors
  const std::string summary = repeat("\x05summary", 300);       // mini stream
  for (std::uint32_t sector_size : {512u, 4096u}) {
    CompoundWriter w(sector_size);
    w.add("WordDocument", body);
    w.add("\x05SummaryInformation", summary);
    w.add("ObjectPool/_1234/\x01Ole10Native", "MZ payload");
    w.add("\xE6\x96\x87\xE6\xA1\xA3", "x");  // 文档
    w.add("Empty", "");
    // One byte, exactly one mini sector, and more than any stream here holds: the result must be
    // the same for each.
    for (std::size_t block : {std::size_t{1}, std::size_t{64}, std::size_t{100000}}) {
      const RecordingSink sink = read(w.build(), block);
      std::vector<std::string> names;
      for (const auto& m : sink.members) names.push_back(m.info.name);
      // Streams directly in a storage are expected before those in its inner storages, so
      // ObjectPool's comes last although it was added third. Control characters in names are shown
      // as their number in brackets.
      EXPECT_EQ(names, (std::vector<std::string>{"WordDocument", "[5]SummaryInformation",
                                                 "\xE6\x96\x87\xE6\xA1\xA3", "Empty",
                                                 "ObjectPool/_1234/[1]Ole10Native"}))
          << sector_size << " " << block;
      ASSERT_EQ(sink.members.size(), 5u);
      // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of bytes.
      EXPECT_TRUE(sink.find("WordDocument")->content == body) << block;
      EXPECT_EQ(sink.find("WordDocument")->info.size, body.size());
      EXPECT_TRUE(sink.find("[5]SummaryInformation")->content == summary) << block;
      EXPECT_EQ(sink.find("ObjectPool/_1234/[1]Ole10Native")->content, "MZ payload");
      EXPECT_FALSE(sink.saw_trouble()) << sector_size << " " << block;
    }
  }
}

TEST(Ole2Reader, VbaModulesAreHandedAgainAsDecompressedSource) {
  const std::string macro =
      "Attribute VB_Name = \"Module1\"\r\nSub AutoOpen()\r\n"
      "  CreateObject(\"WScript.Shell\").Run \"powershell -nop -w hidden -enc AAAA\"\r\n"
      "End Sub\r\n";
  // Its length must equal the offset given for Module1 in the dir stream below.
  const std::string pcode(37, '\x7F');  // compiled code before the source
  // 5000 bytes make one stored chunk of 4096 and one literal chunk for the remaining 904.
  // Compressed, the stream still exceeds 4096 bytes, so it is read from regular sectors.
  const std::string long_source =
      repeat("Dim x As Long ' filler\r\n", 5000);  // stored + literal chunks
  // Copy tokens of 4 and 5 offset bits, as the format's own description shows them.
  const std::string tokens(
      "\x01\x1D\xB0\x00\x23\x61\x61\x61\x62\x63\x64\x65\x82\x66\x00\x70\x61\x67\x68\x69\x6A"
      "\x01\x38\x08\x61\x6B\x6C\x00\x30\x6D\x6E\x6F\x70",
      33);
  CompoundWriter w;
  w.add("WordDocument", "body");
  w.add("Macros/PROJECT", "ID=\"{0}\"\r\nModule=Module1\r\n");
  w.add("Macros/VBA/dir", vba_dir({{"Module1", 37}, {"Filler", 0}, {"Tokens", 0}}));
  w.add("Macros/VBA/Module1", pcode + vba_compress(macro));
  w.add("Macros/VBA/Filler", vba_compress(long_source));
  w.add("Macros/VBA/Tokens", tokens);
  const RecordingSink sink = read(w.build());
  ASSERT_NE(sink.find("Macros/VBA/Module1"), nullptr);  // the stream itself, as stored
  ASSERT_NE(sink.find("Macros/VBA/Module1.vbs"), nullptr);
  EXPECT_EQ(sink.find("Macros/VBA/Module1.vbs")->content, macro);
  ASSERT_NE(sink.find("Macros/VBA/Filler.vbs"), nullptr);
  EXPECT_TRUE(sink.find("Macros/VBA/Filler.vbs")->content == long_source);
  ASSERT_NE(sink.find("Macros/VBA/Tokens.vbs"), nullptr);
  EXPECT_EQ(sink.find("Macros/VBA/Tokens.vbs")->content, "#aaabcdefaaaaghijaaaaaklaaamnop");
  EXPECT_FALSE(sink.saw_trouble());
}

TEST(Ole2Reader, DamagedMacroProjectIsReportedAfterTheStreams) {
  struct Case {
    const char* what;
    std::string dir;
    std::string module;
  };
  const std::string source = vba_compress("Sub AutoOpen()\r\nEnd Sub\r\n");
  std::string bad_copy = "\x01";
  put16(bad_copy, 0xB003);
  // Also needs its explicit length, for the zero byte in the middle.
  bad_copy += std::string("\x01\x00\x70", 3);  // a copy token before any byte
  const std::vector<Case> cases = {
      {"dir not compressed", "plain text", source},
      {"dir cut before its end", vba_dir({{"Module1", 0}}).substr(0, 40), source},
      {"module stream missing", vba_dir({{"Missing", 0}}), source},
      {"source offset past the stream", vba_dir({{"Module1", 5000}}), source},
      {"copy token before any byte", vba_dir({{"Module1", 0}}), bad_copy},
  };
  for (const Case& c : cases) {
    CompoundWriter w;
    w.add("Macros/VBA/dir", c.dir);
    w.add("Macros/VBA/Module1", c.module);
    const RecordingSink sink = read(w.build());
    // The raw stream must arrive in every case: trouble with the macro project may cost the
    // decompressed source, not the stream itself.
    EXPECT_NE(sink.find("Macros/VBA/Module1"), nullptr) << c.what;
    EXPECT_TRUE(sink.saw_trouble()) << c.what;
  }
}

// Each case damages one field of a sound file. Whatever the damage, the reader returns (a loop
// would hang the test until ctest's time-out),
// reads nothing outside the file (the sanitizer builds check that) and says something could not
// be read; what the damage does not touch is still handed over.
TEST(Ole2Reader, HostileTablesNeverLoopNorPassForSound) {
  // The directory order is root 0, First 1, Big 2, Small 3, Dir 4, Inner 5. Sector 0 is the FAT, 1
  // and 2 the directory, 3 the mini FAT, 4 to 6 the mini stream, and Big has the 40 sectors from 7
  // on.
  CompoundWriter w;
  w.add("First", "first stream");
  w.add("Big", repeat("0123456789", 20000));
  w.add("Small", repeat("s", 1000));
  w.add("Dir/Inner", "inner");
  CompoundWriter::Layout layout;
  const std::string sound = w.build(&layout);
  const std::uint32_t big = layout.start.at("Big");
  // Offsets added to this in the cases follow the entry as build() writes it: 66 type, 72 right
  // sibling, 76 first child, 116 start sector, 120 size.
  auto entry = [&](const char* path) { return entry_offset(layout, layout.entry.at(path)); };
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    // False where the damage hits something every stream depends on; such a case then demands only
    // that trouble is reported.
    bool first_survives;
  };
  const std::vector<Case> cases = {
      {"stream chain loops on itself", fat_entry_offset(big + 3), big + 3, true},
      {"stream chain loops back to its start", fat_entry_offset(big + 10), big, true},
      {"stream chain leaves the file", fat_entry_offset(big + 1), 0x00FFFFFF, true},
      {"stream chain ends early", fat_entry_offset(big + 1), kEnd, true},
      {"stream starts past the file", entry("Big") + 116, 0x7FFFFFF0, true},
      {"stream declares 4 GiB", entry("Big") + 120, 0xFFFFFFF0, true},
      {"small stream declares a large size", entry("Small") + 120, 0x00FFFFFF, true},
      {"small stream starts past the mini stream", entry("Small") + 116, 0xFFFFFF00, true},
      {"sibling points back to an elder", entry("Dir") + 72, layout.entry.at("First"), true},
      {"child points to its own storage", entry("Dir") + 76, layout.entry.at("Dir"), true},
      {"sibling past the directory", entry("First") + 72, 100000, true},
      {"directory chain loops", fat_entry_offset(layout.directory), layout.directory, true},
      {"FAT sector past the file", 76, 0x00FFFFFF, false},
      {"sector size absurd", 30, 31, false},
      {"root is not a root", entry_offset(layout, 0) + 66, 2, false},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so exactly one field is damaged at a time.
    std::string bytes = sound;
    // The sector shift and the root's type are written as single bytes, since set32 would also
    // overwrite the fields after them and the case would no longer test one fault.
    if (c.at == 30) {
      bytes[30] = static_cast<char>(c.value);
    } else if (c.at == entry_offset(layout, 0) + 66) {
      bytes[c.at] = static_cast<char>(c.value);
    } else {
      set32(bytes, c.at, c.value);
    }
    const RecordingSink sink = read(bytes);
    EXPECT_TRUE(sink.saw_trouble()) << c.what;
    if (c.first_survives) {
      ASSERT_NE(sink.find("First"), nullptr) << c.what;
      EXPECT_EQ(sink.find("First")->content, "first stream") << c.what;
    }
  }

  // A file cut short anywhere: never taken for sound.
  for (std::size_t keep :
       {std::size_t{0}, std::size_t{100}, std::size_t{600}, sound.size() / 2, sound.size() - 600}) {
    // The cuts leave nothing, part of the header, part of the FAT, half the file, and all but the
    // end. Big's last sector holds 32 real bytes and 480 of padding, so cutting 600 is certain to
    // remove stream data.
    EXPECT_TRUE(read(sound.substr(0, keep)).saw_trouble()) << keep;
  }
}

TEST(Ole2Reader, EncryptedPackageIsMarkedAndStopEndsTheWalk) {
  CompoundWriter w;
  // The literal is split because D and a are hexadecimal digits and would otherwise be taken into
  // the \x06 escape.
  w.add(
      "\x06"
      "DataSpaces/Version",
      "v");
  w.add("EncryptedInfo", "info");
  w.add("EncryptedPackage", repeat("\x9C", 5000));
  const RecordingSink sink = read(w.build());
  ASSERT_NE(sink.find("EncryptedPackage"), nullptr);
  EXPECT_TRUE(sink.find("EncryptedPackage")->info.encrypted);
  // The mark belongs to the package stream alone, not to its neighbours in the same document.
  EXPECT_FALSE(sink.find("EncryptedInfo")->info.encrypted);

  RecordingSink stopping;
  // The document holds three streams, so a single recorded member shows that the walk ended at the
  // sink's request.
  stopping.stop_after = 1;
  const std::string bytes = w.build();
  MemoryByteSource source(bytes);
  read_ole2(source, stopping);
  EXPECT_EQ(stopping.members.size(), 1u);
}

#if !defined(_WIN32)
// msibuild stores a stream under the installer's packed name; the member shows it unpacked.
TEST(Ole2Reader, InstallerDatabaseFromMsibuild) {
  testing::TempDir dir;
  const std::string payload = repeat("MZ\x90\x00 custom action ", 6000);
  dir.write("payload.bin", payload);
  // Changing into the temporary folder first lets the database and the payload be named without a
  // path, and keeps the output there.
  const std::string command = "cd '" + dir.path() +
                              "' && msibuild test.msi -a Binary.CustomAction1.dll payload.bin"
                              " >/dev/null 2>&1";
  // The test fails, rather than being skipped, where msibuild is not installed.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const RecordingSink sink = read(testing::read_file(dir / "test.msi"));
  const testing::RecordedMember* member = sink.find("Binary.CustomAction1.dll");
  ASSERT_NE(member, nullptr);
  EXPECT_TRUE(member->content == payload);
  EXPECT_FALSE(sink.saw_trouble());
}
#endif

}  // namespace
}  // namespace ardyx
