/*
 * Checks which paths a set of excluded prefixes covers, under Linux and Windows path rules alike.
 * Two tables of cases go through one helper, which builds a fresh Exclusions for each row, so no
 * row depends on another. The last test looks at the stored prefixes themselves and at a set that
 * holds several.
 */
#include "engine/exclusions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardyx {
namespace {

struct Case {
  std::vector<std::string> prefixes;
  const char* path;
  bool excluded;
};

// The rules come in as an argument, so one build can run both tables. A failure names just the
// first prefix, and the empty check keeps a row without prefixes from indexing an empty vector.
void expect_table(const std::vector<Case>& cases, bool windows_rules) {
  for (const Case& c : cases) {
    const Exclusions ex(c.prefixes, windows_rules);
    EXPECT_EQ(ex.excludes(c.path), c.excluded)
        << "prefix " << (c.prefixes.empty() ? "" : c.prefixes[0]) << ", path " << c.path;
  }
}

// Dots are resolved on both sides before comparing: "/home/u/./a/../b" covers "/home/u/b/x.sh",
// while "/srv/data/../other/x" means "/srv/other/x" and so escapes "/srv/data".
TEST(Exclusions, LinuxPathsMatchWholeComponents) {
  expect_table(
      {
          {{"/dev"}, "/dev", true},
          {{"/dev"}, "/dev/null", true},
          {{"/dev"}, "/developer", false},
          {{"/dev"}, "/home/developer", false},
          {{"/dev"}, "/home/dev", false},
          {{"/dev/"}, "/dev/shm/x", true},
          {{"/home/u/Downloads/"}, "/home/u/Downloads2/a.exe", false},
          {{"/home/u/./a/../b"}, "/home/u/b/x.sh", true},
          {{"/home/u/./a/../b"}, "/home/u/a/x.sh", false},
          {{"//srv//data"}, "/srv/data/x", true},
          {{"/"}, "/anything/at/all", true},
          // Case counts and '\' is a character of a name on Linux.
          {{"/Data"}, "/data/x", false},
          {{"/a\\b"}, "/a/b", false},
          {{"/a\\b"}, "/a\\b/c", true},
          // A relative prefix means no one place; a relative path lies under no prefix.
          {{"dev"}, "dev/x", false},
          {{"/dev"}, "dev/x", false},
          {{"/srv/data"}, "/srv/data/../other/x", false},
          {{}, "/dev", false},
      },
      false);
}

TEST(Exclusions, WindowsPathsIgnoreCaseAndTakeEitherSeparator) {
  expect_table(
      {
          {{"C:\\Windows"}, "c:/windows/system32/x.dll", true},
          {{"C:\\Windows"}, "C:\\WINDOWS", true},
          {{"C:\\Windows"}, "C:\\Windows.old\\x.exe", false},
          {{"C:\\Windows"}, "D:\\Windows\\x.exe", false},
          {{"c:/users/me/"}, "C:/Users/Me/Downloads\\sub\\a.exe", true},
          {{"C:\\"}, "c:\\anything", true},
          {{"C:\\a\\..\\b"}, "C:\\b\\x", true},
          {{"\\\\server\\share\\dir"}, "\\\\SERVER\\Share\\dir\\x", true},
          {{"\\\\server\\share\\dir"}, "\\\\server\\share\\dir2", false},
          {{"\\\\?\\C:\\Temp"}, "C:\\temp\\x", true},
          {{"C:\\Temp"}, "\\\\?\\c:\\TEMP\\a", true},
          {{"\\\\?\\UNC\\server\\share"}, "\\\\server\\share\\a", true},
          {{"C:\\Über"}, "c:\\üBER\\x", true},
          {{"Windows"}, "Windows\\x", false},
          {{"C:Windows"}, "C:\\Windows\\x", false},
      },
      true);
}

TEST(Exclusions, PrefixesAreKeptNormalisedOnceEach) {
  // "/dev/" and "/dev" normalise to one entry; the empty and relative prefixes are dropped.
  EXPECT_EQ(Exclusions({"/dev/", "/dev", "", "rel", "/home/u//x/."}, false).prefixes(),
            (std::vector<std::string>{"/dev", "/home/u/x"}));
  // Of two spellings differing in case, the first stays with its own letters, drive letter
  // included.
  EXPECT_EQ(Exclusions({"c:/Users/Me/", "C:\\USERS\\me"}, true).prefixes(),
            (std::vector<std::string>{"c:\\Users\\Me"}));
  EXPECT_TRUE(Exclusions({"rel", ""}, false).empty());
  // Several prefixes: any one of them excludes.
  const Exclusions ex({"/a", "/b/c"}, false);
  EXPECT_TRUE(ex.excludes("/b/c/d"));
  EXPECT_TRUE(ex.excludes("/a/z"));
  // Sharing the parent "/b" with the prefix "/b/c" is not enough.
  EXPECT_FALSE(ex.excludes("/b/d"));
}

}  // namespace
}  // namespace ardyx
