#include "platform/cpu.h"

#include <windows.h>

#include <bit>
#include <cstdint>

namespace ardyx::platform {

std::optional<unsigned> usable_processors() {
  // A process runs in one processor group unless it spreads its threads over others itself, so
  // its affinity mask, at most 64 processors, is what its threads can use.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  if (info.dwNumberOfProcessors == 0) return std::nullopt;
  return static_cast<unsigned>(info.dwNumberOfProcessors);
}

}  // namespace ardyx::platform
