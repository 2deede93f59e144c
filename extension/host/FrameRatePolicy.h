// The frame rate of a hosted window from the user's cap, the energy state and its presentation.
#pragma once

#include <cstdint>

namespace noctivar::extension {

class FrameRatePolicy {
public:
  enum class Mode { desktop = 0, idle = 1, locked = 2, preview = 3 };

  struct Inputs {
    int64_t cap = 60; // AppSettings.frameRateCap
    bool onBattery = false;
    bool lowPowerMode = false;
    bool thermalSerious = false;
    Mode mode = Mode::desktop;
    bool suspended = false;
    bool occluded = false;
    bool wallpaperPaused = false;
  };

  // Frames per second, 0 meaning paused: 0 when suspended, or for a desktop window that is
  // occluded or paused; else the cap (at least 1) limited to 120, to 30 on battery, low power or
  // serious thermal pressure, and to 30 for desktop windows and previews.
  static int64_t fps(const Inputs& inputs);
};

} // namespace noctivar::extension
