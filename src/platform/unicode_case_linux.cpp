#include <locale.h>
#include <wctype.h>

#include "platform/unicode_case.h"

namespace ardyx::platform {
namespace {

// The C library's Unicode case tables, independent of the process's own locale.
locale_t unicode_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

char32_t unicode_lower(char32_t cp) {
  locale_t loc = unicode_locale();
  if (loc == static_cast<locale_t>(0)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

char32_t unicode_upper(char32_t cp) {
  locale_t loc = unicode_locale();
  if (loc == static_cast<locale_t>(0)) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}

}  // namespace ardyx::platform
