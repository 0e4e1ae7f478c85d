#include "app/session_bus.h"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <time.h>

#include <cstring>
#include <limits>
#include <utility>

#include "tk/fd_watch.h"
#include "tk/interp.h"

namespace ardyx {
namespace {

// The bus's deadlines are on CLOCK_MONOTONIC, in microseconds.
std::uint64_t monotonic_usec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

std::string bus_error_text(int negative_errno) {
  return std::strerror(negative_errno < 0 ? -negative_errno : negative_errno);
}

std::unique_ptr<SessionBus> SessionBus::open(tk::Interp& tk, std::string* error) {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_user(&bus);
  if (r < 0) {
    if (error != nullptr) *error = bus_error_text(r);
    return nullptr;
  }
  // A peer that never answers costs a few seconds, never the default 25.
  sd_bus_set_method_call_timeout(bus, 5 * 1000 * 1000);
  std::unique_ptr<SessionBus> out(new SessionBus(tk, bus));
  out->rearm();
  return out;
}

SessionBus::SessionBus(tk::Interp& tk, sd_bus* bus)
    : tk_(tk), bus_(bus), self_(std::make_shared<SessionBus*>(this)) {
  const int fd = sd_bus_get_fd(bus_);
  if (fd >= 0) {
    std::weak_ptr<SessionBus*> weak = self_;
    watch_ = std::make_unique<tk::FdWatch>(fd, [weak](bool, bool) {
      if (auto me = weak.lock()) (*me)->dispatch();
    });
  }
}

SessionBus::~SessionBus() {
  self_.reset();
  if (timer_) tk_.cancel_after(*timer_);
  watch_.reset();
  // Sends what is still queued (a last notification), then closes.
  sd_bus_flush_close_unref(bus_);
}

void SessionBus::dispatch() {
  if (dispatching_) return;  // a nested event loop inside a callback; the outer loop goes on
  dispatching_ = true;
  int r = 0;
  for (int i = 0; i < 1000; ++i) {
    r = sd_bus_process(bus_, nullptr);
    if (r <= 0) break;  // nothing more now, or the connection is gone
  }
  dispatching_ = false;
  if (r < 0) {
    // The bus went away: its descriptor would report a hang-up to the loop without end. Calls
    // on the connection fail from now on, which every user takes as "nothing there".
    watch_.reset();
    if (timer_) tk_.cancel_after(*timer_);
    timer_.reset();
    return;
  }
  rearm();
}

void SessionBus::rearm() {
  if (!watch_) return;  // closed
  const int events = sd_bus_get_events(bus_);
  watch_->set_writable(events > 0 && (events & POLLOUT) != 0);
  if (timer_) tk_.cancel_after(*timer_);
  timer_.reset();
  std::uint64_t deadline = 0;
  if (sd_bus_get_timeout(bus_, &deadline) < 0 ||
      deadline == std::numeric_limits<std::uint64_t>::max()) {
    return;
  }
  const std::uint64_t now = monotonic_usec();
  const std::uint64_t wait_ms = deadline <= now ? 0 : (deadline - now + 999) / 1000;
  const int ms = wait_ms > 60000 ? 60000 : static_cast<int>(wait_ms);
  std::weak_ptr<SessionBus*> weak = self_;
  timer_ = tk_.after(ms, [weak] {
    auto me = weak.lock();
    if (!me) return;
    (*me)->timer_.reset();
    (*me)->dispatch();
  });
}

bool SessionBus::name_has_owner(const char* name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int owned = 0;
  int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name);
  if (r >= 0) r = sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  rearm();
  return r >= 0 && owned != 0;
}

}  // namespace ardyx
