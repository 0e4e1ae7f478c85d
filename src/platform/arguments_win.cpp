/*
 * Splits the process's own command line, skips the program's name at index 0 and narrows the rest
 * to UTF-8; a failed split gives an empty list.
 */
#include "platform/arguments.h"
#include "platform/win32_text.h"

// After <windows.h>, which it needs.
#include <shellapi.h>

namespace ardyx::platform {

std::vector<std::string> program_arguments(int, const char* const*) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(win32::narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace ardyx::platform
