// The machine's energy state as the frame-rate policy reads it.
#pragma once

#include "platform/power/PowerStatus.h"

namespace noctivar::extension {

struct EnergyState {
  bool onBattery = false;
  bool lowPowerMode = false;
  bool thermalSerious = false; // thermal state serious or critical

  // A fresh reading of the machine (or of a fixture tree through `power`).
  static EnergyState current();
  static EnergyState current(const platform::PowerStatus& power);

  friend bool operator==(const EnergyState&, const EnergyState&) = default;
};

} // namespace noctivar::extension
