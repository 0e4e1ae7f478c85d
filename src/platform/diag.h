// Diagnostic lines on standard output, for developers. Each line is written whole and flushed,
// so lines from different threads never interleave.
#pragma once

#include <string_view>

namespace ardyx::diag {

void line(std::string_view text);

}  // namespace ardyx::diag
