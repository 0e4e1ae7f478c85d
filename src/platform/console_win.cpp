/*
 * Both functions share one routine, which asks the system whether the stream is a console and then
 * writes either UTF-16 or the original bytes, in pieces, until nothing is left.
 */
#include "platform/console.h"

#include <algorithm>
#include <string>

#include "platform/win32_text.h"

namespace ardyx::platform {
namespace {

bool write_all(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  // Null means that the process has no such stream, INVALID_HANDLE_VALUE that the lookup failed.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  // This call fails for files and pipes, so its success is the console test; the mode itself is
  // not used.
  if (::GetConsoleMode(handle, &mode)) {
    // A console: UTF-16, which it shows whatever its code page.
    const std::wstring wide = win32::widen(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16384));
      if (!::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0)
        return false;
      rest.remove_prefix(written);
    }
    return true;
  }
  // A file or a pipe: the UTF-8 bytes themselves.
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    // A success that wrote nothing counts as a failure, or the loop would never end.
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool write_stdout(std::string_view text) { return write_all(STD_OUTPUT_HANDLE, text); }
bool write_stderr(std::string_view text) { return write_all(STD_ERROR_HANDLE, text); }

}  // namespace ardyx::platform
