// The power source as the sysfs power_supply folder tells it, over folders of that layout that
// the test writes (this machine's own folder has whatever supplies it has).
#include "platform/power.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ardyx::platform {
namespace {

using testing::TempDir;

// One supply: its folder name and attributes.
struct Supply {
  std::string name;
  std::map<std::string, std::string> attributes;
};

TEST(PowerSource, ReadsMainsAndSystemBatteriesFromTheSupplyFolders) {
  const Supply ac_on{"AC", {{"type", "Mains"}, {"online", "1"}}};
  const Supply ac_off{"AC", {{"type", "Mains"}, {"online", "0"}}};
  const Supply usb_c_on{"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "1"}}};
  const Supply charging{"BAT0", {{"type", "Battery"}, {"status", "Charging"}}};
  const Supply full{"BAT0", {{"type", "Battery"}, {"status", "Full"}}};
  const Supply discharging{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}};
  // A wireless mouse's battery says nothing about the machine's power.
  const Supply mouse{"hidpp_battery_0",
                     {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}}};
  const struct {
    const char* what;
    std::vector<Supply> supplies;
    PowerSource expected;
  } cases[] = {
      {"laptop on its charger", {ac_on, charging}, PowerSource::kMains},
      {"laptop on its charger, battery full", {full, ac_on}, PowerSource::kMains},
      {"charged over USB-C", {ac_off, usb_c_on, discharging}, PowerSource::kMains},
      {"laptop unplugged", {ac_off, discharging}, PowerSource::kBattery},
      {"unplugged, battery reports full", {ac_off, full}, PowerSource::kBattery},
      {"battery only, discharging", {discharging}, PowerSource::kBattery},
      {"desktop without supplies", {}, PowerSource::kUnknown},
      {"desktop with a wireless mouse", {mouse}, PowerSource::kUnknown},
      {"desktop on mains, wireless mouse", {ac_on, mouse}, PowerSource::kMains},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string root = dir / "power_supply";
    std::filesystem::create_directories(root);
    for (const Supply& supply : c.supplies) {
      for (const auto& [name, value] : supply.attributes) {
        dir.write("power_supply/" + supply.name + "/" + name, value + "\n");
      }
    }
    EXPECT_EQ(power_source_in(root), c.expected) << c.what;
  }
  TempDir dir;
  EXPECT_EQ(power_source_in(dir / "missing"), PowerSource::kUnknown);
}

}  // namespace
}  // namespace ardyx::platform
