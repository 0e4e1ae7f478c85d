// The calling thread's locale set to C.UTF-8 for character conversions (uselocale), once made
// and shared by every thread.
#include "platform/utf8_locale.h"

#include <locale.h>

namespace ardyx::platform {
namespace {

locale_t utf8_locale() {
  // Made once and never freed: every thread may use it until the process ends.
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

Utf8LocaleScope::Utf8LocaleScope() {
  const locale_t utf8 = utf8_locale();
  if (utf8 != static_cast<locale_t>(0)) previous_ = ::uselocale(utf8);
}

Utf8LocaleScope::~Utf8LocaleScope() {
  if (previous_ != nullptr) ::uselocale(static_cast<locale_t>(previous_));
}

}  // namespace ardyx::platform
