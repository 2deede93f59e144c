// Screen-saver operations of the kit. The setters block their caller for as long as the write,
// the agent restart and its settling wait take; they throw MossplateError, and say whether the
// change stands, was written without a restart, or was rolled back after a failed check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/models/Screen.h"
#include "kit/models/ScreensaverInfo.h"
#include "kit/models/ScreensaverModule.h"
#include "kit/models/WriteOutcome.h"

namespace noctivar::kit {

class ScreensaverManaging {
public:
  virtual ~ScreensaverManaging() = default;

  virtual WriteOutcome setScreensaver(const std::string& module, const Screen* screen, bool skipRestart, bool enableDebug) = 0;
  virtual std::optional<ScreensaverInfo> getActiveScreensaver(const Screen* screen) = 0;
  virtual std::vector<std::string> getActiveScreensavers() = 0;
  virtual void setIdleTime(std::int64_t seconds) = 0;
  virtual std::int64_t getIdleTime() = 0;
  virtual std::vector<ScreensaverModule> listAvailableScreensavers() = 0;
  virtual WriteOutcome setScreensaverForSpaceID(const std::string& module, std::int64_t spaceID, const Screen* screen,
                                        bool skipRestart, bool enableDebug) = 0;
  virtual WriteOutcome setScreensaverForSpace(const std::string& module, const std::string& spaceUUID, const Screen* screen,
                                      bool skipRestart, bool enableDebug) = 0;
  virtual WriteOutcome setScreensaverEverywhere(const std::string& module, bool skipRestart, bool enableDebug) = 0;
  virtual WriteOutcome setScreensaverForDisplay(const std::string& module, std::int64_t displayNumber, bool skipRestart,
                                        bool enableDebug) = 0;
  virtual WriteOutcome setScreensaverForDisplaySpace(const std::string& module, std::int64_t displayNumber,
                                             std::int64_t spaceNumber, bool skipRestart, bool enableDebug) = 0;
};

} // namespace noctivar::kit
