/*
 * Looks the charset up in the shared table, decodes the bytes to UTF-16 with one call to measure
 * and one to fill, and narrows the result to UTF-8.
 */
#include "platform/charset.h"
#include "platform/charset_names.h"
#include "platform/win32_text.h"

namespace ardyx::platform {

std::optional<std::string> charset_to_utf8(std::string_view charset, std::string_view bytes) {
  const charset_names::Charset* known = charset_names::find(charset);
  // Code page 0 marks an entry such as viscii; passed on, it would select the system's default
  // code page.
  if (known == nullptr || known->code_page == 0) return std::nullopt;
  // MultiByteToWideChar fails on a length of 0, but empty input is valid text.
  if (bytes.empty()) return std::string();
  // The ISO 2022 code pages refuse MB_ERR_INVALID_CHARS.
  const DWORD flags = known->code_page == 50220 ? 0 : MB_ERR_INVALID_CHARS;
  const int n = ::MultiByteToWideChar(known->code_page, flags, bytes.data(),
                                      static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(known->code_page, flags, bytes.data(), static_cast<int>(bytes.size()),
                        wide.data(), n);
  return win32::narrow(wide);
}

}  // namespace ardyx::platform
