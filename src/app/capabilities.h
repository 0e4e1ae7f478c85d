// The capability flags: HAS_PSUTIL (process enumeration can be used) and HAS_WIN32 (the native
// window and notification-area interface can be used). Each is settled once, HAS_PSUTIL first,
// at the very start, and never changes afterwards.
//
// Threading: settling is a one-time initialisation; any thread may read the flags at any time.
#pragma once

#include <functional>

namespace ardyx {

// Settles HAS_PSUTIL from the platform (the process table can be read). Later calls do nothing.
void settle_has_psutil();

// Settles HAS_PSUTIL if it is not yet settled, then HAS_WIN32 with the result of `probe`, which
// runs at most once for the life of the process (on Linux: a StatusNotifierWatcher is on the
// session bus, or tktray loads and a tray manager owns the selection _NET_SYSTEM_TRAY_S<screen>;
// see tray_available). Once HAS_WIN32 is settled, later calls neither run
// their probe nor change it. Returns the settled value.
bool settle_has_win32(const std::function<bool()>& probe);

// The settled flags. Reading a flag that is not settled yet settles it: HAS_PSUTIL from the
// platform, HAS_WIN32 as false (no tray), so that no reader ever sees a flag change.
bool HAS_PSUTIL();
bool HAS_WIN32();

}  // namespace ardyx
