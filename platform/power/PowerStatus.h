// The machine's energy readings from sysfs: battery, low-power profile, thermal pressure.
//
// Paths are read below a root ("/" normally; a fixture tree in tests). Every reading that cannot
// be made reads as false.
#pragma once

#include <filesystem>

namespace noctivar::platform {

class PowerStatus {
public:
  explicit PowerStatus(std::filesystem::path root = "/") : root_(std::move(root)) {}

  // Drawing from a battery: no mains or USB supply in sys/class/power_supply is online, and a
  // battery there reports "Discharging".
  bool onBattery() const;
  // sys/firmware/acpi/platform_profile is "low-power".
  bool lowPowerMode() const;
  // Some zone in sys/class/thermal has reached one of its passive, hot or critical trip points
  // (the kernel throttles from a passive trip point on).
  bool thermalSerious() const;

private:
  std::filesystem::path root_;
};

} // namespace noctivar::platform
