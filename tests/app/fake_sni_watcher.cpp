// A StatusNotifierWatcher for the tray tests: owns org.kde.StatusNotifierWatcher on the session
// bus and writes one line "registered SERVICE" to standard output for every item registered.
//   fake_sni_watcher [--export-after MS]
// With --export-after it owns the name MS milliseconds before it exports its object, as
// Debian's watcher does at its start, so that early registrations fail with UnknownObject.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int register_item(sd_bus_message* m, void*, sd_bus_error*) {
  const char* service = nullptr;
  const int r = sd_bus_message_read(m, "s", &service);
  if (r < 0) return r;
  std::printf("registered %s\n", service);
  std::fflush(stdout);
  return sd_bus_reply_method_return(m, "");
}

int register_host(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

int get_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                 void*, sd_bus_error*) {
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0)
    return sd_bus_message_append(reply, "b", 1);
  if (std::strcmp(property, "ProtocolVersion") == 0) return sd_bus_message_append(reply, "i", 0);
  return sd_bus_message_append(reply, "as", 0);
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", register_item, 0),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", register_host, 0),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", get_property, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", get_property, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", get_property, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_VTABLE_END};

std::uint64_t now_usec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + ts.tv_nsec / 1000u;
}

}  // namespace

int main(int argc, char** argv) {
  long export_after_ms = 0;
  if (argc == 3 && std::strcmp(argv[1], "--export-after") == 0)
    export_after_ms = std::strtol(argv[2], nullptr, 10);
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 1;
  if (sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0) < 0) return 1;
  std::printf("owned\n");
  std::fflush(stdout);
  const std::uint64_t export_at = now_usec() + export_after_ms * 1000;
  bool exported = false;
  for (;;) {
    if (!exported && now_usec() >= export_at) {
      if (sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher",
                                   "org.kde.StatusNotifierWatcher", kVtable, nullptr) < 0)
        return 1;
      exported = true;
    }
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r > 0) continue;
    const std::uint64_t wait_usec =
        exported ? UINT64_MAX : export_at - std::min(export_at, now_usec());
    if (sd_bus_wait(bus, wait_usec) < 0) return 1;
  }
}
