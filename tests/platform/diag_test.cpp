// The developer's output file: appended to, continued across starts, kept below its cap by
// moving the full file to NAME.1; on Windows the program's lines reach it.
#include "platform/diag.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/error_text.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(DiagOutputFile, AppendsAndContinuesAnExistingFile) {
  TempDir dir;
  const std::string path = dir / "out.txt";
  {
    auto file = diag::OutputFile::open(path, 1000);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->write("[DB] 使用内置库: 50 条\n"));
  }
  auto again = diag::OutputFile::open(path, 1000);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->write("second\n"));
  EXPECT_EQ(read_file(path), "[DB] 使用内置库: 50 条\nsecond\n");
  EXPECT_FALSE(std::filesystem::exists(testing::fs_path(path + ".1")));
}

// A line that does not fit moves the file to NAME.1 (replacing the older one) and begins a new
// one; no line is split, and one longer than the cap is written whole. The size of a file that
// was there before counts.
TEST(DiagOutputFile, RotatesAtTheCapKeepingOneOlderFile) {
  TempDir dir;
  const std::string path = dir / "out.txt";
  dir.write("out.txt", std::string(15, 'x') + "\n");  // 16 bytes from an earlier start
  auto file = diag::OutputFile::open(path, 20);
  ASSERT_NE(file, nullptr);

  ASSERT_TRUE(file->write("aaa\n"));  // 20 bytes: still fits
  EXPECT_EQ(read_file(path), std::string(15, 'x') + "\naaa\n");
  ASSERT_TRUE(file->write("bbb\n"));  // would be 24
  EXPECT_EQ(read_file(path + ".1"), std::string(15, 'x') + "\naaa\n");
  EXPECT_EQ(read_file(path), "bbb\n");

  const std::string long_line = std::string(30, 'L') + "\n";
  ASSERT_TRUE(file->write(long_line));
  EXPECT_EQ(read_file(path + ".1"), "bbb\n");
  EXPECT_EQ(read_file(path), long_line);
  ASSERT_TRUE(file->write("ccc\n"));
  EXPECT_EQ(read_file(path + ".1"), long_line);
  EXPECT_EQ(read_file(path), "ccc\n");
}

TEST(DiagOutputFile, AFolderThatIsMissingIsAnErrorWithItsReason) {
  TempDir dir;
  platform::Error error;
  EXPECT_EQ(diag::OutputFile::open(dir / "missing/out.txt", 100, &error), nullptr);
  EXPECT_NE(error_text(error), "");
}

#if defined(_WIN32)
// The program's lines go to %LOCALAPPDATA%\Ardyx\norvek_antivirus.out (the folder made when
// missing); a failure's line goes to standard error as well.
TEST(DiagProgramOutput, OnWindowsTheLinesGoToTheDataFolder) {
  TempDir data;
  const testing::ScopedEnv local("LOCALAPPDATA", data.path().c_str());
  const std::string expected = data / "Ardyx/norvek_antivirus.out";
  ASSERT_EQ(diag::program_output_path(), expected);
  platform::Error error;
  ASSERT_TRUE(diag::start_program_output(&error)) << error_text(error);
  // Closed before the folder goes: Windows removes no folder with an open file in it.
  struct Stop {
    ~Stop() { diag::stop_program_output(); }
  } stop;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  diag::line("[Monitor] 发现可疑进程: nc.exe");
  diag::error_line("[UI] 后台错误: x");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "[UI] 后台错误: x\n");
  EXPECT_EQ(read_file(expected), "[Monitor] 发现可疑进程: nc.exe\n[UI] 后台错误: x\n");
}
#else
TEST(DiagProgramOutput, OnLinuxTheLinesStayOnStandardOutput) {
  EXPECT_EQ(diag::program_output_path(), std::nullopt);
  EXPECT_TRUE(diag::start_program_output());
  ::testing::internal::CaptureStdout();
  diag::line("[Tray] 托盘可用");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Tray] 托盘可用\n");
}
#endif

}  // namespace
}  // namespace ardyx
