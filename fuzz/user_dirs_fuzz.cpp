// Feeds arbitrary text to the user-dirs.dirs parser, as the file's contents (its first byte
// picks the key). A folder it gives is absolute and whole (no line break), and the file's last
// valid line for the key always wins, whatever came before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view key = (data[0] & 1) ? "DOWNLOAD" : "DESKTOP";
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string home = "/home/u";

  if (const auto folder = ardyx::platform::parse_user_dir(text, key, home)) {
    check(!folder->empty());
    check(folder->front() == '/');
    check(folder->find('\n') == std::string::npos);
  }
  const std::string last = "XDG_" + std::string(key) + "_DIR=\"$HOME/a\\\"b\"";
  const auto after = ardyx::platform::parse_user_dir(std::string(text) + "\n" + last, key, home);
  check(after && *after == "/home/u/a\"b");
  return 0;
}
