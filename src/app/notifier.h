// Desktop notifications: a message a person sees outside the window. On Linux a notification
// over the session bus (org.freedesktop.Notifications); on Windows the tray icon's balloon.
// Where neither can be shown the message is dropped: the activity log keeps every alert.
//
// Threading: notify() is called on the UI thread and never blocks on the peer.
#pragma once

#include <memory>
#include <string_view>

namespace ardyx {

namespace tk {
class Interp;
}
class TrayIcon;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one message (summary: the headline; body: what was found and where).
  virtual void notify(std::string_view summary, std::string_view body) = 0;
};

// The desktop's notifier. Linux: a connection of its own to the session bus, served from `tk`'s
// event loop (no bus or no notification service: every message is dropped); `tray` is not used.
// Windows: the balloon of `tray`'s icon, while it has one. Never throws; UI thread only; the
// notifier must not outlive `tk` or `tray`.
std::unique_ptr<Notifier> make_desktop_notifier(tk::Interp& tk, TrayIcon* tray);

}  // namespace ardyx
