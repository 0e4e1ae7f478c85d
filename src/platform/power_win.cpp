#include <windows.h>

#include "platform/power.h"

namespace ardyx::platform {

PowerSource power_source() {
  SYSTEM_POWER_STATUS status{};
  if (!::GetSystemPowerStatus(&status)) return PowerSource::kUnknown;
  if (status.ACLineStatus == 1) return PowerSource::kMains;
  // 128: no system battery; 255: the state is not known.
  if (status.ACLineStatus == 0 && status.BatteryFlag != 128 && status.BatteryFlag != 255)
    return PowerSource::kBattery;
  return PowerSource::kUnknown;
}

}  // namespace ardyx::platform
