// The long form at the Win32 boundary: every path of this layer's file calls goes through
// long_path, every path the system answers with through ordinary_path.
#include "platform/long_path.h"

#include "platform/win32_text.h"

namespace ardyx::platform::win32 {
namespace {

// The longest relative path given to the system as it is: CreateDirectoryW takes 12 characters
// fewer than MAX_PATH (room for an 8.3 name below it), the other calls at least that many.
constexpr size_t kShortEnough = MAX_PATH - 12;

}  // namespace

std::optional<std::wstring> full_path(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return std::nullopt;
    // Too small: the answer is the size needed, its terminating NUL included.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.assign(n, L'\0');
  }
}

namespace {

std::wstring long_path(std::string_view utf8, bool always_absolute) {
  if (std::optional<std::string> form = long_path_form(utf8)) return widen(*form);
  std::wstring wide = widen(utf8);
  if (wide.empty() || (wide.size() < kShortEnough && !always_absolute)) return wide;
  std::optional<std::wstring> full = full_path(wide);
  if (!full) return wide;
  if (std::optional<std::string> form = long_path_form(narrow(*full))) return widen(*form);
  return *full;
}

}  // namespace

std::wstring long_path(std::string_view utf8) { return long_path(utf8, false); }

std::wstring absolute_long_path(std::string_view utf8) { return long_path(utf8, true); }

std::string ordinary_path(std::wstring_view path) { return ordinary_path_form(narrow(path)); }

}  // namespace ardyx::platform::win32
