// Notifications on Windows: the balloon of the program's tray icon (Shell_NotifyIcon with
// NIF_INFO). Without an icon there is nowhere to show one and the message is dropped.
#include <memory>
#include <string>
#include <string_view>

#include "app/notifier.h"
#include "app/tray_icon.h"

namespace ardyx {
namespace {

class BalloonNotifier : public Notifier {
 public:
  explicit BalloonNotifier(TrayIcon* tray) : tray_(tray) {}

  void notify(std::string_view summary, std::string_view body) override {
    if (tray_ != nullptr) tray_->show_balloon(std::string(summary), std::string(body));
  }

 private:
  TrayIcon* tray_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(tk::Interp& /*tk*/, TrayIcon* tray) {
  return std::make_unique<BalloonNotifier>(tray);
}

}  // namespace ardyx
