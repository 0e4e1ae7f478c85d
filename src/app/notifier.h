// Desktop notifications: a message a person sees outside the window. On Linux a notification
// over the session bus (org.freedesktop.Notifications); on Windows the tray icon's balloon.
// Where neither can be shown the message is dropped: the activity log keeps every alert.
//
// Threading: notify() is called on the UI thread and never blocks on the peer.
#pragma once

#include <string_view>

namespace ardyx {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one message (summary: the headline; body: what was found and where).
  virtual void notify(std::string_view summary, std::string_view body) = 0;
};

}  // namespace ardyx
