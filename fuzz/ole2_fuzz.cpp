// Feeds arbitrary bytes to the compound document reader: it must return, touch nothing outside
// the input, and keep the sink's contract (fuzz/container_sink.h). The input's last byte, when
// odd, makes the sink stop after its third member.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "container_sink.h"
#include "engine/container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ardyx::MemoryByteSource source(bytes);
  ardyx::fuzzing::CheckingSink sink;
  sink.stop_early_ = size > 0 && (data[size - 1] & 1) != 0;
  ardyx::read_ole2(source, sink);
  return 0;
}
