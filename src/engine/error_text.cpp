/*
 * Turns a platform error into one line of text for the user. words() tries its sources in a fixed
 * order: phrases for particular codes on every system, then the Windows phrases, then the system's
 * own message, and last a general phrase. error_text() adds the subject to whatever came out.
 */
#include "engine/error_text.h"

namespace ardyx {
namespace {

using platform::ErrorCode;

// Chinese words for the failures Windows reports that a user meets and can act on; null for
// the others, whose message is the system's.
const char* windows_words(ErrorCode code) {
  // The phrases are string literals, so the returned pointer stays valid. A new code without a
  // case gives null and falls back to the system's message.
  switch (code) {
    case ErrorCode::kInUse:
      return "文件正被其他程序使用";
    case ErrorCode::kDenied:
      return "拒绝访问";
    case ErrorCode::kWriteProtected:
      return "磁盘处于写保护状态";
    case ErrorCode::kNotFound:
      return "找不到文件";
    case ErrorCode::kPathNotFound:
      return "找不到路径";
    case ErrorCode::kNoDrive:
      return "找不到磁盘或磁盘未就绪";
    case ErrorCode::kNoNetworkPath:
      return "找不到网络路径";
    case ErrorCode::kBadName:
      return "文件名无效";
    case ErrorCode::kNameTooLong:
      return "路径太长";
    case ErrorCode::kNoSpace:
      return "磁盘空间不足";
    case ErrorCode::kExists:
      return "文件已存在";
    case ErrorCode::kNotEmpty:
      return "目录不为空";
    case ErrorCode::kCrossDevice:
      return "不能移动到其他磁盘";
    case ErrorCode::kLoop:
      return "路径中的链接无法解析";
    case ErrorCode::kNoMemory:
      return "内存不足";
    case ErrorCode::kIo:
      return "磁盘读写错误";
    default:
      return nullptr;
  }
}

// The words for the failure itself, without what it is about.
std::string words(const platform::Error& error) {
  switch (error.code()) {
    case ErrorCode::kNone:
      return {};
    case ErrorCode::kAbsent:
      return "文件不存在";
    case ErrorCode::kChanged:
      return "文件已被替换";
    case ErrorCode::kNotPutBack:
      return "文件已被替换，无法放回原处";
    case ErrorCode::kVerifyFailed:
      return "复制校验失败";
    case ErrorCode::kNotAbsolute:
      return "不是绝对路径";
    case ErrorCode::kDotDot:
      return "路径含有 ..";
    case ErrorCode::kLinkOnWay:
      return "路径中有符号链接";
    case ErrorCode::kOtherOwner:
      // With a subject the phrase speaks of a folder, which error_text() then names after it;
      // without one it speaks of the file itself.
      return error.subject().empty() ? "属于其他用户" : "目录属于其他用户";
    case ErrorCode::kOpenToOthers:
      return "目录可被其他用户写入";
    case ErrorCode::kIsLink:
      return "是符号链接";
    case ErrorCode::kNotPrivate:
      // Carries the system's reason as well, since this switch returns before the general use of
      // system_text() below.
      return "无法设为仅本用户可用: " + error.system_text();
    case ErrorCode::kNoName:
      return "没有文件名";
    case ErrorCode::kNoDataDir:
      return "找不到用户数据目录";
    default:
      break;
  }
  // The same codes from another system skip these phrases and keep that system's wording.
  if (error.system() == platform::ErrorSystem::kWin32) {
    if (const char* said = windows_words(error.code())) return said;
  }
  // Comes before the last switch, so the phrases there serve only errors that carry no system
  // message.
  if (!error.system_text().empty()) return error.system_text();
  switch (error.code()) {
    case ErrorCode::kNotRegular:
      return "不是普通文件";
    case ErrorCode::kNotDirectory:
      return "不是目录";
    default:
      return "未知错误";
  }
}

}  // namespace

std::string error_text(const platform::Error& error) {
  std::string text = words(error);
  // A failure with the words "拒绝访问" and the subject "D:\data" reads "拒绝访问: D:\data".
  if (!error.ok() && !error.subject().empty()) text += ": " + error.subject();
  return text;
}

}  // namespace ardyx
