// A connection to the user's session bus (sd-bus, Linux only), served from Tk's event loop: a
// file handler on the connection's descriptor (watching for writability too while output is
// queued) and a timer for the connection's next deadline, both set again after every dispatch
// and after every call made outside one. Without that re-arming, a reply that sd-bus has
// already read into its buffer waits for the next unrelated event.
//
// Typical use, on the UI thread:
//
//   std::string error;
//   std::unique_ptr<SessionBus> bus = SessionBus::open(tk, &error);
//   if (!bus) ...;  // no session bus here
//   sd_bus_call_method_async(bus->get(), ...);
//   bus->rearm();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct sd_bus;

namespace ardyx {

namespace tk {
class Interp;
class FdWatch;
}  // namespace tk

// Threading: UI thread only, one connection per owner (sd-bus allows one thread at a time per
// connection). Callbacks run from the event loop, outside any Tcl command; a callback that needs
// a nested event loop (a dialog) must post its work with after(0) instead.
class SessionBus {
 public:
  // A new connection to the session bus ($DBUS_SESSION_BUS_ADDRESS, else the user's runtime
  // directory). No value when there is none; `error` then receives the reason.
  static std::unique_ptr<SessionBus> open(tk::Interp& tk, std::string* error);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  sd_bus* get() const { return bus_; }
  tk::Interp& interp() const { return tk_; }
  // Sets the file handler's mask and the timer from the connection's state; call after every
  // call on get() made outside a callback of this connection.
  void rearm();
  // Whether `name` has an owner on the bus now (a short synchronous call, for start-up).
  bool name_has_owner(const char* name);

 private:
  SessionBus(tk::Interp& tk, sd_bus* bus);
  // Processes everything the connection has, then re-arms.
  void dispatch();

  tk::Interp& tk_;
  sd_bus* bus_ = nullptr;
  std::unique_ptr<tk::FdWatch> watch_;
  std::optional<std::uint64_t> timer_;
  bool dispatching_ = false;
  // Timers and handlers hold this weakly, so one that fires after the connection is gone does
  // nothing.
  std::shared_ptr<SessionBus*> self_;
};

// The text of a negative sd-bus return value.
std::string bus_error_text(int negative_errno);

}  // namespace ardyx
