/*
 * Chooses the process-wide Screens once, on the first call: X11 when DISPLAY is non-empty and
 * connecting succeeds, otherwise NoScreens.
 */
#include "platform/screens/Screens.h"

#include "platform/screens/X11Screens.h"

#include <cstdlib>
#include <memory>

namespace noctivar::platform {

Screens& Screens::system() {
  static std::unique_ptr<Screens> screens = []() -> std::unique_ptr<Screens> {
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
      if (auto x11 = X11Screens::connect()) return x11;
    return std::make_unique<NoScreens>();
  }();
  return *screens;
}

} // namespace noctivar::platform
