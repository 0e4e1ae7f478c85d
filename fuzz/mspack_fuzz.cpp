// Feeds arbitrary bytes to the libmspack reader: the first byte picks the format (cabinet, help
// file, SZDD, KWAJ), the rest is the file. It must return, with each member's decompressing
// thread ended, and keep the sink's contract (fuzz/container_sink.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "container_sink.h"
#include "engine/container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr ardyx::ContainerFormat kFormats[] = {
      ardyx::ContainerFormat::kCab, ardyx::ContainerFormat::kChm, ardyx::ContainerFormat::kSzdd,
      ardyx::ContainerFormat::kKwaj};
  const ardyx::ContainerFormat format = kFormats[data[0] & 3];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ardyx::MemoryByteSource source(bytes);
  ardyx::fuzzing::CheckingSink sink;
  sink.stop_early_ = (data[0] & 4) != 0;
  ardyx::read_mspack(format, source, "input.ex_", sink);
  return 0;
}
