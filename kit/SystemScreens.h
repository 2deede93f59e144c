// Linux stand-ins for the screen list and the window server, file-backed under the kit's home
// (docs/kit-environment.md):
//   <home>/Library/Application Support/com.noctivar.kit/Screens.plist
//   <home>/Library/Application Support/com.noctivar.kit/ManagedDisplaySpaces.plist
// Without a screens file the screens come from platform/screens (X11 RandR monitors) and, when it
// has none, one stand-in display; without a spaces file every screen gets one Space. The display
// sets come from the preference domain "com.apple.windowserver.displays" (current host) and, when
// it has none, are made from the screens as one current configuration; the Spaces configuration
// comes from "com.apple.spaces" (any host) and, when it has none, from the managed display spaces.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "kit/ScreenProvider.h"
#include "kit/WindowServer.h"

namespace noctivar::kit {

class SystemScreens final : public ScreenProvider {
public:
  // `usePlatform`: ask platform/screens when there is no file (false keeps tests independent of X).
  SystemScreens(std::filesystem::path file, std::string hostID, bool usePlatform);

  std::vector<Screen> screens() override;
  std::optional<Screen> mainScreen() override;
  std::uint32_t displayID(const std::string& displayUUID) override;
  std::optional<std::string> displayUUID(std::uint32_t displayID) override;

  // The stand-in display's UUID: derived from the host id, stable across runs.
  static std::string standInDisplayUUID(const std::string& hostID);

private:
  struct Entry {
    Screen screen;
    std::optional<std::string> uuid;
    bool main = false;
    bool attached = true;
  };
  std::vector<Entry> entries();

  std::filesystem::path file_;
  std::string hostID_;
  bool usePlatform_;
};

class SystemWindowServer final : public WindowServer {
public:
  SystemWindowServer(std::filesystem::path spacesFile, std::filesystem::path home, std::string hostID,
                     std::shared_ptr<ScreenProvider> screens);

  platform::PlistValue copyManagedDisplaySpaces() override;
  std::optional<platform::PlistValue> copyDisplaySets() override;
  std::optional<platform::PlistValue> copySpacesConfiguration() override;

  // A stable UUID made from a name.
  static std::string derivedUUID(const std::string& name);

private:
  std::filesystem::path spacesFile_;
  std::filesystem::path home_;
  std::string hostID_;
  std::shared_ptr<ScreenProvider> screens_;
};

} // namespace noctivar::kit
