#include "platform/native_window.h"
#include "platform/win32_text.h"

namespace ardyx::platform {
namespace {

// PROCESS_SYSTEM_DPI_AWARE of shellscalingapi.h.
constexpr int kProcessSystemDpiAware = 1;
// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 of windef.h, a pseudo handle.
const auto kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));

using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

// `name` of user32.dll (always loaded in a GUI process), or null where this Windows lacks it.
template <typename Fn>
Fn user32_function(const char* name) {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  // FARPROC goes through the generic function pointer type, which converts to any other.
  auto generic = reinterpret_cast<void (*)()>(::GetProcAddress(user32, name));
  return reinterpret_cast<Fn>(generic);
}

}  // namespace

void declare_dpi_aware() noexcept {
  // Each declaration is looked up at run time, so that the program still starts on a Windows
  // without it (per monitor v2 from Windows 10 1703, shcore.dll from 8.1). A result is not
  // looked at: a process already declared keeps what it has, and the older call would then
  // change nothing either. shcore.dll stays loaded for the process's life.
  if (auto set_context =
          user32_function<SetProcessDpiAwarenessContextFn>("SetProcessDpiAwarenessContext")) {
    if (set_context(kPerMonitorAwareV2)) return;
    if (::GetLastError() == ERROR_ACCESS_DENIED) return;  // already declared
  }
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

unsigned window_dpi(std::uintptr_t handle) noexcept {
  if (handle == 0) return 0;
  HWND window = reinterpret_cast<HWND>(handle);
  if (!::IsWindow(window)) return 0;
  auto get_dpi = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi == nullptr) return 0;
  return get_dpi(window);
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
