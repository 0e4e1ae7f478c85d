// Notifications over the session bus: org.freedesktop.Notifications.Notify, sent without waiting
// for its reply. Any failure (no bus, no service, an error reply) means that this desktop shows
// no notifications; the message is dropped and the developer's output says so once.
#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/notifier.h"
#include "app/session_bus.h"
#include "platform/diag.h"

namespace ardyx {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Ardyx安全卫士";
constexpr unsigned char kUrgencyCritical = 2;  // a threat stays until the user dismisses it

// A body is markup to a server that announces "body-markup": a file named "<b>x</b>.sh" or
// "a&b.exe" must show as itself.
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

class BusNotifier : public Notifier {
 public:
  explicit BusNotifier(tk::Interp& tk) {
    std::string error;
    bus_ = SessionBus::open(tk, &error);
    if (!bus_) {
      diag::line("[Notify] 没有会话总线, 不显示桌面通知: " + error);
      return;
    }
    ask_capabilities();
  }

  void notify(std::string_view summary, std::string_view body) override {
    if (!bus_) return;
    // Until the server has said whether it reads markup, messages wait for its answer.
    if (!capabilities_known_) {
      waiting_.push_back({std::string(summary), std::string(body)});
      if (!asking_) ask_capabilities();
      return;
    }
    send(summary, body);
    bus_->rearm();
  }

 private:
  struct Message {
    std::string summary;
    std::string body;
  };

  void send(std::string_view summary, std::string_view body) {
    const std::string head(summary);
    const std::string shown = markup_ ? escape_markup(body) : std::string(body);
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_->get(), &m, kService, kPath, kInterface, "Notify");
    if (r >= 0)
      r = sd_bus_message_append(m, "susss", kAppName, 0u, "", head.c_str(), shown.c_str());
    if (r >= 0) r = sd_bus_message_append(m, "as", 0);
    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "urgency", "y", kUrgencyCritical);
    if (r >= 0) r = sd_bus_message_append(m, "i", -1);
    if (r >= 0) r = sd_bus_call_async(bus_->get(), nullptr, m, &BusNotifier::on_reply, this, 0);
    sd_bus_message_unref(m);
    if (r < 0) report("[Notify] 通知无法发送: " + bus_error_text(r));
  }

  static int on_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BusNotifier*>(userdata);
    if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
      self->report(std::string("[Notify] 没有可用的通知服务: ") +
                   (e->message ? e->message : e->name));
    }
    return 0;
  }

  // Whether the server reads a body as markup. Without an answer (no server yet) the body is
  // escaped, and the question is asked again with the next message.
  void ask_capabilities() {
    const int r =
        sd_bus_call_method_async(bus_->get(), nullptr, kService, kPath, kInterface,
                                 "GetCapabilities", &BusNotifier::on_capabilities, this, "");
    asking_ = r >= 0;
    bus_->rearm();
    if (!asking_) flush_waiting();
  }

  static int on_capabilities(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BusNotifier*>(userdata);
    self->asking_ = false;
    self->markup_ = true;
    if (!sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
      bool markup = false;
      const char* cap = nullptr;
      while (sd_bus_message_read(reply, "s", &cap) > 0) {
        if (std::string_view(cap) == "body-markup") markup = true;
      }
      self->markup_ = markup;
      self->capabilities_known_ = true;
    }
    self->flush_waiting();
    return 0;
  }

  void flush_waiting() {
    std::vector<Message> waiting;
    waiting.swap(waiting_);
    for (const Message& m : waiting) send(m.summary, m.body);
  }

  void report(const std::string& line) {
    if (reported_) return;
    reported_ = true;
    diag::line(line);
  }

  bool markup_ = true;
  bool capabilities_known_ = false;
  bool asking_ = false;
  bool reported_ = false;
  std::vector<Message> waiting_;
  // Declared last: destroyed first, so that no reply reaches a half-destroyed notifier.
  std::unique_ptr<SessionBus> bus_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(tk::Interp& tk, TrayIcon* /*tray*/) {
  return std::make_unique<BusNotifier>(tk);
}

}  // namespace ardyx
