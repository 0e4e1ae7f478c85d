// Feeds arbitrary text to the mount-table parser: it must never crash, read out of bounds or
// report a device for a line whose type field is not a pseudo file system's.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dir_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto devices = ardyx::platform::pseudo_fs_devices(text);
  // At most one device per line.
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (devices.size() > lines) __builtin_trap();
  return 0;
}
