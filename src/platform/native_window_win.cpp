#include "platform/native_window.h"
#include "platform/win32_text.h"

namespace ardyx::platform {
namespace {

// PROCESS_SYSTEM_DPI_AWARE of shellscalingapi.h.
constexpr int kProcessSystemDpiAware = 1;

using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);

}  // namespace

void declare_dpi_aware() noexcept {
  // shcore.dll exists from Windows 8.1 on; it is looked up at run time so that the program
  // still starts where it is missing. Its result is not looked at: a process already declared
  // (by a manifest, say) keeps what it has. The library stays loaded for the process's life.
  if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
    // FARPROC goes through the generic function pointer type, which converts to any other.
    auto generic = reinterpret_cast<void (*)()>(::GetProcAddress(shcore, "SetProcessDpiAwareness"));
    if (generic != nullptr) {
      reinterpret_cast<SetProcessDpiAwarenessFn>(generic)(kProcessSystemDpiAware);
      return;
    }
  }
  ::SetProcessDPIAware();
}

void clear_title_bar_icons(std::uintptr_t handle) noexcept {
  if (handle == 0) return;
  HWND window = reinterpret_cast<HWND>(handle);
  if (!::IsWindow(window)) return;
  // Sent to the window named, not to the frame above it. Tk names its client window, a child of
  // the frame that draws the title bar, and there the messages change nothing; sent to the
  // frame they would take away the blank icon photo that the main window set, and the title bar
  // would fall back on the window class's icon, Tk's own.
  ::SendMessageW(window, WM_SETICON, ICON_SMALL, 0);
  ::SendMessageW(window, WM_SETICON, ICON_BIG, 0);
}

}  // namespace ardyx::platform
