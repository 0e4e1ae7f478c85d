#include "platform/file_place.h"

namespace ardyx::platform {

// The first cluster of a file (FSCTL_GET_RETRIEVAL_POINTERS) would give its place on the volume;
// that call is not made yet, so on Windows files are read in the walk's order.
std::optional<std::uint64_t> file_place(const std::string&) { return std::nullopt; }

}  // namespace ardyx::platform
