// Displays and on-screen windows: display bounds, the window list and display UUIDs.
//
// Screens::system() reads X11 (xcb, RandR) when DISPLAY is set and the server answers, and
// otherwise knows no display and no window. FakeScreens stands in for tests.
#pragma once

#include "platform/values/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace noctivar::platform {

// One entry of the window list. An entry may lack any field (or hold one that is not usable),
// the way a window server's dictionaries can.
struct WindowEntry {
  std::optional<int64_t> layer;      // 0 for normal application windows
  std::optional<double> alpha;       // 0...1; absent when the window sets none
  std::optional<Rect> bounds;  // absent when the window has no valid rectangle
};

class Screens {
public:
  virtual ~Screens() = default;
  // The display's bounds; none for an unknown display.
  virtual std::optional<Rect> displayBounds(uint32_t displayID) = 0;
  // The on-screen windows, front to back, without desktop elements; none when no list can be had.
  virtual std::optional<std::vector<WindowEntry>> onScreenWindows() = 0;
  // The display's UUID as upper-case "8-4-4-4-12" text; none when the display has none.
  virtual std::optional<std::string> displayUUID(uint32_t displayID) = 0;

  // X11 when DISPLAY is set and reachable, else a stand-in without displays. Made once.
  static Screens& system();
};

// Knows no display and no window.
class NoScreens final : public Screens {
public:
  std::optional<Rect> displayBounds(uint32_t) override { return std::nullopt; }
  std::optional<std::vector<WindowEntry>> onScreenWindows() override { return std::nullopt; }
  std::optional<std::string> displayUUID(uint32_t) override { return std::nullopt; }
};

} // namespace noctivar::platform
