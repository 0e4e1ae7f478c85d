// Feeds arbitrary text to the /proc readers. Whatever a process calls itself (the command
// name is the input here, and may hold ')', spaces and line breaks), the state letter read from
// its stat line is the kernel's; the status reader gives a user id only from a "Uid:" line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/process_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace pt = ardyx::platform::process_text;

  // As the kernel writes it; the command name is at most 64 bytes there, but any length must do.
  const std::string stat = "4242 (" + std::string(text) + ") S 1 4242 4242 0 -1 4194560\n";
  const auto state = pt::stat_state(stat);
  check(state && *state == 'S');
  (void)pt::stat_state(text);

  const auto uid = pt::status_real_uid(text);
  if (uid) {
    check(text.starts_with("Uid:") || text.find("\nUid:") != std::string_view::npos);
  }
  // A status text whose own lines hold no user id gets the one of the line after them.
  if (text.find("Uid:") == std::string_view::npos) {
    const auto after = pt::status_real_uid(std::string(text) + "\nUid:\t1000\t1000\t1000\t1000\n");
    check(after && *after == 1000);
  }

  if (pt::ends_with_deleted_mark(text)) {
    check(text.size() > pt::kDeletedMark.size());
    check(text.ends_with(pt::kDeletedMark));
  }
  return 0;
}
