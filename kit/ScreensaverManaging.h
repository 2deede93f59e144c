// Screen-saver operations of the kit. The setters block their caller for as long as the write,
// the agent restart and its settling wait take; they throw MossplateError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/models/Screen.h"
#include "kit/models/ScreensaverInfo.h"
#include "kit/models/ScreensaverModule.h"

namespace noctivar::kit {

class ScreensaverManaging {
public:
  virtual ~ScreensaverManaging() = default;

  virtual void setScreensaver(const std::string& module, const Screen* screen, bool skipRestart, bool enableDebug) = 0;
  virtual std::optional<ScreensaverInfo> getActiveScreensaver(const Screen* screen) = 0;
  virtual std::vector<std::string> getActiveScreensavers() = 0;
  virtual void setIdleTime(std::int64_t seconds) = 0;
  virtual std::int64_t getIdleTime() = 0;
  virtual std::vector<ScreensaverModule> listAvailableScreensavers() = 0;
  virtual void setScreensaverForSpaceID(const std::string& module, std::int64_t spaceID, const Screen* screen,
                                        bool skipRestart, bool enableDebug) = 0;
  virtual void setScreensaverForSpace(const std::string& module, const std::string& spaceUUID, const Screen* screen,
                                      bool skipRestart, bool enableDebug) = 0;
  virtual void setScreensaverEverywhere(const std::string& module, bool skipRestart, bool enableDebug) = 0;
  virtual void setScreensaverForDisplay(const std::string& module, std::int64_t displayNumber, bool skipRestart,
                                        bool enableDebug) = 0;
  virtual void setScreensaverForDisplaySpace(const std::string& module, std::int64_t displayNumber,
                                             std::int64_t spaceNumber, bool skipRestart, bool enableDebug) = 0;
};

} // namespace noctivar::kit
