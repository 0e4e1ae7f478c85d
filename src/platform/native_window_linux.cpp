// X11 needs neither call: Tk sizes points by the display's DPI, and the title bar shows the
// blank icon photo that the main window sets.
#include "platform/native_window.h"

namespace ardyx::platform {

void declare_dpi_aware() noexcept {}

void clear_title_bar_icons(std::uintptr_t) noexcept {}

}  // namespace ardyx::platform
