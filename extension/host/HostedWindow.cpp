#include "extension/host/HostedWindow.h"

#include "platform/screens/Screens.h"

namespace noctivar::extension {

std::string HostedWindow::displayKey(platform::Screens& screens) const {
  if (context.isPreview) return "preview-" + wallpaperID.substr(0, 8);
  if (!destination.displayID) return "display-0";
  if (auto uuid = screens.displayUUID(*destination.displayID)) return *uuid;
  return "display-" + std::to_string(*destination.displayID);
}

} // namespace noctivar::extension
