// The operating system's side of the main window: how the process sizes its windows on a
// high-DPI screen, the DPI of a window's monitor, and the title-bar icons of a native window.
// On Windows these are Win32 calls; on Linux there is nothing to do (Tk on X11 takes the
// display's DPI as its `tk scaling`, and the blank icon photo is all a title bar shows).
//
// Threading: call both on the UI thread, the thread that owns the window.
#pragma once

#include <cstdint>

namespace ardyx::platform {

// Declares the process DPI-aware per monitor (the second form, which also scales the title bar
// and the system's dialogs), so that the system does not stretch its windows as bitmaps; where
// that declaration is missing, the older per-system one. A process already declared (by its
// manifest) keeps what it has. Failures are ignored.
void declare_dpi_aware() noexcept;

// The dots per inch of the monitor that the native window `handle` is on (96 at 100 %), as the
// system reports it to this process; 0 where that cannot be told (no such window, a system
// without the call, or Linux, where `tk scaling` says it).
unsigned window_dpi(std::uintptr_t handle) noexcept;

// Sends the native window `handle` the messages that take its small and its big title-bar icon
// away (a top-level window then shows its class's icon, if any). Does nothing for 0 or a handle
// that names no window; failures are ignored.
void clear_title_bar_icons(std::uintptr_t handle) noexcept;

}  // namespace ardyx::platform
