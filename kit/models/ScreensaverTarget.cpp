#include "kit/models/ScreensaverTarget.h"

namespace noctivar::kit {

std::string ScreensaverTarget::description() const {
  switch (kind) {
  case Kind::display: return "display(" + std::to_string(displayNumber) + ")";
  case Kind::space: return "space(\"" + spaceUUID + "\")";
  case Kind::displaySpace:
    return "displaySpace(display: " + std::to_string(displayNumber) + ", space: " + std::to_string(spaceNumber) + ")";
  case Kind::everywhere: return "everywhere";
  }
  return "everywhere";
}

} // namespace noctivar::kit
