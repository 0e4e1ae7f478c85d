// Tests of the notification-area icon on Windows (run under wine): a TrayIcon on a real Tk root
// window, driven through its hidden window with the callback messages the shell sends, and the
// popup menu answered from a second thread with the keys a user would press.
//
// HAS_WIN32 is settled once per process, as in the program; ctest runs each test in a process
// of its own.
#include <gtest/gtest.h>

#include "support/windows_lean.h"
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/capabilities.h"
#include "app/notifier.h"
#include "app/tray_backend.h"
#include "app/tray_icon.h"
#include "support/tk_harness.h"
#include "tk/interp.h"
#include "win_menu_watcher.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;
using testing::MenuWatcher;
using testing::SeenItem;

using testing::pump_for;
using testing::pump_until;

HWND native(tk::Interp& tk, const char* path) {
  const std::string id = tk.call({"winfo", "id", path});
  return ::GetAncestor(reinterpret_cast<HWND>(std::strtoull(id.c_str(), nullptr, 0)), GA_ROOT);
}

// A TrayIcon on a real root window with some content, a second toplevel that can cover it and
// take the focus, and recorders for the two callbacks (show goes on to TrayIcon::show, as the
// main window's _show_from_tray does).
class WinTray : public ::testing::Test {
 protected:
  void SetUp() override {
    tk_.emplace("ardyx_tray_test");
    ASSERT_TRUE(tray_available(*tk_));
    ASSERT_TRUE(settle_has_win32([&] { return tray_available(*tk_); }));
    tk_->call({"wm", "geometry", ".", "300x200+100+100"});
    tk_->call({"entry", ".e"});
    tk_->call({"pack", ".e"});
    tk_->call({"toplevel", ".other"});
    tk_->call({"wm", "geometry", ".other", "400x300+50+50"});
    pump_for(*tk_, 200ms);
    tray_.emplace(
        *tk_,
        [this] {
          ++shows_;
          tray_->show();
        },
        [this] { ++exits_; });
    ASSERT_TRUE(tray_->has_icon());
    hwnd_ = ::FindWindowW(L"NorvekAV_Tray", L"NorvekAV_Tray");
    ASSERT_NE(hwnd_, nullptr);
  }
  void TearDown() override {
    if (tray_) tray_->cleanup();
    tray_.reset();
    tk_.reset();
  }

  // What the shell sends when the pointer does `mouse_message` over the icon.
  LRESULT notify(LPARAM mouse_message) {
    return ::SendMessageW(hwnd_, kTrayCallbackMessage, 0, mouse_message);
  }
  void hide_main() {
    tray_->hide();
    tk_->call({"raise", ".other"});
    tk_->call({"focus", "-force", ".other"});
    ASSERT_TRUE(pump_until(*tk_, [&] { return tk_->call({"winfo", "ismapped", "."}) == "0"; }));
  }
  bool main_shown_on_top_with_focus() {
    if (tk_->call({"winfo", "ismapped", "."}) != "1") return false;
    const std::vector<std::string> order = tk_->call_list({"wm", "stackorder", "."});
    return !order.empty() && order.back() == "." && ::GetForegroundWindow() == native(*tk_, ".");
  }
  // The icon as the shell holds it: NIM_MODIFY succeeds only for an icon that was added.
  bool shell_has_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = hwnd_;
    data.uID = 0;
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  }

  std::optional<tk::Interp> tk_;
  std::optional<TrayIcon> tray_;
  HWND hwnd_ = nullptr;
  int shows_ = 0;
  int exits_ = 0;
};

TEST_F(WinTray, HiddenWindowAndIconLiveUntilCleanup) {
  EXPECT_TRUE(HAS_WIN32());
  EXPECT_EQ(static_cast<HWND>(*tray_->hwnd), hwnd_);
  EXPECT_FALSE(::IsWindowVisible(hwnd_));
  EXPECT_EQ(::GetWindowThreadProcessId(hwnd_, nullptr), ::GetCurrentThreadId());
  EXPECT_EQ(tray_->nid->tip, "Ardyx安全卫士 - 保护中");
  EXPECT_EQ(tray_->nid->flags, unsigned{NIF_ICON | NIF_MESSAGE | NIF_TIP});
  EXPECT_EQ(tray_->nid->callback_message, unsigned{WM_USER + 20});
  EXPECT_NE(tray_->nid->icon, nullptr);
  EXPECT_TRUE(shell_has_icon());

  tray_->cleanup();
  EXPECT_FALSE(tray_->has_icon());
  EXPECT_FALSE(shell_has_icon());
  // Already gone: a second delete finds nothing, and cleanup ignores that.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = hwnd_;
  EXPECT_FALSE(::Shell_NotifyIconW(NIM_DELETE, &data));
  tray_->cleanup();
}

// A notification is the icon's balloon (NIM_MODIFY with NIF_INFO and the warning icon), its
// title and text cut to the structure's fields; without an icon there is no balloon.
TEST_F(WinTray, ANotificationIsTheIconsBalloon) {
  std::unique_ptr<Notifier> notifier = make_desktop_notifier(*tk_, &*tray_);
  notifier->notify("发现威胁", "C:\\Users\\用户\\Downloads\\病毒样本.exe: 恶意软件.md5");
  pump_for(*tk_, 200ms);
  EXPECT_TRUE(tray_->show_balloon(std::string(100, 'T'), std::string(400, 'x')));
  EXPECT_TRUE(shell_has_icon());

  tray_->cleanup();
  EXPECT_FALSE(tray_->show_balloon("发现威胁", "无图标"));
  notifier->notify("发现威胁", "无图标");  // dropped
}

TEST_F(WinTray, LeftReleaseShowsTheHiddenWindowRaisedAndFocused) {
  hide_main();
  EXPECT_EQ(notify(WM_LBUTTONUP), 0);  // the default procedure's answer
  EXPECT_TRUE(pump_until(*tk_, [&] { return main_shown_on_top_with_focus(); }));
  EXPECT_EQ(shows_, 1);

  // Already visible but covered and without the focus: raised and focused again.
  tk_->call({"raise", ".other"});
  tk_->call({"focus", "-force", ".other"});
  pump_for(*tk_, 200ms);
  ASSERT_FALSE(main_shown_on_top_with_focus());
  notify(WM_LBUTTONUP);
  EXPECT_TRUE(pump_until(*tk_, [&] { return main_shown_on_top_with_focus(); }));
  EXPECT_EQ(shows_, 2);
  EXPECT_EQ(exits_, 0);
}

TEST_F(WinTray, OtherMouseMessagesAndOtherMessagesDoNothing) {
  MenuWatcher watcher;  // closes any menu that should not have opened
  hide_main();
  const LPARAM ignored[] = {WM_MOUSEMOVE, WM_LBUTTONDOWN,   WM_RBUTTONDOWN,   WM_MBUTTONDOWN,
                            WM_MBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_CONTEXTMENU};
  for (LPARAM mouse : ignored) {
    SCOPED_TRACE(mouse);
    notify(mouse);
  }
  // The mouse messages count only in the callback message.
  ::SendMessageW(hwnd_, WM_USER + 21, 0, WM_LBUTTONUP);
  ::SendMessageW(hwnd_, WM_USER + 21, 0, WM_RBUTTONUP);
  pump_for(*tk_, 300ms);
  EXPECT_EQ(shows_, 0);
  EXPECT_EQ(exits_, 0);
  EXPECT_EQ(watcher.menus_seen(), 0);
  EXPECT_EQ(tk_->call({"winfo", "ismapped", "."}), "0");
}

TEST_F(WinTray, RightReleaseMenuCommandsAndDismissal) {
  struct Case {
    const char* name;
    std::vector<WORD> keys;
    int shows;
    int exits;
  };
  const Case cases[] = {
      {"escape", {VK_ESCAPE}, 0, 0},
      {"show", {VK_DOWN, VK_RETURN}, 1, 0},
      {"exit", {VK_DOWN, VK_DOWN, VK_RETURN}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shows_ = exits_ = 0;
    hide_main();
    {
      MenuWatcher watcher(c.keys);
      // Returns once the menu has closed: the menu runs inside the window procedure.
      notify(WM_RBUTTONUP);
      EXPECT_EQ(watcher.menus_seen(), 1);
      const std::vector<SeenItem> items = watcher.items();
      ASSERT_EQ(items.size(), 3u);
      EXPECT_EQ(items[0].id, 1000u);
      EXPECT_EQ(items[0].text, "显示主界面");
      EXPECT_TRUE(items[1].separator);
      EXPECT_EQ(items[2].id, 1001u);
      EXPECT_EQ(items[2].text, "退出程序");
    }
    pump_for(*tk_, 200ms);
    EXPECT_EQ(shows_, c.shows);
    EXPECT_EQ(exits_, c.exits);
    if (c.shows) {
      EXPECT_TRUE(pump_until(*tk_, [&] { return main_shown_on_top_with_focus(); }));
    } else {
      EXPECT_EQ(tk_->call({"winfo", "ismapped", "."}), "0");
    }
  }
}

}  // namespace
}  // namespace ardyx
