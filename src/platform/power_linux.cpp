#include <dirent.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/power.h"

namespace ardyx::platform {

namespace {

// The first line of a sysfs attribute, or an empty text where there is none.
std::string attribute(const std::string& supply, const char* name) {
  std::ifstream in(supply + "/" + name);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

PowerSource power_source_in(const std::string& supplies_dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(supplies_dir.c_str()), ::closedir);
  if (!dir) return PowerSource::kUnknown;
  std::vector<std::string> supplies;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") supplies.push_back(supplies_dir + "/" + name);
  }
  bool mains_seen = false;
  bool battery_seen = false;
  bool discharging = false;
  for (const std::string& supply : supplies) {
    const std::string type = attribute(supply, "type");
    if (type == "Mains" || type.starts_with("USB")) {
      mains_seen = true;
      if (attribute(supply, "online") == "1") return PowerSource::kMains;
    } else if (type == "Battery" && attribute(supply, "scope") != "Device") {
      battery_seen = true;
      if (attribute(supply, "status") == "Discharging") discharging = true;
    }
  }
  if (discharging || (mains_seen && battery_seen)) return PowerSource::kBattery;
  return PowerSource::kUnknown;
}

PowerSource power_source() { return power_source_in("/sys/class/power_supply"); }

}  // namespace ardyx::platform
