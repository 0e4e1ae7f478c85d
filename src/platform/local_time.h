// The local calendar time of a moment, safe to call from any thread (unlike std::localtime).
#pragma once

#include <ctime>

namespace ardyx::platform {

// `t` broken down in the local time zone; all fields zero when the system cannot convert it.
std::tm local_time(std::time_t t);

}  // namespace ardyx::platform
