// A small Windows helper of scripts/installer-test.sh, which runs it under wine beside the
// installed program:
//
//   window-tool query   prints "window=visible|hidden|none tray=yes|no": the program's main
//                       window (a Tk top-level titled "Ardyx安全卫士") and its tray icon's
//                       hidden window (class "NorvekAV_Tray")
//   window-tool close   posts WM_CLOSE to the main window, as its close button does; exit
//                       status 2 when there is no such window
//   window-tool dismiss closes a message box titled "Ardyx安全卫士"; exit status 2 when none
//   window-tool count   prints "program=N console=M": the shown top-level windows of the
//                       processes running norvek_antivirus.exe, and the shown console windows
//                       (of the console host, whatever program they serve)
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

constexpr const wchar_t* kTitle = L"Ardyx安全卫士";

HWND main_window() { return FindWindowW(L"TkTopLevel", kTitle); }

bool tray_window() {
  // The tray's window may be message-only, which FindWindow does not see.
  return FindWindowW(L"NorvekAV_Tray", nullptr) ||
         FindWindowExW(HWND_MESSAGE, nullptr, L"NorvekAV_Tray", nullptr);
}

// The file name of the program that process `pid` runs, in lower case; empty when unknown.
std::wstring image_name(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = MAX_PATH * 4;
  std::wstring name;
  if (QueryFullProcessImageNameW(process, 0, path, &size)) {
    name.assign(path, size);
    const auto slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
  }
  CloseHandle(process);
  return name;
}

struct WindowCount {
  int program = 0;
  int console = 0;
};

BOOL CALLBACK count_window(HWND window, LPARAM param) {
  auto& count = *reinterpret_cast<WindowCount*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  const std::wstring image = image_name(pid);
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  if (image == L"norvek_antivirus.exe") ++count.program;
  if (image == L"conhost.exe" || image == L"wineconsole.exe" ||
      std::wcscmp(cls, L"ConsoleWindowClass") == 0)
    ++count.console;
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: window-tool query|close|dismiss|count\n", stderr);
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
  if (std::wcscmp(argv[1], L"count") == 0) {
    WindowCount count;
    EnumWindows(count_window, reinterpret_cast<LPARAM>(&count));
    std::printf("program=%d console=%d\n", count.program, count.console);
    return 0;
  }
  if (std::wcscmp(argv[1], L"dismiss") == 0) {
    const HWND box = FindWindowW(L"#32770", kTitle);
    if (!box) return 2;
    return PostMessageW(box, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  std::fputs("window-tool: unknown command\n", stderr);
  return 64;
}
