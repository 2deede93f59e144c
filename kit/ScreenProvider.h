// The platform's screen list as the kit sees it: screens in the platform's order, the main screen,
// and the display id the platform gives a display UUID (also for a display known but not attached).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/models/Screen.h"

namespace noctivar::kit {

class ScreenProvider {
public:
  virtual ~ScreenProvider() = default;
  virtual std::vector<Screen> screens() = 0;
  virtual std::optional<Screen> mainScreen() = 0;
  // 0 when the platform knows no display for the UUID.
  virtual std::uint32_t displayID(const std::string& displayUUID) = 0;
  // The UUID of a display id, upper-case "8-4-4-4-12"; nothing when it has none.
  virtual std::optional<std::string> displayUUID(std::uint32_t displayID) = 0;
};

} // namespace noctivar::kit
