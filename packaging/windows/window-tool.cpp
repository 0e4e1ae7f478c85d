// A small Windows helper of scripts/installer-test.sh, which runs it under wine beside the
// installed program:
//
//   window-tool query   prints "window=visible|hidden|none tray=yes|no": the program's main
//                       window (a Tk top-level titled "Ardyx安全卫士") and its tray icon's
//                       hidden window (class "NorvekAV_Tray")
//   window-tool close   posts WM_CLOSE to the main window, as its close button does; exit
//                       status 2 when there is no such window
//   window-tool dismiss closes a message box titled "Ardyx安全卫士"; exit status 2 when none
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr const wchar_t* kTitle = L"Ardyx安全卫士";

HWND main_window() { return FindWindowW(L"TkTopLevel", kTitle); }

bool tray_window() {
  // The tray's window may be message-only, which FindWindow does not see.
  return FindWindowW(L"NorvekAV_Tray", nullptr) ||
         FindWindowExW(HWND_MESSAGE, nullptr, L"NorvekAV_Tray", nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: window-tool query|close|dismiss\n", stderr);
    return 64;
  }
  if (std::wcscmp(argv[1], L"query") == 0) {
    const HWND window = main_window();
    const char* shown = !window ? "none" : IsWindowVisible(window) ? "visible" : "hidden";
    std::printf("window=%s tray=%s\n", shown, tray_window() ? "yes" : "no");
    return 0;
  }
  if (std::wcscmp(argv[1], L"close") == 0) {
    const HWND window = main_window();
    if (!window) return 2;
    return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  if (std::wcscmp(argv[1], L"dismiss") == 0) {
    const HWND box = FindWindowW(L"#32770", kTitle);
    if (!box) return 2;
    return PostMessageW(box, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  std::fputs("window-tool: unknown command\n", stderr);
  return 64;
}
