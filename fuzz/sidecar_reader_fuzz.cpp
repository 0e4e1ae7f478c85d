// Feeds arbitrary bytes to the sidecar and intent readers. Nothing may throw or crash; a path the
// reader hands to restore is absolute and whole; and whatever the writers produce reads back as
// written (the input's bytes serve as a path, including bytes that are not UTF-8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quarantine/sidecar.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ardyx::sidecar;
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (std::optional<Json> info = parse(text)) {
    RestorePath target = restore_path(*info);
    if (target.error.empty() && !target.path.empty()) {
      check(target.path.front() == '/');
      check(target.path.find('\0') == std::string::npos);
    }
    (void)original_mode(*info);
    Json record = listing_record(*info, "x.quarantined");
    check(record.back() == "x.quarantined");
  }
  if (std::optional<Intent> intent = parse_intent(text)) {
    std::optional<Intent> again = parse_intent(write_intent(*intent));
    check(again && again->op == intent->op && again->stored == intent->stored &&
          again->path == intent->path && again->mode == intent->mode &&
          again->legacy_sidecar == intent->legacy_sidecar);
  }

  // The input as a path: the sidecar written for it restores to exactly these bytes.
  if (!text.empty() && text.front() == '/' && text.find('\0') == std::string::npos) {
    const ardyx::ThreatInfo threat{text, "unknown", "未知", 5, "manual"};
    std::optional<Json> info = parse(write(text, threat, "20240101_000000", size & 07777));
    check(info.has_value());
    RestorePath target = restore_path(*info);
    check(target.error.empty() && target.path == text);
    check(original_mode(*info) == static_cast<unsigned>(size & 07777));
  }
  return 0;
}
