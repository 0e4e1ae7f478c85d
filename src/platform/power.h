// Where the machine draws its power from now: the mains or its own battery. Scheduled work that
// the user wants left alone on battery asks this before it starts.
#pragma once

#include <string>

namespace ardyx::platform {

enum class PowerSource {
  kMains,
  kBattery,
  kUnknown,  // nothing says: a desktop without power-supply information, or a failed query
};

// Blocks on a few small reads (Linux: /sys/class/power_supply): call it off the UI thread.
PowerSource power_source();

#if !defined(_WIN32)
// The same over a power_supply folder of the sysfs layout (one folder per supply holding `type`,
// `online`, `status`, `scope`): mains while any mains or USB supply is online; battery while a
// system battery (not a device's, such as a mouse's) discharges, or while the mains supplies are
// all offline and a system battery is there; unknown otherwise.
PowerSource power_source_in(const std::string& supplies_dir);
#endif

}  // namespace ardyx::platform
