// The tests' side of the session bus: a blocking sd-bus connection of the test process's own,
// to the bus that dbus-run-session gave it ($DBUS_SESSION_BUS_ADDRESS).
#pragma once

#include <systemd/sd-bus.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ardyx::testing {

class BusClient {
 public:
  BusClient() {
    if (sd_bus_open_user(&bus_) < 0) bus_ = nullptr;
  }
  ~BusClient() { sd_bus_flush_close_unref(bus_); }
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  bool ok() const { return bus_ != nullptr; }
  sd_bus* get() const { return bus_; }

  bool has_owner(const std::string& name) {
    int owned = 0;
    sd_bus_message* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "NameHasOwner", "s", name.c_str());
    if (reply != nullptr) sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    return owned != 0;
  }

  // The names on the bus that start with `prefix`.
  std::vector<std::string> names(const std::string& prefix) {
    std::vector<std::string> out;
    char** list = nullptr;
    if (sd_bus_list_names(bus_, &list, nullptr) < 0) return out;
    for (char** p = list; p && *p; ++p) {
      if (std::string(*p).rfind(prefix, 0) == 0) out.emplace_back(*p);
      free(*p);
    }
    free(list);
    return out;
  }

  // A method call's reply (the caller unrefs it), or nullptr with the error in last_error.
  template <typename... A>
  sd_bus_message* call(const std::string& dest, const char* path, const char* iface,
                       const char* method, const char* types, A... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call_method(bus_, dest.c_str(), path, iface, method, &error, &reply, types, args...);
    last_error = r < 0 ? std::string(error.name ? error.name : "") + " " +
                             (error.message ? error.message : "")
                       : "";
    sd_bus_error_free(&error);
    return r < 0 ? nullptr : reply;
  }

  // A property's reply, entered into its variant of type `type`; nullptr when it failed.
  sd_bus_message* property(const std::string& dest, const char* path, const char* iface,
                           const char* name, const char* type) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_get_property(bus_, dest.c_str(), path, iface, name, &error, &reply, type);
    sd_bus_error_free(&error);
    return r < 0 ? nullptr : reply;
  }

  std::string last_error;

 private:
  sd_bus* bus_ = nullptr;
};

// A command's standard output (the tests' own tools: dunstctl).
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace ardyx::testing
