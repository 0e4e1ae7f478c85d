#include <errno.h>
#include <iconv.h>

#include <vector>

#include "platform/charset.h"
#include "platform/charset_names.h"

namespace ardyx::platform {

std::optional<std::string> charset_to_utf8(std::string_view charset, std::string_view bytes) {
  const charset_names::Charset* known = charset_names::find(charset);
  if (known == nullptr) return std::nullopt;
  iconv_t cd = ::iconv_open("UTF-8", known->iconv_name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> in(bytes.begin(), bytes.end());
  char* in_ptr = in.data();
  std::size_t in_left = in.size();
  char buffer[1024];
  bool ok = true;
  for (;;) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    // A last call with no input ends a stateful encoding's shift sequence.
    const std::size_t r = in_left > 0 ? ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left)
                                      : ::iconv(cd, nullptr, nullptr, &out_ptr, &out_left);
    out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      ok = false;  // EILSEQ, EINVAL: not text in this charset
      break;
    }
    if (in_left == 0 && in_ptr != nullptr) {
      in_ptr = nullptr;  // the input is done: flush the state once
      continue;
    }
    break;
  }
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace ardyx::platform
