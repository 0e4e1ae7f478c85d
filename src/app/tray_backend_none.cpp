// The tray backend of a system for which the notification-area icon is not built yet (Windows,
// until its Shell_NotifyIcon backend exists): no notification area is ever reported, so
// HAS_WIN32 stays false, the main window is built without a tray icon and its close button ends
// the program. Nothing calls the backend then; should anything try, each call that can fail
// says so, and the others do nothing.
#include <stdexcept>

#include "app/tray_backend.h"

namespace ardyx {
namespace {

[[noreturn]] void unavailable() { throw std::runtime_error("此系统上尚无通知区域图标"); }

}  // namespace

struct TrayBackend::Impl {};

TrayBackend::TrayBackend(tk::Interp&, std::string, TrayMenuStyle) {}
TrayBackend::~TrayBackend() = default;

void TrayBackend::register_class(std::string_view, TrayWndProc) { unavailable(); }
TrayWindow TrayBackend::create_window(std::string_view, std::string_view) { unavailable(); }

std::optional<TrayIconImage> TrayBackend::load_icon(TrayStockIcon, std::string* error) {
  if (error) *error = "此系统上尚无通知区域图标";
  return std::nullopt;
}

void TrayBackend::add_icon(const NotifyIconData&) { unavailable(); }
bool TrayBackend::delete_icon(const NotifyIconData&) noexcept { return false; }

std::intptr_t TrayBackend::def_window_proc(const TrayWindow&, unsigned, std::uintptr_t,
                                           std::intptr_t) {
  return 0;
}

std::pair<int, int> TrayBackend::cursor_pos() { return {0, 0}; }
void TrayBackend::set_foreground(const TrayWindow&) {}

void TrayBackend::track_popup_menu(const std::vector<TrayMenuItem>&, int, int, const TrayWindow&,
                                   std::function<void(unsigned)> done) {
  if (done) done(0);
}

bool tray_available(tk::Interp&) { return false; }

}  // namespace ardyx
