// Text at the Win32 boundary, for the Windows sources of this layer and the one system file above
// it (the tray's Win32 backend): the program's text is UTF-8, every …W call takes UTF-16, and the
// system's error codes become readable texts.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace ardyx::platform::win32 {

// UTF-8 to UTF-16. Bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// Text in a Windows code page (CP_OEMCP, CP_ACP, ...) to UTF-8.
std::string from_code_page(std::string_view bytes, unsigned code_page);

// Whether `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// The form of the UTF-8 path `utf8` that every file call of this layer is given: the long form
// ("\\?\C:\...", "\\?\UNC\server\share\...", see platform/long_path.h) of an absolute path, so
// that no 260-character limit applies to it. A relative path too long for the ordinary form is
// made absolute against the current directory first; a shorter one is given as it is.
std::wstring long_path(std::string_view utf8);

// The same, a relative path always made absolute first: for a folder whose entries' names are
// appended to it, which may make a short relative path a long one.
std::wstring absolute_long_path(std::string_view utf8);

// A path the system gave back (a final path, a module's path, a known folder) as UTF-8 in its
// ordinary form, without the long form's prefix.
std::string ordinary_path(std::wstring_view path);

// `path` made absolute against the current directory (GetFullPathNameW, with a buffer grown to
// the answer's size), or no value with the system's error left in GetLastError.
std::optional<std::wstring> full_path(const std::wstring& path);

// The system's text for an error code, without the trailing line break.
std::string error_text(DWORD code);

// A kernel handle closed with its owner; INVALID_HANDLE_VALUE and null both mean none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace ardyx::platform::win32
