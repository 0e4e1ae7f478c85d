#include "platform/win32_text.h"

#include "platform/long_path.h"

namespace ardyx::platform::win32 {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string from_code_page(std::string_view bytes, unsigned code_page) {
  if (bytes.empty()) return {};
  int n =
      ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::string(bytes);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return narrow(wide);
}

bool is_utf8(std::string_view bytes) {
  if (bytes.empty()) return true;
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                               static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    std::wstring_view view(buffer, n);
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ' ||
                             view.back() == L'.'))
      view.remove_suffix(1);
    text = narrow(view);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

// The long form at the Win32 boundary: every path of this layer's file calls goes through
// long_path, every path the system answers with through ordinary_path.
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
