// The notification-area icon: lets the main window hide instead of closing. A left click on the
// icon shows the window again; a right click opens a menu with "显示主界面" and "退出程序".
//
// Typical use by the main window, where HAS_WIN32() holds:
//
//   tray.emplace(tk, [this] { _show_from_tray(); }, [this] { _on_exit(); });
//   ...  tray->hide();      // the close button
//   ...  tray->cleanup();   // the exit sequence, before the window is destroyed
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/tray_backend.h"

namespace ardyx {

namespace tk {
class Interp;
}

// The icon's tip text.
inline constexpr const char* kTrayTip = "Ardyx安全卫士 - 保护中";
// The hidden window's class name and title.
inline constexpr const char* kTrayWindowClass = "NorvekAV_Tray";
// The menu's command identifiers.
inline constexpr unsigned kTrayCmdShow = 1000;
inline constexpr unsigned kTrayCmdExit = 1001;

// The directory of the icon images the program ships: <exe dir>/icons in the build tree, else
// <exe dir>/../share/ardyx/icons when installed. The first of them when neither exists.
std::string tray_icons_dir();

// Threading: UI thread only. The object must not outlive the interpreter's use (the main window
// owns both and calls cleanup before the window goes); it never moves, since the window
// procedure and the menu call back into it.
class TrayIcon {
 public:
  // Stores the root window and the two callbacks; where HAS_WIN32() holds, creates the hidden
  // window and the icon (_create). `icons_dir` is where the icon images are looked for;
  // `menu_style` is the popup menu's look (by default the main window's palette).
  TrayIcon(tk::Interp& window, std::function<void()> show_cb, std::function<void()> exit_cb,
           std::string icons_dir = tray_icons_dir(), TrayMenuStyle menu_style = {});
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The hidden window's procedure: on the callback message, a left button release calls
  // show_cb and a right button release opens the menu; every message then goes on to the
  // default procedure, whose result it returns.
  std::intptr_t _wnd_proc(const TrayWindow& hwnd, unsigned msg, std::uintptr_t wparam,
                          std::intptr_t lparam);
  // Shows the popup menu at the pointer and carries out the chosen command.
  void _show_menu();
  // The menu's entries, the same wherever it is drawn, and what a chosen identifier does.
  static std::vector<TrayMenuItem> _menu_items();
  void _run_command(unsigned chosen);

  // Shows a balloon beside the icon (Windows: NIF_INFO with the warning icon); false when there
  // is no icon or the backend cannot show one.
  bool show_balloon(const std::string& title, const std::string& text);

  // Withdraws the main window from the screen and the task bar.
  void hide();
  // Shows the main window again: deiconify, raise, then force the keyboard focus to it.
  void show();
  // Removes the icon from the notification area; ignores every failure.
  void cleanup();

  // Changes the icon's tip (and the tip the icon gets, when it is not there yet).
  void set_tip(std::string tip);
  const std::string& tip() const { return tip_; }

  // True once the icon was added (the state "icon shown"), until cleanup.
  bool has_icon() const { return icon_added_; }

  tk::Interp& window;  // its root window "." is the main window; not owned
  std::function<void()> show_cb;
  std::function<void()> exit_cb;
  std::optional<TrayWindow> hwnd;
  std::optional<NotifyIconData> nid;

 private:
  // Registers the class, creates the hidden window, builds the notification data and adds the
  // icon; a failure writes "[Tray] 创建失败: {e}" and leaves in place what was made before it.
  void _create();

  TrayBackend backend_;
  bool icon_added_ = false;
  std::string tip_ = kTrayTip;
};

}  // namespace ardyx
