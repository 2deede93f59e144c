#include "kit/models/ScreensaverTarget.h"

#include "platform/log/Quote.h"

namespace noctivar::kit {

std::string ScreensaverTarget::description() const {
  switch (kind) {
  case Kind::display: return "display(" + std::to_string(displayNumber) + ")";
  // A Space's id may come from the store's Space tree: quoted, as every line quotes outside text.
  case Kind::space: return "space(\"" + platform::quoted(spaceUUID) + "\")";
  case Kind::displaySpace:
    return "displaySpace(display: " + std::to_string(displayNumber) + ", space: " + std::to_string(spaceNumber) + ")";
  case Kind::everywhere: return "everywhere";
  }
  return "everywhere";
}

} // namespace noctivar::kit
