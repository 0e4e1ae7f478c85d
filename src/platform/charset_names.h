// The charsets that charset_to_utf8 knows: the names mail uses for them, and what each system
// calls them. Only these names reach the system's converter.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace ardyx::platform::charset_names {

struct Charset {
  std::string_view mail_name;  // lower case
  const char* iconv_name;      // glibc's name
  unsigned code_page;          // Windows' code page
};

// GB2312 as mail labels it is nearly always GBK in fact, and GBK is its superset.
inline constexpr Charset kCharsets[] = {
    {"gb2312", "GBK", 936},
    {"gbk", "GBK", 936},
    {"x-gbk", "GBK", 936},
    {"cp936", "GBK", 936},
    {"euc-cn", "GBK", 936},
    {"gb18030", "GB18030", 54936},
    {"big5", "BIG5", 950},
    {"cp950", "BIG5", 950},
    {"big5-hkscs", "BIG5-HKSCS", 950},
    {"shift_jis", "CP932", 932},
    {"shift-jis", "CP932", 932},
    {"sjis", "CP932", 932},
    {"x-sjis", "CP932", 932},
    {"cp932", "CP932", 932},
    {"windows-31j", "CP932", 932},
    {"euc-jp", "EUC-JP", 20932},
    {"iso-2022-jp", "ISO-2022-JP", 50220},
    {"euc-kr", "CP949", 949},
    {"ks_c_5601-1987", "CP949", 949},
    {"cp949", "CP949", 949},
    {"koi8-r", "KOI8-R", 20866},
    {"koi8-u", "KOI8-U", 21866},
    {"windows-1250", "CP1250", 1250},
    {"windows-1251", "CP1251", 1251},
    {"windows-1252", "CP1252", 1252},
    {"windows-1253", "CP1253", 1253},
    {"windows-1254", "CP1254", 1254},
    {"windows-1255", "CP1255", 1255},
    {"windows-1256", "CP1256", 1256},
    {"windows-1257", "CP1257", 1257},
    {"windows-1258", "CP1258", 1258},
    {"iso-8859-2", "ISO-8859-2", 28592},
    {"iso-8859-3", "ISO-8859-3", 28593},
    {"iso-8859-4", "ISO-8859-4", 28594},
    {"iso-8859-5", "ISO-8859-5", 28595},
    {"iso-8859-6", "ISO-8859-6", 28596},
    {"iso-8859-7", "ISO-8859-7", 28597},
    {"iso-8859-8", "ISO-8859-8", 28598},
    {"iso-8859-9", "ISO-8859-9", 28599},
    {"iso-8859-13", "ISO-8859-13", 28603},
    {"iso-8859-15", "ISO-8859-15", 28605},
    {"tis-620", "TIS-620", 874},
    {"windows-874", "CP874", 874},
    {"viscii", "VISCII", 0},  // no Windows code page: Linux only
};

inline const Charset* find(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Charset& charset : kCharsets) {
    if (charset.mail_name == lower) return &charset;
  }
  return nullptr;
}

}  // namespace ardyx::platform::charset_names
