// The operating system's side of the main window: how the process sizes its windows on a
// high-DPI screen, and the title-bar icons of a native window. On Windows these are Win32
// calls; on Linux there is nothing to do (Tk on X11 already sizes points by the display's DPI,
// and the blank icon photo is all a title bar shows).
//
// Threading: call both on the UI thread, the thread that owns the window.
#pragma once

#include <cstdint>

namespace ardyx::platform {

// Declares the process DPI-aware for the whole system's DPI, so that the system does not
// stretch its windows as bitmaps. Where that declaration is missing, falls back on the older
// one of the same meaning. Failures are ignored.
void declare_dpi_aware() noexcept;

// Sends the native window `handle` the messages that take its small and its big title-bar icon
// away (a top-level window then shows its class's icon, if any). Does nothing for 0 or a handle
// that names no window; failures are ignored.
void clear_title_bar_icons(std::uintptr_t handle) noexcept;

}  // namespace ardyx::platform
