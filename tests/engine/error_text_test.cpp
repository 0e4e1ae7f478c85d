// The user's words for the platform layer's failures: the program's own conditions in Chinese,
// the system's failures in its own message, and on Windows the common ones in Chinese too.
#include "engine/error_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ardyx {
namespace {

using platform::Error;
using platform::ErrorCode;
using platform::ErrorSystem;

TEST(ErrorText, EachKindOfFailureReadsAsTheUserIsShownIt) {
  const struct {
    Error error;
    const char* text;
  } cases[] = {
      {Error(), ""},
      // The conditions the program finds, with what they are about where they name it.
      {Error(ErrorCode::kChanged), "文件已被替换"},
      {Error(ErrorCode::kNotPutBack, "a.bin"), "文件已被替换，无法放回原处: a.bin"},
      {Error(ErrorCode::kLinkOnWay, "/home/u/docs"), "路径中有符号链接: /home/u/docs"},
      {Error(ErrorCode::kOpenToOthers, "/"), "目录可被其他用户写入: /"},
      {Error(ErrorCode::kOtherOwner, "/srv/x"), "目录属于其他用户: /srv/x"},
      {Error(ErrorCode::kOtherOwner), "属于其他用户"},
      {Error(ErrorCode::kNotRegular), "不是普通文件"},
      {Error(ErrorCode::kNotDirectory), "不是目录"},
      {Error(ErrorCode::kIsLink), "是符号链接"},
      {Error(ErrorCode::kVerifyFailed), "复制校验失败"},
      {Error(ErrorCode::kNoDataDir), "找不到用户数据目录"},
      {Error(ErrorCode::kNotPrivate, ErrorSystem::kPosix, 1, "Operation not permitted"),
       "无法设为仅本用户可用: Operation not permitted"},
      // A failure the system reports keeps the system's message, a path after it.
      {Error(ErrorCode::kDenied, ErrorSystem::kPosix, 13, "Permission denied"),
       "Permission denied"},
      {Error(ErrorCode::kNotFound, ErrorSystem::kPosix, 2, "No such file or directory", "/x"),
       "No such file or directory: /x"},
      {Error(ErrorCode::kNotRegular, ErrorSystem::kNone, 0, "Not a regular file"),
       "Not a regular file"},
      // Windows' common failures read in Chinese; the others in the system's message.
      {Error(ErrorCode::kDenied, ErrorSystem::kWin32, 5, "Access is denied."), "拒绝访问"},
      {Error(ErrorCode::kInUse, ErrorSystem::kWin32, 32, "In use.", "C:\\a"),
       "文件正被其他程序使用: C:\\a"},
      {Error(ErrorCode::kPathNotFound, ErrorSystem::kWin32, 3, "Not found."), "找不到路径"},
      {Error(ErrorCode::kOther, ErrorSystem::kWin32, 1, "Incorrect function."),
       "Incorrect function."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(c.error), c.text) << static_cast<int>(c.error.code());
  }
}

TEST(ErrorText, AWalkSeesOnlyTheClassesItActsOn) {
  EXPECT_EQ(platform::walk_class(ErrorCode::kPathNotFound), ErrorCode::kNotFound);
  EXPECT_EQ(platform::walk_class(ErrorCode::kNotDirectory), ErrorCode::kNotFound);
  EXPECT_EQ(platform::walk_class(ErrorCode::kInUse), ErrorCode::kDenied);
  EXPECT_EQ(platform::walk_class(ErrorCode::kLoop), ErrorCode::kLoop);
  EXPECT_EQ(platform::walk_class(ErrorCode::kExists), ErrorCode::kOther);
}

}  // namespace
}  // namespace ardyx
