#include "engine/virus_db.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::ScopedCwd;
using ardyx::testing::TempDir;

constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kB = "ffffffffffffffffffffffffffffffff";
constexpr const char* kC = "00000000000000000000000000000000";

// Constructs a VirusDB and returns it with what it wrote to standard output.
std::pair<VirusDB, std::string> load(const std::string& name) {
  ::testing::internal::CaptureStdout();
  VirusDB db(name);
  return {std::move(db), ::testing::internal::GetCapturedStdout()};
}

TEST(VirusDB, BuiltinListIsFiftyDistinctLowerCaseDigests) {
  std::set<std::string_view> seen(BUILTIN_VIRUS_DB.begin(), BUILTIN_VIRUS_DB.end());
  EXPECT_EQ(seen.size(), 50u);
  for (std::string_view d : BUILTIN_VIRUS_DB) {
    EXPECT_EQ(d.size(), 32u);
    EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string_view::npos) << d;
  }
}

TEST(VirusDB, NoListFileUsesBuiltinOnly) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  auto [db, out] = load("no_such_list_file.txt");
  EXPECT_EQ(out, "[DB] 使用内置库: 50 条\n");
  auto info = db.get_info();
  EXPECT_EQ(info.builtin, 50u);
  EXPECT_EQ(info.external, 0u);
  EXPECT_EQ(info.total, 50u);
  EXPECT_EQ(info.source, "内置");
  EXPECT_FALSE(db.use_external);
}

TEST(VirusDB, ListFileLinesThatCount) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  std::string text = std::string("# comment\r\n\r\n  ") + kA + "  \r\n" +
                     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\r" + kC + " evil.exe\n" + "\xE3\x80\x80" +
                     kC + "\xC2\xA0\n" +  // Unicode white space around it
                     "0123456789abcdef0123456789abcdeg\n" + kA + "0\n";
  dir.write("virus_db.txt", text);
  auto [db, out] = load("virus_db.txt");
  EXPECT_EQ(out, "[DB] 外部库加载: 3 条\n");
  EXPECT_EQ(db.external_db, (std::unordered_set<std::string>{kA, kB, kC}));
  EXPECT_EQ(db.get_info().total, 53u);
  EXPECT_EQ(db.get_info().source, "virus_db.txt");
  EXPECT_EQ(db.check_md5(kB), std::make_pair(true, std::string("external")));
}

TEST(VirusDB, ByteOrderMarkHidesTheFirstDigest) {
  TempDir dir;
  std::string path = dir.write("list.txt", std::string("\xEF\xBB\xBF") + kA + "\n" + kB + "\n");
  auto [db, out] = load(path);
  EXPECT_EQ(db.external_db, (std::unordered_set<std::string>{kB}));
  EXPECT_EQ(db.txt_path, path);
}

// A digest in both lists is one signature: the total counts distinct digests, while the two
// list sizes stay as loaded.
TEST(VirusDB, DigestInBothListsReportsExternalAndCountsOnce) {
  TempDir dir;
  std::string builtin(BUILTIN_VIRUS_DB[0]);
  struct Case {
    const char* name;
    std::string list;
    std::size_t external, total;
  };
  std::string all_builtin;
  for (std::string_view d : BUILTIN_VIRUS_DB) all_builtin += std::string(d) + "\n";
  const Case cases[] = {
      {"only a built-in digest", builtin + "\n", 1, 50},
      {"every built-in digest and one more", all_builtin + kA + "\n", 51, 51},
      {"one shared, two new", std::string(kA) + "\n" + builtin + "\n" + kB + "\n", 3, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("list.txt", c.list);
    auto [db, out] = load(path);
    EXPECT_EQ(out, "[DB] 外部库加载: " + std::to_string(c.external) + " 条\n");
    const VirusDB::Info info = db.get_info();
    EXPECT_EQ(info.builtin, 50u);
    EXPECT_EQ(info.external, c.external);
    EXPECT_EQ(info.total, c.total);
    EXPECT_EQ(db.get_total_count(), c.total);
    EXPECT_EQ(db.check_md5(builtin), std::make_pair(true, std::string("external")));
  }
}

TEST(VirusDB, CheckMd5Table) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  auto [db, out] = load("absent.txt");
  std::string builtin(BUILTIN_VIRUS_DB[7]);
  std::string upper = builtin;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    std::string md5;
    bool hit;
    const char* source;
  } rows[] = {
      {"", false, "unknown"},
      {builtin.substr(0, 31), false, "unknown"},
      {builtin + "0", false, "unknown"},
      {builtin, true, "builtin"},
      {upper, true, "builtin"},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", false, "clean"},
      {kA, false, "clean"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(db.check_md5(row.md5), std::make_pair(row.hit, std::string(row.source))) << row.md5;
  }
}

TEST(VirusDB, UnreadableCandidatesFallBackInOrder) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  auto exe_dir = platform::executable_dir();
  ASSERT_TRUE(exe_dir.has_value());
  const std::string name = "ardyx_test_list_" + std::to_string(::getpid()) + ".txt";
  const std::string in_program_dir = platform::join(*exe_dir, name);

  // Working directory: a list with no valid line; program directory: a valid one.
  dir.write(name, "nothing useful here\n");
  { std::ofstream(in_program_dir) << kA << "\n"; }
  auto [db, out] = load(name);
  std::filesystem::remove(in_program_dir);
  EXPECT_EQ(out, "[DB] 外部库加载: 1 条\n");
  EXPECT_EQ(db.get_info().source, in_program_dir);

  // A list that is not UTF-8, a directory of that name, and nothing else.
  dir.write("bad.txt", std::string(kA) + "\n\xFF\n");
  auto [bad, bad_out] = load("bad.txt");
  EXPECT_EQ(bad.get_total_count(), 50u);
  EXPECT_EQ(bad_out.rfind("[DB] 加载失败: ", 0), 0u) << bad_out;
  EXPECT_NE(bad_out.find("\n[DB] 使用内置库: 50 条\n"), std::string::npos) << bad_out;

  std::filesystem::create_directory(dir / "listdir.txt");
  auto [d, dir_out] = load("listdir.txt");
  EXPECT_EQ(dir_out, "[DB] 加载失败: Is a directory\n[DB] 使用内置库: 50 条\n");
}

// The list is read piece by piece; where the pieces are cut (inside a line, inside a multi-byte
// space, between CR and LF) must not change what is found, nor where a bad byte is reported.
TEST(SignatureListParser, PiecesOfAnySizeGiveTheSameResult) {
  const std::string list = std::string("\xEF\xBB\xBF") + kB + "\r\n\xE3\x80\x80" + kA +
                           "\xC2\xA0\r" + kC + "\n# 注释 " + kB + "\r\n" +
                           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\xE2\x80\x8A";
  const std::unordered_set<std::string> want{kA, kC, kB};
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, list.size()}) {
    SignatureListParser parser;
    for (std::size_t i = 0; i < list.size(); i += piece) parser.feed(list.substr(i, piece));
    ASSERT_TRUE(parser.finish()) << piece;
    EXPECT_EQ(parser.take(), want) << piece;
  }
  struct Bad {
    std::string text;
    const char* error;
  } bad[] = {
      {std::string(kA) + "\n\xFF\n", "invalid UTF-8 byte 0xff at offset 33"},
      {std::string(kA) + "\n\xE3\x80", "invalid UTF-8 byte 0xe3 at offset 33"},  // cut short
      {"\xED\xA0\x80\n", "invalid UTF-8 byte 0xed at offset 0"},                 // a surrogate
  };
  for (const Bad& b : bad) {
    for (std::size_t piece : {std::size_t{1}, b.text.size()}) {
      SignatureListParser parser;
      for (std::size_t i = 0; i < b.text.size(); i += piece) parser.feed(b.text.substr(i, piece));
      std::string error;
      EXPECT_FALSE(parser.finish(&error));
      EXPECT_EQ(error, b.error) << piece;
    }
  }
}

// A list far longer than one read, so that reads end inside lines and characters.
TEST(VirusDB, LongListIsReadWhole) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "%032x", i * 2654435761u);
    text += (i % 3 == 0 ? "\xE3\x80\x80" : "") + std::string(line) + (i % 2 ? "\r\n" : "\n");
  }
  auto [db, out] = load(dir.write("list.txt", text));
  EXPECT_EQ(out, "[DB] 外部库加载: 20000 条\n");
}

#if !defined(_WIN32)  // FIFOs and /dev/zero are POSIX files
// Only a regular file is read as the list: a FIFO must not hold up the start, a device must not
// be read without end. Either is a failed candidate.
TEST(VirusDB, ListThatIsNoRegularFileFailsAtOnce) {
  TempDir dir;
  const std::string fifo = dir / "fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto loading = std::async(std::launch::async, [&] { return load(fifo); });
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the list's load blocked on a FIFO";
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the blocked open go on
  }
  // An absolute name is the first and the second candidate at once: it fails twice.
  const std::string twice =
      "[DB] 加载失败: Not a regular file\n[DB] 加载失败: Not a regular file\n"
      "[DB] 使用内置库: 50 条\n";
  EXPECT_EQ(loading.get().second, twice);

  const std::string zero = dir / "zero.txt";
  std::filesystem::create_symlink("/dev/zero", zero);
  EXPECT_EQ(load(zero).second, twice);
}
#endif

}  // namespace
}  // namespace ardyx
