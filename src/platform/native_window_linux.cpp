// X11 needs none of these calls: Tk takes the display's DPI as its `tk scaling`, and the title
// bar shows the blank icon photo that the main window sets.
#include "platform/native_window.h"

namespace ardyx::platform {

void declare_dpi_aware() noexcept {}

unsigned window_dpi(std::uintptr_t) noexcept { return 0; }

bool watch_dpi_changes(std::uintptr_t, std::function<void(unsigned)>) noexcept { return false; }

void stop_watching_dpi_changes(std::uintptr_t) noexcept {}

void clear_title_bar_icons(std::uintptr_t) noexcept {}

}  // namespace ardyx::platform
