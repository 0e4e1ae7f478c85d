// Answers the popup menus of a process on a thread of its own, for the Windows tray tests.
#pragma once

#include "support/windows_lean.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ardyx::testing {

using namespace std::chrono_literals;

inline std::string narrow(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// One item of an open popup menu, as the menu itself reports it.
struct SeenItem {
  unsigned id;
  bool separator;
  std::string text;
};

// Watches, on a thread of its own, for popup menus (window class "#32768") and answers each
// with the keys given, as a user at the keyboard would; it records what each menu held. A menu
// runs a modal loop inside the window procedure, so without this a test that opens one would
// never get control back.
class MenuWatcher {
 public:
  // Menus of process `pid` (by default this one: other tests may have theirs open on the same
  // desktop).
  explicit MenuWatcher(std::vector<WORD> keys = {VK_ESCAPE}, DWORD pid = ::GetCurrentProcessId())
      : keys_(std::move(keys)), pid_(pid), thread_([this] { run(); }) {}
  ~MenuWatcher() {
    stop_ = true;
    thread_.join();
  }
  int menus_seen() const { return seen_.load(); }
  std::vector<SeenItem> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  void run() {
    while (!stop_) {
      HWND menu = find_open_menu();
      if (menu != nullptr) {
        record(menu);
        ++seen_;
        // Keys posted the moment the menu shows can be lost (seen under wine: the first arrow
        // of two went missing about one run in three); a short pause first made none go.
        std::this_thread::sleep_for(300ms);
        for (WORD key : keys_) {
          ::PostMessageW(menu, WM_KEYDOWN, key, 0);
          ::PostMessageW(menu, WM_KEYUP, key, 0xC0000000);
          std::this_thread::sleep_for(100ms);
        }
        // Then wait for this menu to close.
        for (int i = 0; i < 400 && !stop_ && ::IsWindow(menu) && ::IsWindowVisible(menu); ++i) {
          std::this_thread::sleep_for(10ms);
        }
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  // A visible popup menu of the process watched.
  HWND find_open_menu() const {
    struct Search {
      DWORD pid;
      HWND found = nullptr;
    } search{pid_};
    ::EnumWindows(
        [](HWND w, LPARAM param) -> BOOL {
          wchar_t cls[16] = {};
          DWORD pid = 0;
          ::GetWindowThreadProcessId(w, &pid);
          auto* search = reinterpret_cast<Search*>(param);
          if (pid != search->pid || !::IsWindowVisible(w) || ::GetClassNameW(w, cls, 16) == 0 ||
              std::wstring(cls) != L"#32768") {
            return TRUE;
          }
          search->found = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
  void record(HWND menu) {
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(menu, 0x01E1 /* MN_GETHMENU */, 0, 0, SMTO_ABORTIFHUNG, 2000,
                               &result)) {
      return;
    }
    HMENU handle = reinterpret_cast<HMENU>(result);
    std::vector<SeenItem> items;
    for (int i = 0; i < ::GetMenuItemCount(handle); ++i) {
      wchar_t text[64] = {};
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
      info.dwTypeData = text;
      info.cch = 63;
      if (!::GetMenuItemInfoW(handle, i, TRUE, &info)) continue;
      items.push_back({info.wID, (info.fType & MFT_SEPARATOR) != 0, narrow(text)});
    }
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
  }

  const std::vector<WORD> keys_;
  const DWORD pid_;
  std::atomic<bool> stop_{false};
  std::atomic<int> seen_{0};
  std::mutex mutex_;
  std::vector<SeenItem> items_;
  std::thread thread_;
};

}  // namespace ardyx::testing
