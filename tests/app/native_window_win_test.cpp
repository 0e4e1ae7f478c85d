// The main window's title-bar icons on Windows (run under wine), on a real Tk window as the main
// window makes it. (The DPI declaration has nothing to show under wine: its processes start
// per-monitor DPI-aware, so the declaration is refused there.)
#include <gtest/gtest.h>

#include "support/windows_lean.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/native_window.h"
#include "tk/interp.h"

namespace ardyx {
namespace {

HWND handle_of(const std::string& id) {
  return reinterpret_cast<HWND>(std::strtoull(id.c_str(), nullptr, 0));
}

HICON icon_of(HWND w, WPARAM kind) {
  return reinterpret_cast<HICON>(::SendMessageW(w, WM_GETICON, kind, 0));
}

TEST(NativeWindow, TitleBarIconsOfTheTkWindowAndOfAPlainOne) {
  // The main window's start: a blank icon photo, then the icons cleared through the handle Tk
  // reports, its client window. The frame keeps the blank icon instead of falling back on the
  // class's icon, Tk's own.
  tk::Interp tk("ardyx_native_window_test");
  const std::string blank = tk.call({"image", "create", "photo", "-width", 1, "-height", 1});
  tk.call({"wm", "iconphoto", ".", blank});
  tk.update();
  HWND client = handle_of(tk.call({"winfo", "id", "."}));
  HWND frame = handle_of(tk.call({"wm", "frame", "."}));
  ASSERT_NE(client, frame);
  const HICON small_before = icon_of(frame, ICON_SMALL);
  const HICON big_before = icon_of(frame, ICON_BIG);
  ASSERT_NE(small_before, nullptr);
  platform::clear_title_bar_icons(reinterpret_cast<std::uintptr_t>(client));
  tk.update();
  EXPECT_EQ(icon_of(frame, ICON_SMALL), small_before);
  EXPECT_EQ(icon_of(frame, ICON_BIG), big_before);

  // A top-level window handed over itself loses both icons.
  WNDCLASSW wc{};
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ArdyxPlainWindow";
  ASSERT_NE(::RegisterClassW(&wc), 0);
  HWND plain = ::CreateWindowExW(0, L"ArdyxPlainWindow", L"plain", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                 100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(plain, nullptr);
  HICON app = ::LoadIconW(nullptr, IDI_APPLICATION);
  ::SendMessageW(plain, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(app));
  ::SendMessageW(plain, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app));
  ASSERT_EQ(icon_of(plain, ICON_BIG), app);
  platform::clear_title_bar_icons(reinterpret_cast<std::uintptr_t>(plain));
  EXPECT_EQ(icon_of(plain, ICON_SMALL), nullptr);
  EXPECT_EQ(icon_of(plain, ICON_BIG), nullptr);

  // No window, or one that is gone: nothing happens.
  ::DestroyWindow(plain);
  platform::clear_title_bar_icons(reinterpret_cast<std::uintptr_t>(plain));
  platform::clear_title_bar_icons(0);
}

}  // namespace
}  // namespace ardyx
