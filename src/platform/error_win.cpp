/*
 * Builds an Error from a Windows error number: the win32 helpers give code and message, and the
 * number is kept.
 */
#include "platform/error.h"
#include "platform/win32_text.h"
#include "platform/win_status.h"

namespace ardyx::platform {

Error Error::from_win32(unsigned long err, std::string subject) {
  const DWORD code = static_cast<DWORD>(err);
  return Error(win32::code_of(code), ErrorSystem::kWin32, static_cast<long>(code),
               win32::error_text(code), std::move(subject));
}

}  // namespace ardyx::platform
