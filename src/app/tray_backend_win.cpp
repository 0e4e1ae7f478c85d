// The tray backend on Windows: the Win32 calls themselves. The hidden window belongs to the
// thread that creates it, the UI thread, and Tcl's notifier there dispatches every message of
// the thread's windows, so the icon's callback message reaches the window procedure from Tk's
// event loop. TrackPopupMenu runs its own modal loop and returns the chosen command.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/tray_backend.h"
#include "platform/win32_text.h"

// After <windows.h> (through win32_text.h), which it needs.
#include <shellapi.h>

namespace ardyx {
namespace {

using platform::win32::error_text;
using platform::win32::widen;

// The failure's text: what was called and, where the system gave one, its reason.
[[noreturn]] void fail(const char* call, DWORD code) {
  std::string text = std::string(call) + " 失败";
  if (code != 0) text += ": " + error_text(code);
  throw std::runtime_error(text);
}

HWND as_hwnd(const TrayWindow& w) { return static_cast<HWND>(w); }

// Copies `text` into a fixed field of the structure, cut to fit with its terminator.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::string& text) {
  const std::wstring wide = widen(text);
  const std::size_t n = std::min(wide.size(), N - 1);
  std::memcpy(field, wide.data(), n * sizeof(wchar_t));
  field[n] = L'\0';
}

NOTIFYICONDATAW to_native(const NotifyIconData& nid) {
  NOTIFYICONDATAW out{};
  out.cbSize = sizeof(out);
  out.hWnd = as_hwnd(nid.window);
  out.uID = nid.id;
  out.uFlags = nid.flags;
  out.uCallbackMessage = nid.callback_message;
  out.hIcon = static_cast<HICON>(nid.icon);
  // The tip field holds 127 characters and the terminator; a longer tip is cut, as are the
  // balloon's title (63) and text (255).
  copy_field(out.szTip, nid.tip);
  if (nid.flags & NIF_INFO) {
    copy_field(out.szInfoTitle, nid.info_title);
    copy_field(out.szInfo, nid.info);
    out.dwInfoFlags = nid.info_flags;
  }
  return out;
}

}  // namespace

struct TrayBackend::Impl {
  std::wstring class_name;  // registered by this backend; empty until then
  TrayWndProc proc;
  HWND window = nullptr;

  // The class's window procedure. The window's user data points at its backend from the moment
  // CreateWindowExW returns; the messages of the creation itself, before that, get the default
  // procedure, which is what the program's procedure would pass them to.
  static LRESULT CALLBACK dispatch(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && self->proc) {
      return static_cast<LRESULT>(self->proc(hwnd, msg, wparam, lparam));
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
  }
};

TrayBackend::TrayBackend(tk::Interp&, std::string, TrayMenuStyle)
    : impl_(std::make_unique<Impl>()) {}

// The program ends without destroying its tray; an object that goes earlier (a test's) takes
// its window and class with it, so that no message reaches a procedure that is gone and the
// class can be registered again.
TrayBackend::~TrayBackend() {
  if (impl_->window != nullptr) {
    ::SetWindowLongPtrW(impl_->window, GWLP_USERDATA, 0);
    ::DestroyWindow(impl_->window);
  }
  if (!impl_->class_name.empty()) {
    ::UnregisterClassW(impl_->class_name.c_str(), ::GetModuleHandleW(nullptr));
  }
}

void TrayBackend::register_class(std::string_view class_name, TrayWndProc proc) {
  const std::wstring name = widen(class_name);
  WNDCLASSW wc{};
  wc.lpfnWndProc = &Impl::dispatch;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = name.c_str();
  if (::RegisterClassW(&wc) == 0) fail("RegisterClassW", ::GetLastError());
  impl_->class_name = name;
  impl_->proc = std::move(proc);
}

TrayWindow TrayBackend::create_window(std::string_view class_name, std::string_view title) {
  const std::wstring cls = widen(class_name);
  const std::wstring text = widen(title);
  HWND hwnd = ::CreateWindowExW(0, cls.c_str(), text.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) fail("CreateWindowExW", ::GetLastError());
  if (cls == impl_->class_name) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
    impl_->window = hwnd;
  }
  return hwnd;
}

std::optional<TrayIconImage> TrayBackend::load_icon(TrayStockIcon which, std::string* error) {
  const wchar_t* id = which == TrayStockIcon::kShield ? IDI_SHIELD : IDI_APPLICATION;
  if (HICON icon = ::LoadIconW(nullptr, id)) return static_cast<TrayIconImage>(icon);
  if (error) {
    const DWORD code = ::GetLastError();
    *error = std::string("LoadIconW 失败") + (code != 0 ? ": " + error_text(code) : "");
  }
  return std::nullopt;
}

void TrayBackend::add_icon(const NotifyIconData& nid) {
  NOTIFYICONDATAW data = to_native(nid);
  ::SetLastError(0);
  if (!::Shell_NotifyIconW(NIM_ADD, &data)) fail("Shell_NotifyIconW(NIM_ADD)", ::GetLastError());
}

bool TrayBackend::modify_tip(const NotifyIconData& nid) noexcept {
  try {
    NOTIFYICONDATAW data = to_native(nid);
    data.uFlags = NIF_TIP;
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  } catch (...) {
    return false;
  }
}

bool TrayBackend::delete_icon(const NotifyIconData& nid) noexcept {
  try {
    NOTIFYICONDATAW data = to_native(nid);
    return ::Shell_NotifyIconW(NIM_DELETE, &data) != FALSE;
  } catch (...) {
    return false;  // the tip's conversion could not allocate
  }
}

bool TrayBackend::modify_icon(const NotifyIconData& nid) noexcept {
  try {
    NOTIFYICONDATAW data = to_native(nid);
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  } catch (...) {
    return false;  // a text's conversion could not allocate
  }
}

// Windows draws the menu on demand (TrackPopupMenu).
void TrayBackend::set_menu(std::vector<TrayMenuItem>, std::function<void(unsigned)>) {}

std::intptr_t TrayBackend::def_window_proc(const TrayWindow& hwnd, unsigned msg,
                                           std::uintptr_t wparam, std::intptr_t lparam) {
  return static_cast<std::intptr_t>(::DefWindowProcW(as_hwnd(hwnd), msg, wparam, lparam));
}

std::pair<int, int> TrayBackend::cursor_pos() {
  POINT p{};
  if (!::GetCursorPos(&p)) return {0, 0};
  return {static_cast<int>(p.x), static_cast<int>(p.y)};
}

void TrayBackend::set_foreground(const TrayWindow& hwnd) { ::SetForegroundWindow(as_hwnd(hwnd)); }

void TrayBackend::track_popup_menu(const std::vector<TrayMenuItem>& items, int x, int y,
                                   const TrayWindow& owner, std::function<void(unsigned)> done) {
  unsigned chosen = 0;
  if (HMENU menu = ::CreatePopupMenu()) {
    for (const TrayMenuItem& item : items) {
      const std::wstring text = widen(item.text);
      ::AppendMenuW(menu, item.flags, item.id, item.flags == kMfSeparator ? nullptr : text.c_str());
    }
    // With TPM_RETURNCMD the result is the chosen identifier, 0 when the menu was dismissed.
    chosen = static_cast<unsigned>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD, x, y, 0, as_hwnd(owner), nullptr));
    ::DestroyMenu(menu);
  }
  if (done) done(chosen);
}

// Windows always has a notification area (where no shell hosts one, Shell_NotifyIconW fails
// and the tray icon reports it).
bool tray_available(tk::Interp&) { return true; }

// Without its icon the program ends at the close button (see the declaration).
bool close_may_minimise(tk::Interp&) { return false; }

}  // namespace ardyx
