#include "platform/native_window.h"
#include "platform/win32_text.h"

#include <map>
#include <utility>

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

// WM_DPICHANGED of winuser.h (Windows 8.1 on), which headers for an older WINVER leave out.
constexpr UINT kDpiChanged = 0x02E0;

// A watched window: its handler and the window procedure it had before (Tk's).
struct Watch {
  WNDPROC previous = nullptr;
  std::function<void(unsigned)> on_change;
};

// The watched windows. Only the thread that owns them touches the map: from its message handling
// and from the calls of this file, which that thread makes.
std::map<HWND, Watch>& watches() {
  static std::map<HWND, Watch> map;
  return map;
}

LRESULT CALLBACK watching_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto found = watches().find(window);
  if (found == watches().end()) return ::DefWindowProcW(window, message, wparam, lparam);
  const WNDPROC previous = found->second.previous;
  if (message == kDpiChanged) {
    // The handler may end the watch; a copy keeps it alive while it runs.
    const std::function<void(unsigned)> on_change = found->second.on_change;
    try {
      if (on_change) on_change(LOWORD(wparam));
    } catch (...) {
    }
    if (const auto* suggested = reinterpret_cast<const RECT*>(lparam)) {
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return 0;
  }
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    watches().erase(found);
  }
  return ::CallWindowProcW(previous, window, message, wparam, lparam);
}

}  // namespace

bool watch_dpi_changes(std::uintptr_t frame, std::function<void(unsigned)> on_change) noexcept {
  if (frame == 0) return false;
  HWND window = reinterpret_cast<HWND>(frame);
  if (!::IsWindow(window)) return false;
  try {
    auto found = watches().find(window);
    if (found != watches().end()) {
      found->second.on_change = std::move(on_change);
      return true;
    }
    Watch& watch = watches()[window];
    watch.on_change = std::move(on_change);
    const LONG_PTR previous =
        ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watching_procedure));
    if (previous == 0) {
      watches().erase(window);
      return false;
    }
    watch.previous = reinterpret_cast<WNDPROC>(previous);
    return true;
  } catch (...) {
    watches().erase(window);
    return false;
  }
}

void stop_watching_dpi_changes(std::uintptr_t frame) noexcept {
  HWND window = reinterpret_cast<HWND>(frame);
  auto found = watches().find(window);
  if (found == watches().end()) return;
  // Another procedure put above this one would be cut off by restoring; the handler is then
  // only dropped, and messages pass through unchanged.
  if (::GetWindowLongPtrW(window, GWLP_WNDPROC) ==
      reinterpret_cast<LONG_PTR>(&watching_procedure)) {
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(found->second.previous));
    watches().erase(found);
  } else {
    found->second.on_change = nullptr;
  }
}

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
