// The screen savers that can be chosen: the app-extension screen savers the extension registry
// lists, then the ".saver" bundles in the module folders. Nothing is written, registered or cached;
// a failing registry or an unreadable folder gives nothing from it.
#pragma once

#include <vector>

#include "kit/models/ScreensaverModule.h"

namespace noctivar::kit {

class ScreensaverModuleScan {
public:
  std::vector<ScreensaverModule> listAvailableScreensavers() const;
  std::vector<ScreensaverModule> getAppexScreensaversFromPluginkit() const;
  std::vector<ScreensaverModule> getTraditionalScreensavers() const;
};

} // namespace noctivar::kit
