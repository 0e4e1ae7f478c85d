/*
 * Checks the Windows and Linux path functions against tables of input and expected output. Each
 * case is plain text and no file is touched, so the paths need not exist. Table loops print the
 * input on a mismatch and go on to the next row, so one run shows all failing rows. The last test
 * gives the Linux functions similar shapes of path, where several answers differ on purpose.
 */
#include "engine/winpath.h"

#include <gtest/gtest.h>

#include "engine/posixpath.h"

#include <optional>
#include <string>

namespace ardyx::winpath {
namespace {

// A rooted path absorbs surplus "..", so "C:\..\..\x" gives "C:\x". A path without a root keeps
// it: in "C:a\..\.." the first ".." cancels "a" and the second stays, giving "C:..".
TEST(WinPathNormalize, Table) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"C:\\Windows", "C:\\Windows"},
      {"C:/Windows/", "C:\\Windows"},
      {"c:/WINDOWS/System32//drivers\\\\etc\\", "c:\\WINDOWS\\System32\\drivers\\etc"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:", "C:"},
      {"C:a\\..\\..", "C:.."},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"\\..\\a", "\\a"},
      {"..\\a", "..\\a"},
      {"a\\..\\..\\b", "..\\b"},
      {"a\\..", "."},
      {"", "."},
      {".", "."},
      {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
      {"//server/share/", "\\\\server\\share\\"},
      {"//server/share", "\\\\server\\share"},
      {"\\\\server\\share\\..", "\\\\server\\share\\"},
      {"/home/user/a.exe", "\\home\\user\\a.exe"},
      {"C:\\Windows.old\\x.exe", "C:\\Windows.old\\x.exe"},
      // A relative path never comes out reading as a drive path, and stays as it is when
      // normalised again.
      {"a/../C:/Windows/evil.exe", ".\\C:\\Windows\\evil.exe"},
      {"./x:./y", ".\\x:.\\y"},
      {".\\C:\\Windows", ".\\C:\\Windows"},
  };
  // The inner call turns "a/../C:/Windows/evil.exe" into ".\C:\Windows\evil.exe". The outer call
  // must keep that leading ".\", although "." is dropped elsewhere, or the result would name drive
  // C.
  for (const Row& row : rows)
    EXPECT_EQ(normalize(normalize(row.in)), row.out) << "again: " << row.in;
  // The single pass is compared too, since two passes could hide a first result that is not yet
  // final.
  for (const Row& row : rows) EXPECT_EQ(normalize(row.in), row.out) << "input: " << row.in;
}

// The result can differ in byte length from the input: "İ" is two bytes and its lower form three,
// so offsets into one do not fit the other.
TEST(WinPathLower, FullUnicode) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"C:\\WINDOWS", "c:\\windows"},
      {"C:\\PROGRAM FILES (X86)", "c:\\program files (x86)"},
      {"ÄÖÜ\\ÉCOLE", "äöü\\école"},
      {"C:\\ДОКУМЕНТЫ", "c:\\документы"},
      {"中文\\ＡＢＣ", "中文\\ａｂｃ"},  // full-width letters
      {"İ", "i\xCC\x87"},                // one capital becomes two characters
      {"ΟΔΟΣ ΣΑ", "οδος σα"},            // final and medial sigma
      {"\x80\xFF"
       "A",
       "\x80\xFF"
       "a"},                                     // invalid bytes pass through
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // outside the basic plane: U+10400 -> U+10428
  };
  for (const Row& row : rows) EXPECT_EQ(lower(row.in), row.out) << "input: " << row.in;
}

TEST(WinPathExtension, Table) {
  struct Row {
    const char* in;
    // No value means no extension, which differs from the "." that "file." yields.
    std::optional<std::string> ext;
  } rows[] = {
      {"a.tar.EXE", ".EXE"},
      {"SETUP.EXE", ".EXE"},
      {"file.", "."},
      {".exe", std::nullopt},
      {"..exe", std::nullopt},
      {"...", std::nullopt},
      {"README", std::nullopt},
      {"a.exe.txt", ".txt"},
      {"C:\\dir.exe\\README", std::nullopt},
      {"/dir.exe/README", std::nullopt},
      {"C:\\dir/.hidden.bat", ".bat"},
      {"x/y\\z.ps1", ".ps1"},
      {"", std::nullopt},
  };
  // Leading dots belong to the name, so "..exe" has no extension while ".hidden.bat" has ".bat".
  for (const Row& row : rows) {
    auto got = extension(row.in);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, row.ext)
        << "input: " << row.in;
  }
}

// The Linux rules: only '/' separates, and '\', drive letters and case are ordinary text.
TEST(PosixPath, NormalizeExtensionAndLastComponent) {
  struct Normalized {
    const char* in;
    const char* out;
  } normalized[] = {
      {"/usr/bin", "/usr/bin"},
      {"//usr//./bin/", "/usr/bin"},
      {"/", "/"},
      {"", "."},
      {"a/..", "."},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"/../../x", "/x"},
      {"/home/me/..\\..\\usr\\x.sh", "/home/me/..\\..\\usr\\x.sh"},
      {"/home/me/x/..", "/home/me"},
      {"C:\\Windows/System32", "C:\\Windows/System32"},
      {"/A/B", "/A/B"},
  };
  // Here "//usr" loses its doubled slash, while the Windows table keeps "//server/share" as a
  // share.
  for (const Normalized& row : normalized) {
    EXPECT_EQ(posixpath::normalize(row.in), row.out) << "input: " << row.in;
  }
  struct Extension {
    const char* in;
    std::optional<std::string> ext;
  } extensions[] = {
      {"a.tar.EXE", ".EXE"},
      {"/d/.exe", std::nullopt},
      {"/d/..exe", std::nullopt},
      {"/d/file.", "."},
      {"/d/x\\.exe", ".exe"},  // one name: "x\.exe"
      {"/d/tool.exe\\README", ".exe\\README"},
      {"/dir.exe/README", std::nullopt},
      {"/d/a\\b.sh", ".sh"},
      {"", std::nullopt},
  };
  for (const Extension& row : extensions) {
    auto got = posixpath::extension(row.in);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, row.ext)
        << "input: " << row.in;
  }
  EXPECT_EQ(posixpath::last_component("/a/Windows\\x/"), "Windows\\x");
  EXPECT_EQ(posixpath::last_component("/"), "");
  // Both separators count here, and the trailing one is skipped before the name is taken.
  EXPECT_EQ(winpath::last_component("C:\\a/Windows\\"), "Windows");
}

}  // namespace
}  // namespace ardyx::winpath
