// Screens of an X11 server: RandR monitors as displays, EWMH client windows as the window list.
//
// A display id is the RandR output that drives the monitor; its UUID is derived from the output's
// EDID (a display without EDID has none). Window layers: 0 for normal and dialog windows, 3 for
// windows kept above, 20 for docks and panels, 101 for menus, tooltips and other transients;
// desktop windows and hidden or unmapped windows are left out. Opacity comes from
// _NET_WM_WINDOW_OPACITY. Coordinates are pixels, taken as points.
#pragma once

#include "platform/screens/Screens.h"

#include <map>
#include <memory>
#include <mutex>

struct xcb_connection_t;

namespace noctivar::platform {

class X11Screens final : public Screens {
public:
  // Null when no server answers at DISPLAY.
  static std::unique_ptr<X11Screens> connect();
  ~X11Screens() override;

  std::optional<Rect> displayBounds(uint32_t displayID) override;
  std::optional<std::vector<WindowEntry>> onScreenWindows() override;
  std::optional<std::string> displayUUID(uint32_t displayID) override;

  // The ids of the active monitors, in the server's order.
  std::vector<uint32_t> displayIDs();

private:
  X11Screens() = default;
  uint32_t atom(const char* name);
  struct Monitor {
    uint32_t id;
    Rect bounds;
  };
  std::vector<Monitor> monitors();

  std::mutex lock_;
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  bool randrMonitors_ = false;
  Rect rootBounds_;
  std::map<std::string, uint32_t> atoms_;
  std::map<uint32_t, std::optional<std::string>> uuids_;
};

} // namespace noctivar::platform
