// The long form of Windows paths as text: built and run on every system, since it calls nothing.
#include "platform/long_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ardyx::platform {
namespace {

constexpr std::nullopt_t kNotAbsolute = std::nullopt;

TEST(LongPath, AbsolutePathsTakeTheLongFormTidied) {
  struct Case {
    const char* path;
    std::optional<std::string> long_form;
  };
  const Case cases[] = {
      {"C:\\Windows\\System32", "\\\\?\\C:\\Windows\\System32"},
      {"c:\\", "\\\\?\\c:\\"},
      {"C:/Users/病毒 [x]/a.exe", "\\\\?\\C:\\Users\\病毒 [x]\\a.exe"},
      {"C:\\a\\\\b//c", "\\\\?\\C:\\a\\b\\c"},
      {"C:\\a\\.\\b\\..\\c", "\\\\?\\C:\\a\\c"},
      {"C:\\a\\b\\..\\..\\..\\x", "\\\\?\\C:\\x"},  // ".." never climbs above the root
      {"C:\\a\\..", "\\\\?\\C:\\"},
      {"C:\\dir\\", "\\\\?\\C:\\dir\\"},
      {"C:\\dir\\sub\\.\\", "\\\\?\\C:\\dir\\sub\\"},
      // Names stay exactly as given: dots and spaces that end them, and what reads like a device.
      {"C:\\dir.\\file. ", "\\\\?\\C:\\dir.\\file. "},
      {"C:\\dir\\...\\NUL", "\\\\?\\C:\\dir\\...\\NUL"},
      {"\\\\server\\share\\dir\\x.exe", "\\\\?\\UNC\\server\\share\\dir\\x.exe"},
      {"//server/share/a/../b", "\\\\?\\UNC\\server\\share\\b"},
      {"\\\\server\\share", "\\\\?\\UNC\\server\\share"},
      {"\\\\server\\share\\", "\\\\?\\UNC\\server\\share\\"},
      {"\\\\server\\share\\..\\other", "\\\\?\\UNC\\server\\share\\other"},
      // The caller's long or device form is the caller's: not touched.
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
      {"\\??\\C:\\x", "\\??\\C:\\x"},
      {"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive0"},
      {"\\\\.\\pipe\\name", "\\\\.\\pipe\\name"},
      // Not absolute: relative, drive-relative, rooted on the current drive, or no share.
      {"relative\\x.exe", kNotAbsolute},
      {"..\\x", kNotAbsolute},
      {".\\C:\\x", kNotAbsolute},
      {"C:x", kNotAbsolute},
      {"C:", kNotAbsolute},
      {"\\x", kNotAbsolute},
      {"/x", kNotAbsolute},
      {"\\\\server", kNotAbsolute},
      {"\\\\server\\", kNotAbsolute},
      {"\\\\\\share", kNotAbsolute},
      {"1:\\x", kNotAbsolute},
      {"", kNotAbsolute},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(long_path_form(c.path), c.long_form) << c.path;
  }
}

TEST(LongPath, PathsPastTheOrdinaryLimitKeepEveryComponent) {
  std::string path = "D:";
  std::string want = "\\\\?\\D:";
  for (int i = 0; i < 12; ++i) {
    const std::string part = "第" + std::to_string(i) + "层 folder with a long name";
    path += (i % 2 ? "/" : "\\") + part + "\\.";
    want += "\\" + part;
  }
  path += "\\skipped\\..\\样本.exe";
  want += "\\样本.exe";
  ASSERT_GT(path.size(), 300u);
  EXPECT_EQ(long_path_form(path), want);
  EXPECT_EQ(ordinary_path_form(want), want.substr(4));
}

TEST(LongPath, AnswersInTheLongFormComeBackInTheOrdinaryForm) {
  struct Case {
    const char* answer;
    const char* ordinary;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\Users\\病毒.exe", "C:\\Users\\病毒.exe"},
      {"\\\\?\\C:\\", "C:\\"},
      {"\\\\?\\c:", "\\\\?\\c:"},  // the volume itself, not its root folder
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
      {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
      {"\\??\\C:\\x", "C:\\x"},
      {"\\??\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
      // No drive letter to give: the volume's own name stays.
      {"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\x",
       "\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\x"},
      {"\\\\?\\UNCx\\y", "\\\\?\\UNCx\\y"},
      {"\\\\.\\C:\\x", "\\\\.\\C:\\x"},
      {"C:\\already\\ordinary", "C:\\already\\ordinary"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ordinary_path_form(c.answer), c.ordinary) << c.answer;
  }
  // The two forms are each other's answer for the absolute paths this layer keeps.
  for (const char* path : {"C:\\a\\b.exe", "\\\\server\\share\\a", "Z:\\"}) {
    EXPECT_EQ(ordinary_path_form(long_path_form(path).value()), path);
  }
}

}  // namespace
}  // namespace ardyx::platform
