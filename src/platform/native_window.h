// The operating system's side of the main window: how the process sizes its windows on a
// high-DPI screen, the DPI of a window's monitor, and the title-bar icons of a native window.
// On Windows these are Win32 calls; on Linux there is nothing to do (Tk on X11 takes the
// display's DPI as its `tk scaling`, and the blank icon photo is all a title bar shows).
//
// Threading: call both on the UI thread, the thread that owns the window.
#pragma once

#include <cstdint>
#include <functional>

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

// Calls `on_change` with the new DPI whenever the system tells the top-level native window
// `frame` (the frame that carries the title bar) that it moved to a monitor of another DPI, then
// gives the window the size and place that the system suggests for it. `on_change` runs on the
// thread that owns the window, inside its message handling; an exception from it is dropped.
// Watching a window again replaces its handler; the watch ends with the window or with
// stop_watching_dpi_changes. Returns false where nothing can be watched (Linux, where a change
// of resolution reaches Tk as a new `tk scaling`; 0 or a handle that names no window).
bool watch_dpi_changes(std::uintptr_t frame, std::function<void(unsigned dpi)> on_change) noexcept;
void stop_watching_dpi_changes(std::uintptr_t frame) noexcept;

// Sends the native window `handle` the messages that take its small and its big title-bar icon
// away (a top-level window then shows its class's icon, if any). Does nothing for 0 or a handle
// that names no window; failures are ignored.
void clear_title_bar_icons(std::uintptr_t handle) noexcept;

}  // namespace ardyx::platform
