// The tray icon's decisions, the same on every system; tray_backend_*.cpp carries them out.
#include "app/tray_icon.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/capabilities.h"
#include "platform/diag.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tk/interp.h"

namespace ardyx {

// Works each axis out alone and returns the menu's top left corner. With the pointer at (1900,
// 500), a 150 x 80 menu and a 1920 x 1080 screen, x would end at 2051, so it flips to 1900 - 150 =
// 1750, while y stays after the pointer at 501.
std::pair<int, int> popup_menu_origin(int pointer_x, int pointer_y, int menu_w, int menu_h,
                                      int screen_w, int screen_h) {
  // Each axis alone: after the pointer where the menu fits there, else before it, else kept on
  // the screen. Either axis that clears the pointer keeps the menu off it.
  auto place = [](int pointer, int size, int screen) {
    // Starting one past the pointer leaves the pointer's own pixel outside the menu. Ending
    // exactly at the screen's edge still counts as fitting.
    if (pointer + 1 + size <= screen) return pointer + 1;
    if (pointer - size >= 0) return pointer - size;
    // Neither side has room: centre on the pointer, then clamp. Pointer 50, size 90, screen 120
    // gives min(5, 30) = 5. For a menu larger than the screen, screen - size is negative and the
    // outer max pins it to 0, so its start stays visible.
    return std::max(0, std::min(pointer - size / 2, screen - size));
  };
  const int x = place(pointer_x, menu_w, screen_w);
  const int y = place(pointer_y, menu_h, screen_h);
  return {x, y};
}

std::string tray_icons_dir() {
  // Without a known executable directory the search becomes relative to the working directory.
  const std::string exe_dir = platform::executable_dir().value_or(".");
  const std::string beside = platform::join(exe_dir, "icons");
  const std::string installed = platform::join(exe_dir, "../share/ardyx/icons");
  const auto is_directory = [](const std::string& path) {
    auto st = platform::file_status(path, /*follow_links=*/true);
    return st && st->type == platform::EntryType::kDirectory;
  };
  if (is_directory(beside)) return beside;
  if (is_directory(installed)) return installed;
  return beside;
}

TrayIcon::TrayIcon(tk::Interp& window, std::function<void()> show_cb, std::function<void()> exit_cb,
                   std::string icons_dir, TrayMenuStyle menu_style)
    : window(window),
      show_cb(std::move(show_cb)),
      exit_cb(std::move(exit_cb)),
      backend_(window, std::move(icons_dir), std::move(menu_style)) {
  // Runs last, when every member is initialised, because _create reads tip_ and hands out
  // callbacks on this. Where it does not run, nid stays empty, and that is what the other methods
  // test.
  if (HAS_WIN32()) _create();
}

void TrayIcon::_create() {
  try {
    backend_.register_class(kTrayWindowClass, [this](const TrayWindow& h, unsigned msg,
                                                     std::uintptr_t wparam, std::intptr_t lparam) {
      return _wnd_proc(h, msg, wparam, lparam);
    });
    hwnd = backend_.create_window(kTrayWindowClass, kTrayWindowClass);

    // Each attempt keeps its own error text, so that when both icons fail the log gets the second
    // reason, or the first if the second is empty.
    std::string shield_error;
    std::optional<TrayIconImage> icon = backend_.load_icon(TrayStockIcon::kShield, &shield_error);
    if (!icon) {
      std::string app_error;
      icon = backend_.load_icon(TrayStockIcon::kApplication, &app_error);
      if (!icon) throw std::runtime_error(app_error.empty() ? shield_error : app_error);
    }

    NotifyIconData data;
    data.window = *hwnd;
    data.id = 0;
    data.flags = kNifIcon | kNifMessage | kNifTip;
    data.callback_message = kTrayCallbackMessage;
    data.icon = *icon;
    data.tip = tip_;
    nid = std::move(data);

    // Where the desktop draws the menu itself, it has the entries beforehand.
    backend_.set_menu(_menu_items(), [this](unsigned chosen) { _run_command(chosen); });
    backend_.add_icon(*nid);
    // Set only after add_icon returned. If that call throws, nid is already filled but this stays
    // false: balloons are refused and set_tip only stores, while cleanup still asks for the icon's
    // removal.
    icon_added_ = true;
  } catch (const std::exception& e) {
    diag::line(std::string("[Tray] 创建失败: ") + e.what());
  }
}

std::intptr_t TrayIcon::_wnd_proc(const TrayWindow& h, unsigned msg, std::uintptr_t wparam,
                                  std::intptr_t lparam) {
  if (msg == kTrayCallbackMessage) {
    if (lparam == kWmLButtonUp) {
      if (show_cb) show_cb();
    } else if (lparam == kWmRButtonUp) {
      _show_menu();
    }
  }
  return backend_.def_window_proc(h, msg, wparam, lparam);
}

std::vector<TrayMenuItem> TrayIcon::_menu_items() {
  return {
      {kMfString, kTrayCmdShow, "显示主界面"},
      {kMfSeparator, 0, ""},
      {kMfString, kTrayCmdExit, "退出程序"},
  };
}

void TrayIcon::_run_command(unsigned chosen) {
  if (chosen == kTrayCmdShow) {
    if (show_cb) show_cb();
  } else if (chosen == kTrayCmdExit) {
    // Any other identifier, such as the separator's 0, does nothing.
    if (exit_cb) exit_cb();
  }
}

void TrayIcon::_show_menu() {
  const TrayWindow owner = hwnd.value_or(TrayWindow{});
  const auto [x, y] = backend_.cursor_pos();
  // Must come before the menu opens: on Windows a popup menu whose owner is not the foreground
  // window stays open when the user clicks elsewhere.
  backend_.set_foreground(owner);
  backend_.track_popup_menu(_menu_items(), x, y, owner,
                            [this](unsigned chosen) { _run_command(chosen); });
}

bool TrayIcon::show_balloon(const std::string& title, const std::string& text) {
  if (!icon_added_ || !nid) return false;
  // Works on a copy, so the balloon's texts and flags do not stay in nid, which set_tip and
  // cleanup pass to the backend again.
  NotifyIconData data = *nid;
  data.flags = kNifInfo;
  data.info_title = title;
  data.info = text;
  data.info_flags = kNiifWarning;
  return backend_.modify_icon(data);
}

void TrayIcon::hide() { window.try_call({"wm", "withdraw", "."}); }

void TrayIcon::show() {
  window.try_call({"wm", "deiconify", "."});
  window.try_call({"raise", "."});
  window.try_call({"focus", "-force", "."});
}

void TrayIcon::set_tip(std::string tip) {
  tip_ = std::move(tip);
  if (!nid) return;
  nid->tip = tip_;
  if (icon_added_) backend_.modify_tip(*nid);
}

void TrayIcon::cleanup() {
  if (!HAS_WIN32() || !nid) return;
  backend_.delete_icon(*nid);  // a failure changes nothing: the program is ending
  // nid is kept, so this flag is what stops later balloons and tip changes from reaching the
  // backend.
  icon_added_ = false;
}

}  // namespace ardyx
