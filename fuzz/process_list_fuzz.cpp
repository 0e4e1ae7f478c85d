// Feeds arbitrary text to the readers of the process-listing tools' output (`ps` on Linux,
// `tasklist` CSV on Windows; both are built on every system). Every process they give comes
// from a line of its own and has an image name of one line; a ps name is a last component.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/process_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';

  namespace pt = ardyx::platform::process_text;
  const auto ps = pt::parse_ps_output(text);
  check(ps.size() <= lines);
  for (const auto& p : ps) {
    check(p.pid >= 0);
    check(!p.name.empty());
    check(p.name.find_first_of("/\n") == std::string_view::npos);
    check(p.name.front() != '"' && p.name.back() != '"');
  }

  const auto csv = pt::parse_tasklist_csv(text);
  check(csv.size() <= lines);
  for (const auto& p : csv) {
    check(p.pid >= 0);
    check(!p.name.empty());
    check(p.name.find('\n') == std::string_view::npos);
  }
  return 0;
}
