// The mail reader: MIME parts to any depth with their transfer encodings and names, mbox files,
// uuencode and BinHex blocks in text, damaged and hostile mail, the sink's stop. Members are
// recorded by a test sink that reads each stream to its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/container.h"

#if !defined(_WIN32)
#include <fstream>

#include "platform/run_tool.h"
#include "support/temp_dir.h"
#endif

namespace ardyx {
namespace {

// What the sink saw of one member. The bytes read before a failure stay in data beside the failed
// flag, so a test can check both what was handed and how its stream ended.
struct Member {
  std::string name;
  std::string data;
  bool failed = false;  // the stream ended with -1
  bool encrypted = false;
  // Copied from the member's info, not counted from the bytes; empty when the reader announced no
  // size.
  std::optional<std::uint64_t> size;
};

// Drains each stream inside member(), so everything a test looks at afterwards is a copy and no
// stream is touched once read_mail has moved on. The limits below are off while negative; a test
// sets them before the sink is passed in.
class RecordingSink final : public MemberSink {
 public:
  std::vector<Member> members;
  std::vector<std::string> reasons;
  // A value of 1 forces the decoders to keep their state from one read to the next.
  std::size_t chunk = 4096;     // bytes asked of each read
  int stop_after_members = -1;  // kStop once this many are recorded
  int stop_after_asks = -1;     // should_stop() true after this many asks
  // Mutable because should_stop() is const and still has to count.
  mutable int asks = 0;
  // A reason must be the last thing the reader says: a member or a second reason after the first
  // one is counted here, and read() expects zero.
  int calls_after_unreadable = 0;

  Visit member(const MemberInfo& info, MemberStream& stream) override {
    if (!reasons.empty()) ++calls_after_unreadable;
    Member m;
    m.name = info.name;
    m.encrypted = info.encrypted;
    m.size = info.size;
    std::vector<unsigned char> buffer(chunk);
    // Reads until 0 or a negative result. A short read is not taken for the end, since the loop
    // goes by the return value and not by whether the buffer was filled.
    for (;;) {
      const std::ptrdiff_t n = stream.read(buffer.data(), buffer.size());
      if (n < 0) {
        m.failed = true;
        break;
      }
      if (n == 0) break;
      m.data.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    members.push_back(std::move(m));
    // The member is recorded before the count is compared, so the one that reaches the limit is
    // kept: with a limit of 1 the first member is in the list and kStop goes back with it.
    return stop_after_members >= 0 && static_cast<int>(members.size()) >= stop_after_members
               ? Visit::kStop
               : Visit::kContinue;
  }
  void unreadable(std::string_view why) override {
    if (!reasons.empty()) ++calls_after_unreadable;
    reasons.emplace_back(why);
  }
  // The left side is tested first, so asks stays at 0 while no limit is set. With a limit of 2 the
  // first two asks answer false and the third answers true.
  bool should_stop() const override { return stop_after_asks >= 0 && ++asks > stop_after_asks; }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Member& m : members) out.push_back(m.name);
    return out;
  }
};

// Runs the reader over bytes in memory with both stop limits off. A test that needs a limit or a
// source of its own calls read_mail directly and does not get the check on calls after a reason.
RecordingSink read(std::string_view mail, std::size_t chunk = 4096) {
  RecordingSink sink;
  sink.chunk = chunk;
  MemoryByteSource source(mail);
  read_mail(source, sink);
  EXPECT_EQ(sink.calls_after_unreadable, 0);
  return sink;
}

// ----- Writers for the fixtures.

std::string base64(std::string_view bytes, std::string_view eol = "\n") {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make one 24-bit group, cut into four 6-bit letters. Bytes missing at the end
    // count as zero and their letters become "=": a final "e." is 0x652E00, giving 25, 18 and 56,
    // so "ZS4=".
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    // A line holds 76 letters, which is 57 bytes. The column goes back to 0 after a full line, so
    // the check after the loop adds no second line end when the data stops exactly there.
    if ((column += 4) == 76) {
      out += eol;
      column = 0;
    }
  }
  // Closes a partly filled last line; empty input yields an empty string without a line end.
  if (column != 0) out += eol;
  return out;
}

// Each line is a length character, then its bytes in groups of three as four characters. A full
// line of 45 bytes starts with "M", since 45 + 32 is 77.
std::string uuencode(std::string_view bytes, std::string_view name) {
  // Zero is written as a backtick instead of the blank that adding 32 would give, so no line
  // depends on trailing blanks surviving.
  auto ch = [](unsigned v) { return v == 0 ? '`' : static_cast<char>(v + 32); };
  std::string out = "begin 644 " + std::string(name) + "\n";
  for (std::size_t i = 0; i < bytes.size(); i += 45) {
    const std::string_view line = bytes.substr(i, 45);
    out += ch(static_cast<unsigned>(line.size()));
    for (std::size_t j = 0; j < line.size(); j += 3) {
      std::uint32_t v = static_cast<unsigned char>(line[j]) << 16;
      if (j + 1 < line.size()) v |= static_cast<unsigned char>(line[j + 1]) << 8;
      if (j + 2 < line.size()) v |= static_cast<unsigned char>(line[j + 2]);
      // A short last group still gets all four characters, and the length character tells how many
      // bytes count. A line of 19 bytes starts with "3" and has 28 characters, room for 21 bytes,
      // of which the last two are padding.
      for (int k = 3; k >= 0; --k) out += ch((v >> (6 * k)) & 63);
    }
    out += "\n";
  }
  // The line with length zero and the "end" line close the block; the test of damaged blocks cuts
  // the text just before them.
  return out + "`\nend\n";
}

// CRC-16/XMODEM, BinHex's check.
std::uint16_t crc16(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (char c : bytes) {
    // The byte enters at the top of the register because this CRC takes the highest bit first.
    crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
    // The shift is done in int, and the assignment back to 16 bits drops the bit that was pushed
    // out. Bit 15 is tested before the shift, so that bit still decides whether the polynomial is
    // applied.
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return crc;
}

// The highest byte comes first, as BinHex stores its numbers: be(0x31C3, 2) gives 0x31 and then
// 0xC3.
std::string be(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Builds the plain stream of header, data and checks first, then run-length codes it, then turns
// it into 6-bit letters; a reader has to undo these in the opposite order. The name's length takes
// one byte, so fixture names must stay short. With bad_data_crc only the check is altered, never
// the data.
std::string binhex(std::string_view name, std::string_view data, bool bad_data_crc = false) {
  std::string header(1, static_cast<char>(name.size()));
  header += name;
  // The zero bytes are made by count, because a literal appended here would end at its first NUL.
  header += std::string(1, '\0') + "TEXTttxt" + std::string(2, '\0');
  // The length of the data fork, then a resource fork of length zero.
  header += be(static_cast<std::uint32_t>(data.size()), 4) + be(0, 4);
  // The header's check covers everything before it. The flag flips the lowest bit of the data's
  // check, which makes it wrong whatever the data is. The final zero is the right check for the
  // empty resource fork, as crc16 of nothing is 0.
  std::string plain = header + be(crc16(header), 2) + std::string(data) +
                      be(crc16(data) ^ (bad_data_crc ? 1 : 0), 2) + be(0, 2);
  // Run-length coding: runs of 3 to 255 as "X 0x90 n", a 0x90 byte as "0x90 0".
  std::string rle;
  for (std::size_t i = 0; i < plain.size();) {
    const char c = plain[i];
    // Tested ahead of the run count, so marker bytes are never coded as a run: six of them in a
    // row come out as six pairs of 0x90 and zero.
    if (static_cast<unsigned char>(c) == 0x90) {
      rle += "\x90";
      // Added as a single character, since a zero inside a string literal would be lost.
      rle += '\0';
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (i + run < plain.size() && plain[i + run] == c && run < 255) ++run;
    rle += c;
    // The count includes the byte already written. A run of 300 becomes the byte, 0x90, 255 and
    // then the byte, 0x90, 45.
    if (run >= 3) {
      rle += "\x90";
      rle += static_cast<char>(run);
      i += run;
    } else {
      // A run of two moves on by one byte only, and the next turn writes the second byte as a run
      // of one.
      ++i;
    }
  }
  static constexpr char kAlphabet[] =
      "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string out = "(This file must be converted with BinHex 4.0)\n\n:";
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t column = 1;
  auto put = [&](char c) {
    out += c;
    if (++column == 64) {
      out += "\n";
      column = 0;
    }
  };
  for (char c : rle) {
    // Old bits may fall off the top of the accumulator without harm: at most 4 bits are pending
    // before a byte is added, so only the lowest 12 matter.
    acc = (acc << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      put(kAlphabet[(acc >> bits) & 63]);
    }
  }
  // The 2 or 4 bits left over move to the top of a last letter, with zeros below them.
  if (bits > 0) put(kAlphabet[(acc << (6 - bits)) & 63]);
  return out + ":\n";
}

// Gives 256 bytes per repeat, so all_bytes(40) is 10240 bytes. NUL, CR, LF and the BinHex marker
// 0x90 are all among them.
std::string all_bytes(std::size_t repeat) {
  std::string out;
  for (std::size_t r = 0; r < repeat; ++r) {
    for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
  }
  return out;
}

// Expects text with bare LF line ends; text that already has CRLF would come out with a doubled
// CR.
std::string with_eol(std::string text, std::string_view eol) {
  if (eol == "\n") return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += eol;
    } else {
      out += c;
    }
  }
  return out;
}

// Checks the base64 writer and the CRC against known values first, so that a mistake in them is
// not taken for one in the reader.
TEST(MailReader, TestWritersMatchTheirStandards) {
  EXPECT_EQ(crc16("123456789"), 0x31C3);  // the CRC-16/XMODEM check value
  EXPECT_EQ(base64("any carnal pleasure."), "YW55IGNhcm5hbCBwbGVhc3VyZS4=\n");
}

// A message with the usual shapes of MIME: every part is handed, decoded, under its name, with
// CRLF or LF line ends and whether the sink reads in large or single-byte pieces.
TEST(MailReader, MultipartMembersDecodedInOrder) {
  const std::string binary = all_bytes(40);  // crosses the decoder's buffers
  const std::string inner = "From: a@example.org\nSubject: inner\n\ninner body\n";
  for (const std::string_view eol : {"\r\n", "\n"}) {
    const std::string mail = with_eol(
        "Received: from x by y\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed;\n"
        "\tboundary=\"outer\"\n"
        "\n"
        "This is the preamble.\n"
        "--outer\n"
        "Content-Type: text/plain\n"
        "\n"
        "plain text\n"
        "two lines\n"
        "--outer\n"
        "Content-Type: application/octet-stream\n"
        "Content-Transfer-Encoding: BASE64\n"
        "Content-Disposition: attachment; filename=\"payload.exe\"\n"
        "\n" +
            base64(binary) +
            "--outer\n"
            "Content-Type: text/plain; name=notes.txt\n"
            "Content-Transfer-Encoding: quoted-printable\n"
            "\n"
            "caf=C3=A9 =3D soft=\n"
            "break, trailing blanks   \n"
            "odd =ZZ, = x, =4 and soft =  \n"
            "end\n"
            "--outer--\n",
        eol);
    RecordingSink sink = read(mail);
    ASSERT_EQ(sink.names(), (std::vector<std::string>{"part-1", "payload.exe", "notes.txt"}));
    // The line end before a boundary line belongs to the delimiter, so the part ends at "two
    // lines" without one.
    EXPECT_EQ(sink.members[0].data, with_eol("plain text\ntwo lines", eol));
    EXPECT_EQ(sink.members[1].data, binary);
    // Blanks at the end of a line go, a "=" followed only by blanks still joins its line to the
    // next, and a "=" without two hex digits is left as it stands. Line ends that are kept stay in
    // the form the mail had.
    EXPECT_EQ(sink.members[2].data,
              with_eol("café = softbreak, trailing blanks\nodd =ZZ, = x, =4 and soft end", eol));
    EXPECT_TRUE(sink.reasons.empty());

    const std::string nested = with_eol(
        "Content-Type: multipart/mixed; boundary=a\n"
        "\n"
        "--a\n"
        "Content-Type: multipart/alternative; boundary=\"a-alt\"\n"
        "\n"
        "--a-alt\n"
        "Content-Type: text/plain\n"
        "\n"
        "alt text\n"
        "--a-alt\n"
        "Content-Type: text/html\n"
        "\n"
        "<p>alt html</p>\n"
        "--a-alt--\n"
        "epilogue of the inner multipart\n"
        "--a\n"
        "Content-Type: message/rfc822\n"
        "\n" +
            inner +
            "--a\n"
            "Content-Type: application/octet-stream; name=\"last.bin\"\n"
            "Content-Transfer-Encoding: base64\n"
            "\n" +
            base64(binary.substr(0, 1000)) +
            "--a--\n"
            "outer epilogue\n",
        eol);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
      RecordingSink s = read(nested, chunk);
      // A multipart itself is not handed, only what it holds, and the count for unnamed parts runs
      // on through the nesting. The attached message comes out whole as one member and is not
      // opened here.
      ASSERT_EQ(s.names(),
                (std::vector<std::string>{"part-1", "part-2", "message.eml", "last.bin"}));
      EXPECT_EQ(s.members[0].data, "alt text");
      EXPECT_EQ(s.members[1].data, "<p>alt html</p>");
      // Takes one line end off the message, two bytes with CRLF and one with LF, because it
      // belongs to the delimiter that follows.
      EXPECT_EQ(s.members[2].data,
                with_eol(inner, eol).substr(0, with_eol(inner, eol).size() - eol.size()));
      EXPECT_EQ(s.members[3].data, binary.substr(0, 1000));
      EXPECT_TRUE(s.reasons.empty());
      for (const Member& m : s.members) EXPECT_FALSE(m.failed) << m.name;
    }
  }
}

// The parts of a digest are messages unless they say otherwise.
TEST(MailReader, DigestPartsAreMessages) {
  const std::string mail =
      "Content-Type: multipart/digest; boundary=d\n\n"
      "--d\n\nSubject: one\n\nfirst\n"
      "--d\nContent-Type: text/plain\n\nnot a message\n"
      "--d--\n";
  RecordingSink sink = read(mail);
  // The number is the member's place in the mail, not a count of unnamed ones: the second part is
  // "part-2" although no "part-1" exists.
  ASSERT_EQ(sink.names(), (std::vector<std::string>{"message.eml", "part-2"}));
  EXPECT_EQ(sink.members[0].data, "Subject: one\n\nfirst");
}

TEST(MailReader, NamesFromParametersAndEncodedWords) {
  struct Case {
    std::string headers;
    std::string name;
  };
  // The file name of the disposition wins over the name of the type, encoded words next to each
  // other join without the blank between them, and control characters become "_". A name of blanks
  // alone falls back to the number.
  const std::vector<Case> cases = {
      {"Content-Disposition: attachment; filename=\"a b.exe\"", "a b.exe"},
      {"Content-Type: application/octet-stream; name=n.scr", "n.scr"},
      {"Content-Type: application/x-msdownload; name=\"by-type.exe\"\n"
       "Content-Disposition: attachment; filename=\"by-disposition.exe\"",
       "by-disposition.exe"},
      {"Content-Disposition: attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.exe", "中文.exe"},
      {"Content-Disposition: attachment;\n filename*0*=utf-8'zh'%E4%B8%AD;\n filename*1=\"x.exe\"",
       "中x.exe"},
      {"Content-Disposition: attachment; filename=\"=?UTF-8?B?5Lit5paH?= =?UTF-8?Q?=2Eexe?=\"",
       "中文.exe"},
      {"Content-Disposition: attachment; filename=\"=?ISO-8859-1?Q?caf=E9_1.bat?=\"", "café 1.bat"},
      {"Content-Disposition: attachment; filename=\"=?windows-1252?Q?=80.js?=\"", "€.js"},
      // Legacy charsets, converted by the system's tables.
      {"Content-Disposition: attachment; filename=\"=?gb2312?B?1tDOxC5leGU=?=\"", "中文.exe"},
      {"Content-Type: application/octet-stream; name=\"=?GBK?B?1tDOxC5leGU=?=\"", "中文.exe"},
      {"Content-Disposition: attachment; filename*=big5''%A4%A4%A4%E5.exe", "中文.exe"},
      {"Content-Disposition: attachment; filename=\"=?shift_jis?B?g2WDWINnLmV4ZQ==?=\"",
       "テスト.exe"},
      {"Content-Disposition: attachment; filename=\"=?koi8-r?B?18nS1dMuZXhl?=\"", "вирус.exe"},
      // A charset the reader does not know, and bytes that are no GBK: shown escaped, the
      // extension intact.
      {"Content-Disposition: attachment; filename=\"=?x-unknown?B?1tDOxC5leGU=?=\"",
       "\\xD6\\xD0\\xCE\\xC4.exe"},
      {"Content-Disposition: attachment; filename=\"=?gbk?Q?=81=7F.exe?=\"", "\\x81_.exe"},
      {"Content-Disposition: attachment; filename=\"=?utf-8?Q?a=0A=1Bb.exe?=\"", "a__b.exe"},
      {"Content-Disposition: attachment; filename=\"   \"", "part-1"},
      {"Content-Type: application/octet-stream", "part-1"},
  };
  for (const Case& c : cases) {
    // The headers under test come first and the encoding follows them, so a folded or encoded name
    // must also leave the next header readable. The body "eA==" decodes to "x".
    const std::string mail = c.headers + "\nContent-Transfer-Encoding: base64\n\neA==\n";
    RecordingSink sink = read(mail);
    ASSERT_EQ(sink.members.size(), 1u) << c.headers;
    EXPECT_EQ(sink.members[0].name, c.name) << c.headers;
    EXPECT_EQ(sink.members[0].data, "x") << c.headers;
  }
}

TEST(MailReader, UuencodeAndBinHexBlocksInText) {
  std::string script = "#!/bin/sh\necho payload\n";
  // These 768 bytes fill 17 uuencode lines and leave 3 bytes for an eighteenth, so full and short
  // lines are both read.
  const std::string binary = all_bytes(3);
  // Runs of every length the run-length coding treats apart, and its marker byte.
  std::string mac = "ab" + std::string(2, 'c') + std::string(3, 'd') + std::string(300, 'e') +
                    std::string(5, '\x90') + "\x90" + "fgh" + all_bytes(2);
  const std::string body = "Dear user,\nsee below.\n\n" + uuencode(script, "run.sh") +
                           "\nand one more:\nbegin-base64 600 b64.bin\n" + base64(binary) +
                           "====\n" + binhex("mac.exe", mac) + "regards\n";
  const std::string mail = "From: x@example.org\nSubject: blocks\n\n" + body;
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
    RecordingSink sink = read(mail, chunk);
    ASSERT_EQ(sink.names(), (std::vector<std::string>{"part-1", "run.sh", "b64.bin", "mac.exe"}));
    // The text is handed first and in full, encoded blocks included; each block then follows as a
    // member of its own, in the order of the text.
    EXPECT_EQ(sink.members[0].data, body);
    EXPECT_EQ(sink.members[1].data, script);
    EXPECT_EQ(sink.members[2].data, binary);
    EXPECT_EQ(sink.members[3].data, mac);
    // The BinHex header states the length of the data fork, so the size is known before the data
    // is read.
    EXPECT_EQ(sink.members[3].size, mac.size());
    EXPECT_TRUE(sink.reasons.empty());
    for (const Member& m : sink.members) EXPECT_FALSE(m.failed) << m.name;
  }

  // Files of a block alone, without headers: .uu, .hqx, .b64.
  RecordingSink uu = read(uuencode(binary, "alone.exe"));
  ASSERT_EQ(uu.names(), (std::vector<std::string>{"part-1", "alone.exe"}));
  EXPECT_EQ(uu.members[1].data, binary);
  RecordingSink hqx = read(binhex("alone.app", mac));
  ASSERT_EQ(hqx.names(), (std::vector<std::string>{"part-1", "alone.app"}));
  EXPECT_EQ(hqx.members[1].data, mac);
  RecordingSink b64 = read(base64(binary, "\r\n"));
  // Bare base64 carries no name, so the decoded bytes get the number of their place.
  ASSERT_EQ(b64.names(), (std::vector<std::string>{"part-1", "part-2"}));
  EXPECT_EQ(b64.members[1].data, binary);
  // A message's text made of letters only is text, not base64.
  EXPECT_EQ(read("Subject: hi\n\nHello\nWorld\n").names(), (std::vector<std::string>{"part-1"}));
}

TEST(MailReader, DamagedBlocksAreUnreadable) {
  const std::string data = "#!/bin/sh\nrm -rf ~\n";
  // A BinHex data fork with a wrong CRC: handed, its stream ends in failure.
  RecordingSink bad_crc = read("Subject: x\n\n" + binhex("bad.sh", data, true));
  ASSERT_EQ(bad_crc.names(), (std::vector<std::string>{"part-1", "bad.sh"}));
  // The check stands after the data, so every byte has been handed by the time it fails; the
  // failure can only show at the stream's end.
  EXPECT_EQ(bad_crc.members[1].data, data);
  EXPECT_TRUE(bad_crc.members[1].failed);
  EXPECT_EQ(bad_crc.reasons, (std::vector<std::string>{"BinHex 数据校验失败"}));

  // BinHex cut short inside its data fork.
  const std::string hqx = binhex("cut.sh", all_bytes(8) + data);
  // The header takes 28 bytes before coding and the data fork over 2000, so half of the text ends
  // well inside the data.
  RecordingSink cut = read(hqx.substr(0, hqx.size() / 2));
  ASSERT_EQ(cut.names(), (std::vector<std::string>{"part-1", "cut.sh"}));
  EXPECT_TRUE(cut.members[1].failed);
  EXPECT_EQ(cut.reasons, (std::vector<std::string>{"BinHex 数据已损坏"}));

  // uuencode without its "end": what is there is handed, and the file is not fully read.
  const std::string uu = uuencode(data, "open.sh");
  // The cut also removes the line of length zero, and the data lines before it stay whole. Without
  // the closing lines the reader cannot tell that nothing more was meant to follow.
  RecordingSink open = read(uu.substr(0, uu.find("`\nend")));
  ASSERT_EQ(open.names(), (std::vector<std::string>{"part-1", "open.sh"}));
  EXPECT_EQ(open.members[1].data, data);
  EXPECT_TRUE(open.members[1].failed);
  EXPECT_EQ(open.reasons, (std::vector<std::string>{"uuencode 数据不完整"}));
}

TEST(MailReader, MboxMessagesEachRead) {
  const std::string mbox =
      "From alice@example.org Sat Jan  2 10:00:00 2027\n"
      "Subject: one\n"
      "\n"
      "first body\n"
      ">From quoted, not a separator\n"
      "\n"
      "From bob@example.org Sat Jan  2 10:01:00 2027\n"
      "Subject: two\n"
      "Content-Type: multipart/mixed; boundary=b\n"
      "\n"
      "--b\n"
      "\n"
      "second body\n"
      "--b\n"
      "Content-Disposition: attachment; filename=a.exe\n"
      "Content-Transfer-Encoding: base64\n"
      "\n" +
      base64("MZ payload") +
      "--b--\n"
      "\n"
      "From carol@example.org Sat Jan  2 10:02:00 2027\n"
      "Subject: three\n"
      "\n"
      "body three\n"
      "From here on, a line that starts like a separator but follows text\n";
  RecordingSink sink = read(mbox);
  // Members carry the number of their message as a prefix, and the count of parts starts again in
  // each message.
  ASSERT_EQ(sink.names(), (std::vector<std::string>{"message-1/part-1", "message-2/part-1",
                                                    "message-2/a.exe", "message-3/part-1"}));
  // The blank line ahead of the next separator belongs to the mbox and is dropped, while the
  // quoted ">From" line is handed as written, with its ">".
  EXPECT_EQ(sink.members[0].data, "first body\n>From quoted, not a separator\n");
  EXPECT_EQ(sink.members[1].data, "second body");
  EXPECT_EQ(sink.members[2].data, "MZ payload");
  // This "From " line comes after text and not after a blank line, so it stays in the body and
  // starts no fourth message.
  EXPECT_EQ(sink.members[3].data,
            "body three\nFrom here on, a line that starts like a separator but follows text\n");
  EXPECT_TRUE(sink.reasons.empty());
}

TEST(MailReader, EncryptedPartsAreMarked) {
  // Two kinds of mail encryption beside their near misses: enveloped data against data that is
  // only signed, and the ciphertext of a multipart/encrypted against the control part before it,
  // which holds just a version line.
  const std::string mail =
      "Content-Type: multipart/mixed; boundary=z\n\n"
      "--z\n"
      "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\n"
      "Content-Transfer-Encoding: base64\n\n" +
      base64("ciphertext") +
      "--z\n"
      "Content-Type: application/pkcs7-mime; smime-type=signed-data; name=signed.p7m\n\n"
      "signed\n"
      "--z\n"
      "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=y\n\n"
      "--y\n"
      "Content-Type: application/pgp-encrypted\n\n"
      "Version: 1\n"
      "--y\n"
      "Content-Type: application/octet-stream; name=encrypted.asc\n\n"
      "-----BEGIN PGP MESSAGE-----\n"
      "--y--\n"
      "--z--\n";
  RecordingSink sink = read(mail);
  ASSERT_EQ(sink.names(),
            (std::vector<std::string>{"smime.p7m", "signed.p7m", "part-3", "encrypted.asc"}));
  EXPECT_TRUE(sink.members[0].encrypted);
  EXPECT_FALSE(sink.members[1].encrypted);
  EXPECT_FALSE(sink.members[2].encrypted);
  EXPECT_TRUE(sink.members[3].encrypted);
}

// Mail made to trap a reader: each is read to its end in bounded time, and what cannot be read
// in full is said.
TEST(MailReader, HostileMailIsBoundedAndHonest) {
  const std::string attachment =
      "Content-Disposition: attachment; filename=x.exe\nContent-Transfer-Encoding: base64\n\n" +
      base64("MZ inner") + "\n";
  // Names and reasons are compared together, because a mail can hand a member and still be
  // reported as not fully read.
  struct Case {
    std::string what;
    std::string mail;
    std::vector<std::string> names;
    std::vector<std::string> reasons;
  };
  std::string endless = "Content-Type: multipart/mixed; boundary=e\n\n";
  // Empty parts are not handed as members, so only the attachment after 200000 of them shows up,
  // under its own name.
  for (int i = 0; i < 200000; ++i) endless += "--e\n";
  endless += "--e\n" + attachment + "--e--\n";
  std::string deep;
  for (int i = 0; i < 5000; ++i) {
    deep += "Content-Type: multipart/mixed; boundary=\"d" + std::to_string(i) + "\"\n\n--d" +
            std::to_string(i) + "\n";
  }
  deep += attachment;
  // Closes the levels from the innermost outwards, so the mail is well formed and its depth is the
  // one thing the reader can object to.
  for (int i = 4999; i >= 0; --i) deep += "--d" + std::to_string(i) + "--\n";
  // A header line of 4 MiB and a folded one with 1 MiB of blanks stand before the attachment's
  // headers, which must still be found after them.
  const std::string long_header = "Subject: " + std::string(4 << 20, 'h') + "\n" + "X-Folded: a\n" +
                                  std::string(1 << 20, ' ') + "b\n" + attachment;
  // The MIME standard allows 70 characters in a boundary. The delimiters below do match this one,
  // yet the body is expected as a single part with a reason.
  const std::string long_boundary(300, 'L');
  const std::vector<Case> cases = {
      {"a boundary that never comes",
       "Content-Type: multipart/mixed; boundary=never\n\n--nearly\n" + attachment,
       {},
       {"邮件不完整"}},
      {"no close delimiter before the end",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\n" + attachment,
       {"x.exe"},
       {"邮件不完整"}},
      {"no boundary parameter",
       "Content-Type: multipart/mixed\n\n" + attachment,
       {"part-1"},
       {"邮件已损坏"}},
      {"a boundary longer than any mail uses",
       "Content-Type: multipart/mixed; boundary=" + long_boundary + "\n\n--" + long_boundary +
           "\n" + attachment + "--" + long_boundary + "--\n",
       {"part-1"},
       {"邮件已损坏"}},
      {"endless empty parts", endless, {"x.exe"}, {}},
      {"multipart nested 5000 deep", deep, {"part-1"}, {"邮件嵌套过深"}},
      {"megabyte header lines", long_header, {"x.exe"}, {}},
      {"headers only", "Subject: nothing else\n", {}, {}},
      {"empty", "", {}, {}},
  };
  for (const Case& c : cases) {
    RecordingSink sink = read(c.mail);
    EXPECT_EQ(sink.names(), c.names) << c.what;
    EXPECT_EQ(sink.reasons, c.reasons) << c.what;
    // The content is checked only where the attachment is the sole member; the cases that hand
    // "part-1" are held to names and reasons.
    if (c.names == std::vector<std::string>{"x.exe"}) {
      EXPECT_EQ(sink.members[0].data, "MZ inner") << c.what;
    }
  }
}

TEST(MailReader, LongBlankRunsInQuotedPrintableAreKept) {
  // Blanks are held back until the line shows whether they trail it, 256 at most: longer runs
  // before and after an "=" come out whole, and of a longer trailing run the first 256 stay.
  const std::string blanks(300, ' ');
  // The "=" has blanks after it but then a "b" on the same line, so it is no soft line break and
  // stays in the text.
  const std::string line = "a" + blanks + "=" + blanks + "b";
  RecordingSink sink =
      read("Content-Transfer-Encoding: quoted-printable\n\n" + line + "\nc" + blanks + "\n");
  ASSERT_EQ(sink.members.size(), 1u);
  EXPECT_EQ(sink.members[0].data, line + "\nc" + std::string(256, ' ') + "\n");
}

// What the container step opens as mail: an attached message handed as "message.eml" starts
// with whatever header its writer put first.
TEST(MailReader, MailToldByNameAndFirstLine) {
  struct Case {
    std::string head;
    std::string name;
    ContainerFormat format;
  };
  // A header line counts only together with a mail name, whose extension may be in capitals, and a
  // mail name alone does not help plain words. An mbox separator is enough even for a file called
  // "inbox".
  const std::vector<Case> cases = {
      {"Subject: inner\r\n\r\nbody", "message-2/message.eml", ContainerFormat::kMail},
      {"\r\nTo: someone@example.org\r\n", "Fwd.EML", ContainerFormat::kMail},
      {"From alice@example.org Sat Jan  2 10:00:00 2027\n", "inbox", ContainerFormat::kMail},
      {"Received: from x\n", "saved.mbox", ContainerFormat::kMail},
      {"Subject: not told without a mail name\n", "notes", ContainerFormat::kNone},
      {"Subject: nor with another one\n", "notes.txt", ContainerFormat::kNone},
      {"plain words, no header\n", "message.eml", ContainerFormat::kNone},
      {"begin 644 x\n", "x.uu", ContainerFormat::kMail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sniff_container(c.head, c.name), c.format) << c.name << ": " << c.head;
  }
}

// A source whose reads fail past a point.
class FailingSource final : public ByteSource {
 public:
  FailingSource(std::string bytes, std::uint64_t fail_at)
      : bytes_(std::move(bytes)), at_(fail_at) {}
  // Reports the full length, so the reader has reason to go on past the point where reads fail.
  std::uint64_t size() const override { return bytes_.size(); }
  std::ptrdiff_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t n) override {
    // A request that crosses the limit fails as a whole; the bytes before the limit are not handed
    // as a short read.
    if (offset + n > at_) return -1;
    return MemoryByteSource(bytes_).read_at(offset, buffer, n);
  }

 private:
  std::string bytes_;
  std::uint64_t at_;
};

// A mail of `size` bytes made on demand: a header, then one base64 part that never ends; the
// bytes read are counted.
class EndlessSource final : public ByteSource {
 public:
  explicit EndlessSource(std::uint64_t size) : size_(size) {}
  std::uint64_t size() const override { return size_; }
  // Each byte is worked out from its offset, so reads may come in any order and nothing of the 4
  // GiB is held in memory.
  std::ptrdiff_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t n) override {
    static const std::string kHead = "Content-Transfer-Encoding: base64\n\n";
    std::size_t i = 0;
    for (; i < n && offset + i < size_; ++i) {
      const std::uint64_t at = offset + i;
      // The body repeats every 77 bytes, 76 letters and a line end. The head is 35 bytes long, so
      // the first line end of the body is at offset 111.
      buffer[i] = at < kHead.size() ? kHead[at] : ((at - kHead.size()) % 77 == 76 ? '\n' : 'Q');
    }
    // Counts bytes handed, so a range read twice counts twice.
    read += i;
    return static_cast<std::ptrdiff_t>(i);
  }
  std::uint64_t read = 0;

 private:
  std::uint64_t size_;
};

TEST(MailReader, StopsWhenTheSinkSaysSo) {
  const std::string two =
      "Content-Type: multipart/mixed; boundary=s\n\n--s\n\none\n--s\n\ntwo\n--s--\n";
  RecordingSink first;
  first.stop_after_members = 1;
  MemoryByteSource source(two);
  read_mail(source, first);
  // The second part is not handed, and a stop the sink asked for is not reported as a fault of the
  // mail.
  EXPECT_EQ(first.names(), (std::vector<std::string>{"part-1"}));
  EXPECT_TRUE(first.reasons.empty());

  // A stop asked for during a long walk that hands nothing: the reader asks as it walks and
  // ends long before the end of a 4 GiB part.
  EndlessSource endless(std::uint64_t{4} << 30);
  RecordingSink stopping;
  // Lets the first two asks pass, so the stop arrives while the walk is under way and not before
  // it starts.
  stopping.stop_after_asks = 2;
  read_mail(endless, stopping);
  EXPECT_TRUE(stopping.members.empty());
  EXPECT_TRUE(stopping.reasons.empty());
  // 64 MiB is one part in 64 of the source, which leaves room for read-ahead but not for a walk to
  // the end.
  EXPECT_LT(endless.read, std::uint64_t{64} << 20);

  // A read that fails.
  FailingSource failing("Content-Transfer-Encoding: base64\n\n" + base64(all_bytes(1000)), 70000);
  RecordingSink failed;
  read_mail(failing, failed);
  // The mail is about 345 KB long, so the failure at 70000 comes in the middle of the base64. It
  // has a reason of its own, apart from that for an incomplete mail.
  EXPECT_EQ(failed.reasons, (std::vector<std::string>{"读取邮件失败"}));
}

#if !defined(_WIN32)
// Messages written by other programs: Python's email package (base64, quoted-printable, a
// Chinese file name, an attached message) and sharutils' uuencode, in one mbox.
TEST(MailReader, MessagesWrittenByOtherPrograms) {
  testing::TempDir dir;
  const std::string binary = all_bytes(7);
  // The "=" and the blank before the line end are what quoted-printable has to escape to bring the
  // text through unchanged.
  const std::string text = "第一行 text with = and trailing blank \nline two\n";
  const std::string bin_path = dir.path() + "/payload.bin";
  const std::string text_path = dir.path() + "/notes.txt";
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // tool opens it.
  std::ofstream(bin_path, std::ios::binary) << binary;
  std::ofstream(text_path, std::ios::binary) << text;
  const std::string script = R"(
import sys
from email.message import EmailMessage
from email import policy
m = EmailMessage()
m['From'] = 'a@example.org'
m['Subject'] = 'fixtures'
m.set_content('hello')
m.add_attachment(open(sys.argv[1], 'rb').read(), maintype='application',
                 subtype='octet-stream', filename='病毒样本.exe')
m.add_attachment(open(sys.argv[2], 'rb').read().decode('utf-8'), subtype='plain',
                 cte='quoted-printable', filename='notes.txt')
inner = EmailMessage()
inner['Subject'] = 'inner'
inner.set_content('inner body')
m.add_attachment(inner)
sys.stdout.buffer.write(m.as_bytes(policy=policy.SMTP))
)";
  // With "-c" the script's first argument is sys.argv[1], so the binary file has to come before
  // the text file.
  const platform::ToolRun python =
      platform::run_tool({"python3", "-c", script, bin_path, text_path}, std::nullopt);
  ASSERT_EQ(python.outcome, platform::ToolRun::Outcome::kFinished) << python.error;
  ASSERT_EQ(python.exit_status, 0);
  // The last argument is the name written in the "begin" line, which becomes the member's name
  // below.
  const platform::ToolRun uu = platform::run_tool({"uuencode", bin_path, "tool.exe"}, std::nullopt);
  ASSERT_EQ(uu.outcome, platform::ToolRun::Outcome::kFinished) << uu.error;
  ASSERT_EQ(uu.exit_status, 0);

  // Each message needs a separator line, and the line end ahead of the second one makes sure that
  // it starts a line of its own. The uuencode output has no headers, so a subject and a blank line
  // are put before it.
  const std::string mbox = "From a@example.org Sat Jan  2 10:00:00 2027\n" + python.output +
                           "\nFrom b@example.org Sat Jan  2 10:01:00 2027\nSubject: uu\n\n" +
                           uu.output;
  RecordingSink sink = read(mbox);
  ASSERT_EQ(sink.names(), (std::vector<std::string>{"message-1/part-1", "message-1/病毒样本.exe",
                                                    "message-1/notes.txt", "message-1/message.eml",
                                                    "message-2/part-1", "message-2/tool.exe"}));
  EXPECT_EQ(sink.members[1].data, binary);
  std::string crlf_text;  // the SMTP policy writes CRLF line ends
  for (char c : text) crlf_text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(sink.members[2].data, crlf_text);
  // Searched for and not compared whole, because the headers around the body are Python's choice.
  EXPECT_NE(sink.members[3].data.find("inner body"), std::string::npos);
  EXPECT_EQ(sink.members[5].data, binary);
  EXPECT_TRUE(sink.reasons.empty());

  // The attached message, read as mail again, hands its body.
  RecordingSink inner = read(sink.members[3].data);
  ASSERT_EQ(inner.names(), (std::vector<std::string>{"part-1"}));
  // No delimiter follows this body, so it keeps its last line end, unlike the parts of a
  // multipart.
  EXPECT_EQ(inner.members[0].data, "inner body\r\n");
}
#endif

}  // namespace
}  // namespace ardyx
