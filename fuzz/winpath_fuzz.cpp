// Feeds arbitrary bytes (any UTF-8 or none) to the Windows path rules and checks what they
// promise: normalising twice gives what normalising once gives and leaves no '/'; lower-casing
// is idempotent, and on ASCII text keeps every byte's place, changing only 'A'-'Z'; an
// extension is a dot-led suffix of the last component. The Linux rules beside them: normalising
// is idempotent, leaves a name without '/' as it is (backslashes and dots included) and no empty
// component or trailing '/'; an extension is a dot-led suffix of the text after the last '/'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/posixpath.h"
#include "engine/winpath.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  const std::string normal = ardyx::winpath::normalize(path);
  check(!normal.empty());
  check(normal.find('/') == std::string::npos);
  check(ardyx::winpath::normalize(normal) == normal);

  const std::string low = ardyx::winpath::lower(path);
  check(ardyx::winpath::lower(low) == low);
  bool ascii = true;
  for (char c : path) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    check(low.size() == path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
      const char c = path[i];
      check(low[i] == (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c));
    }
  }

  if (const auto ext = ardyx::winpath::extension(path)) {
    check(ext->front() == '.');
    check(ext->data() + ext->size() == path.data() + path.size());  // a suffix of the text
    check(ext->find_first_of("\\/") == std::string_view::npos);
    check(ext->find('.', 1) == std::string_view::npos);
    // Something other than a dot comes before it in the last component.
    const std::size_t start = path.find_last_of("\\/") + 1;  // 0 when there is no separator
    const std::string_view before = path.substr(start, path.size() - ext->size() - start);
    check(before.find_first_not_of('.') != std::string_view::npos);
  } else {
    // No extension: the last component has no dot after a non-dot character.
    const std::size_t start = path.find_last_of("\\/") + 1;
    const std::string_view name = path.substr(start);
    const std::size_t non_dot = name.find_first_not_of('.');
    check(non_dot == std::string_view::npos || name.find('.', non_dot) == std::string_view::npos);
  }

  const std::string posix = ardyx::posixpath::normalize(path);
  check(!posix.empty());
  check(ardyx::posixpath::normalize(posix) == posix);
  // One name without '/' is one component, whatever backslashes and dots it holds.
  if (!path.empty() && path.find('/') == std::string_view::npos && path != "." && path != "..")
    check(posix == path);
  check(posix.find("//") == std::string::npos);
  check(posix == "/" || posix.back() != '/');
  const std::string_view last = ardyx::posixpath::last_component(path);
  check(last.find('/') == std::string_view::npos);
  if (const auto ext = ardyx::posixpath::extension(path)) {
    check(ext->front() == '.');
    check(ext->data() + ext->size() == path.data() + path.size());
    check(ext->find('/') == std::string_view::npos);
    const std::size_t start = path.rfind('/') + 1;
    const std::string_view before = path.substr(start, path.size() - ext->size() - start);
    check(before.find_first_not_of('.') != std::string_view::npos);
  }
  return 0;
}
