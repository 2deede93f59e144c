// What a screen-saver write is checked against once the wallpaper agent has restarted.
#pragma once

#include <cstdint>
#include <string>

namespace noctivar::kit {

struct ScreensaverTarget {
  enum class Kind { display, space, displaySpace, everywhere };

  static ScreensaverTarget display(std::int64_t displayNumber) { return {Kind::display, displayNumber, 0, {}}; }
  static ScreensaverTarget space(std::string uuid) { return {Kind::space, 0, 0, std::move(uuid)}; }
  static ScreensaverTarget displaySpace(std::int64_t display, std::int64_t space) {
    return {Kind::displaySpace, display, space, {}};
  }
  static ScreensaverTarget everywhere() { return {Kind::everywhere, 0, 0, {}}; }

  Kind kind = Kind::everywhere;
  std::int64_t displayNumber = 0;
  std::int64_t spaceNumber = 0;
  std::string spaceUUID;

  // The case name with its values: display(2), space("UUID"), displaySpace(display: 1, space: 2), everywhere.
  std::string description() const;

  friend bool operator==(const ScreensaverTarget&, const ScreensaverTarget&) = default;
};

} // namespace noctivar::kit
