// Case mapping on Windows: LCMapStringEx with the invariant locale's linguistic-free tables, on
// the code point's UTF-16 form (a surrogate pair above U+FFFF).
#include "platform/unicode_case.h"
#include "platform/win32_text.h"

namespace ardyx::platform {
namespace {

char32_t map_case(char32_t cp, DWORD flags) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return cp;
  wchar_t in[2];
  int n = 1;
  if (cp < 0x10000) {
    in[0] = static_cast<wchar_t>(cp);
  } else {
    in[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    n = 2;
  }
  wchar_t out[4];
  const int m = ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, in, n, out, 4, nullptr, nullptr, 0);
  if (m == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
  if (m == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) +
           (static_cast<char32_t>(out[1]) - 0xDC00);
  }
  return cp;  // no one-to-one mapping
}

}  // namespace

char32_t unicode_lower(char32_t cp) { return map_case(cp, LCMAP_LOWERCASE); }
char32_t unicode_upper(char32_t cp) { return map_case(cp, LCMAP_UPPERCASE); }

}  // namespace ardyx::platform
