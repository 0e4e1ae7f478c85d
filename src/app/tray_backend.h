// The system side of the notification-area icon, in the shape of the Windows API it stands for:
// a window class with a window procedure, a hidden window that receives the icon's callback
// message, a stock icon, Shell_NotifyIcon's add and delete, and a popup menu that reports the
// chosen command identifier. TrayIcon (tray_icon.h) drives it and holds all the decisions (which
// messages do what, which menu items exist); a backend only carries them out.
//
// One declaration, one implementation per system: tray_backend_x11.cpp plays every step with
// the Tk extension tktray (the icon widget is the hidden window; left and right button releases
// on it arrive as WM_LBUTTONUP and WM_RBUTTONUP in the callback message's lParam; the popup menu
// is a Tk menu posted at the pointer) or, where the desktop has a StatusNotifierWatcher, with a
// StatusNotifierItem on the session bus (tray_sni.h: its Activate arrives as WM_LBUTTONUP, its
// ContextMenu as WM_RBUTTONUP, and the host draws the menu given to set_menu and reports the
// entry chosen); tray_backend_win.cpp makes the calls themselves:
// RegisterClass, CreateWindow, LoadIcon, Shell_NotifyIcon and TrackPopupMenu (TPM_RETURNCMD).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardyx {

namespace tk {
class Interp;
}

// Values of the Windows API, spelled out here so that this header needs no <windows.h> (whose
// macros of the same names would collide with any C++ name spelled like them).
inline constexpr unsigned kWmUser = 0x0400;       // WM_USER
inline constexpr unsigned kWmLButtonUp = 0x0202;  // WM_LBUTTONUP
inline constexpr unsigned kWmRButtonUp = 0x0205;  // WM_RBUTTONUP
inline constexpr unsigned kNifMessage = 0x1;      // NIF_MESSAGE
inline constexpr unsigned kNifIcon = 0x2;         // NIF_ICON
inline constexpr unsigned kNifTip = 0x4;          // NIF_TIP
inline constexpr unsigned kNifInfo = 0x10;        // NIF_INFO
inline constexpr unsigned kNiifWarning = 0x2;     // NIIF_WARNING
inline constexpr unsigned kMfString = 0x0;        // MF_STRING
inline constexpr unsigned kMfSeparator = 0x800;   // MF_SEPARATOR

// The message the icon's mouse events arrive in; its lParam holds the mouse message.
inline constexpr unsigned kTrayCallbackMessage = kWmUser + 20;  // 0x0414

#if defined(_WIN32)
using TrayWindow = void*;     // HWND
using TrayIconImage = void*;  // HICON
#else
using TrayWindow = std::string;     // the tktray icon widget's path name
using TrayIconImage = std::string;  // the name of a Tk photo image
#endif

// The window procedure: (hwnd, msg, wparam, lparam) -> result.
using TrayWndProc =
    std::function<std::intptr_t(const TrayWindow&, unsigned, std::uintptr_t, std::intptr_t)>;

// The notification data handed to Shell_NotifyIcon (NOTIFYICONDATA, the fields this program sets).
struct NotifyIconData {
  TrayWindow window{};
  unsigned id = 0;
  unsigned flags = 0;
  unsigned callback_message = 0;
  TrayIconImage icon{};
  std::string tip;
  // The balloon (with kNifInfo): its title, its text and its icon (kNiifWarning).
  std::string info_title;
  std::string info;
  unsigned info_flags = 0;
};

// One AppendMenu call: flags (kMfString or kMfSeparator), command identifier, text.
struct TrayMenuItem {
  unsigned flags = kMfString;
  unsigned id = 0;
  std::string text;
};

// The popup menu's look where the backend draws the menu itself (X11; a Win32 menu is drawn by
// the system). The defaults are the main window's palette: the card colour under the palette's
// text, the accent colour under the entry the pointer is on.
struct TrayMenuStyle {
  std::string background = "#1f2937";           // card
  std::string foreground = "#f9fafb";           // text
  std::string active_background = "#10b981";    // accent
  std::string active_foreground = "#f9fafb";    // text
  std::string disabled_foreground = "#9ca3af";  // text_dim
  std::string font_family = "Microsoft YaHei UI";
  int font_size = 11;
};

// The top left corner of a popup menu of `menu_w` x `menu_h` pixels opened for a pointer at
// (`pointer_x`, `pointer_y`) on a screen of `screen_w` x `screen_h`. The menu lies entirely on
// the screen and never covers the pointer, so that the click that opened it cannot choose an
// entry: below and to the right of the pointer where there is room, otherwise above it and/or
// to its left, one pixel away. Only a screen too small for that on both axes gets a menu that
// is simply kept on the screen.
std::pair<int, int> popup_menu_origin(int pointer_x, int pointer_y, int menu_w, int menu_h,
                                      int screen_w, int screen_h);

// The stock icons LoadIcon is asked for.
enum class TrayStockIcon { kShield, kApplication };

// Threading: UI thread only, like the Tk interpreter it works through.
class TrayBackend {
 public:
  // `icons_dir` holds the icon images the program ships (X11; Windows uses stock icons);
  // `menu_style` is how the popup menu looks where the backend draws it.
  TrayBackend(tk::Interp& tk, std::string icons_dir, TrayMenuStyle menu_style = {});
  ~TrayBackend();
  TrayBackend(const TrayBackend&) = delete;
  TrayBackend& operator=(const TrayBackend&) = delete;

  // RegisterClass: makes `proc` the window procedure of windows of class `class_name`. Throws
  // (a std::exception with the failure's text) when the facility is missing.
  void register_class(std::string_view class_name, TrayWndProc proc);
  // CreateWindow: a never-shown window of the registered class. Throws on failure.
  TrayWindow create_window(std::string_view class_name, std::string_view title);
  // LoadIcon with no instance handle: no value when the icon cannot be loaded; `error` then
  // receives the failure's text.
  std::optional<TrayIconImage> load_icon(TrayStockIcon which, std::string* error);
  // Shell_NotifyIcon(NIM_ADD). Throws on failure.
  void add_icon(const NotifyIconData& nid);
  // Shell_NotifyIcon(NIM_MODIFY) of the tip alone; false when it failed.
  bool modify_tip(const NotifyIconData& nid) noexcept;
  // Shell_NotifyIcon(NIM_DELETE); false when it failed.
  bool delete_icon(const NotifyIconData& nid) noexcept;
  // Shell_NotifyIcon(NIM_MODIFY): the fields that `nid.flags` names (kNifTip, kNifInfo: the
  // balloon); false when it failed or this backend cannot show them.
  bool modify_icon(const NotifyIconData& nid) noexcept;
  // The menu where the desktop draws it itself (a StatusNotifierItem's host, Linux): its entries
  // and what to call with the identifier of the one chosen. Called before add_icon; a backend
  // that draws the menu on demand (track_popup_menu) keeps nothing.
  void set_menu(std::vector<TrayMenuItem> items, std::function<void(unsigned)> chosen);
  // DefWindowProc.
  std::intptr_t def_window_proc(const TrayWindow& hwnd, unsigned msg, std::uintptr_t wparam,
                                std::intptr_t lparam);

  // GetCursorPos: the pointer's position on the screen.
  std::pair<int, int> cursor_pos();
  // SetForegroundWindow, so that the menu closes when the user clicks elsewhere.
  void set_foreground(const TrayWindow& hwnd);
  // TrackPopupMenu(TPM_RETURNCMD): shows `items` at the pointer position (x, y) (on X11 beside
  // it, placed by popup_menu_origin; Windows places its own menus), with the keyboard focus (Esc
  // closes it), and calls `done` once with the chosen identifier, or 0 when the menu was dismissed.
  // On Windows that happens before this returns; on X11 the menu runs inside the event loop and
  // `done` is called from it when the menu closes.
  void track_popup_menu(const std::vector<TrayMenuItem>& items, int x, int y,
                        const TrayWindow& owner, std::function<void(unsigned)> done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether this desktop offers a notification area now. On Linux: an
// org.kde.StatusNotifierWatcher is registered on the session bus (the icon is then a
// StatusNotifierItem), or else tktray loads into `tk` and a tray manager owns the selection
// _NET_SYSTEM_TRAY_S<screen> of Tk's screen (the icon is then tktray's XEmbed icon); the kind
// found is what a TrayBackend made later uses. On Windows always. Never throws.
bool tray_available(tk::Interp& tk);

// Whether the close button, with no tray icon to hide the window in, may offer to minimise the
// window instead of ending the program. X11: where a window manager runs that can give a
// minimised window back (one owns the selection WM_S<screen>, as every desktop's does).
// Windows: no; there the notification area always exists, and a program whose icon could not
// be made ends at the close button as it always has. Never throws.
bool close_may_minimise(tk::Interp& tk);

}  // namespace ardyx
