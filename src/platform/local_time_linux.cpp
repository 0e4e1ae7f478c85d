/*
 * Converts with localtime_r into a local tm, sharing no static buffer.
 */
#include <time.h>

#include "platform/local_time.h"

namespace ardyx::platform {

std::tm local_time(std::time_t t) {
  std::tm out{};
  if (::localtime_r(&t, &out) == nullptr) out = std::tm{};
  return out;
}

}  // namespace ardyx::platform
