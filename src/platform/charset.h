// Text in the legacy charsets that mail and news name (GBK, Big5, Shift_JIS, EUC-KR, KOI8-R, the
// ISO 8859 and Windows code pages, ...), converted to UTF-8 by the system's own tables: iconv on
// Linux, MultiByteToWideChar on Windows.
//
// Threading: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ardyx::platform {

// `bytes` in the charset that a mail calls `charset` (case-blind: "gb2312", "GBK", "big5",
// "shift_jis", "koi8-r", "windows-1251", ...) as UTF-8; no value when the charset is not one of
// those in charset_names.h or the bytes are not text in it.
std::optional<std::string> charset_to_utf8(std::string_view charset, std::string_view bytes);

}  // namespace ardyx::platform
