/*
 * Copies the three flags of a platform PowerStatus into a plain EnergyState; the no-argument form
 * reads a freshly constructed PowerStatus.
 */
#include "extension/host/EnergyState.h"

namespace noctivar::extension {

EnergyState EnergyState::current() { return current(platform::PowerStatus()); }

EnergyState EnergyState::current(const platform::PowerStatus& power) {
  EnergyState state;
  state.lowPowerMode = power.lowPowerMode();
  state.thermalSerious = power.thermalSerious();
  state.onBattery = power.onBattery();
  return state;
}

} // namespace noctivar::extension
