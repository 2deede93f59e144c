// The app's one door to the system kit: makes the extension the system's screen saver, wallpaper or
// both, tells whether it holds each role, and opens the desktop's settings for them.
#pragma once

#include "kit/Mossplate.h"
#include "kit/models/WallpaperExtensionSlot.h"
#include "platform/plist/PlistValue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::app {

class ScreensaverInstaller {
public:
  enum class Target { screensaver, wallpaper, both };

  // The provider written into the wallpaper store and compared by the two queries.
  static constexpr const char* extensionBundleID = "com.noctivar.app.extension";

  // A fresh kit for every request; nothing is cached between calls.
  using KitFactory = std::function<std::unique_ptr<kit::Mossplate>()>;
  // Opens a desktop settings pane, true when it launched one; see defaultOpener().
  enum class Pane { screenSaver, wallpaper };
  using PaneOpener = std::function<bool(Pane)>;

  // The system's kit and the desktop's settings opener unless others are given.
  explicit ScreensaverInstaller(KitFactory kit = {}, PaneOpener opener = {});

  // "screensaver", "wallpaper", "screensaver and wallpaper".
  static std::string_view word(Target target);
  // The kit slot of a target: screensaver, desktop, both.
  static kit::WallpaperExtensionSlot slot(Target target);
  // The extension choice's configuration: the 8 bytes "noctivar".
  static const platform::Bytes& choiceConfiguration();

  // Makes the extension the provider of the target's slot(s); blocks for as long as the kit's write,
  // agent restart and verification take (seconds), so the app calls it off its main thread. Throws
  // what the kit throws (kit::MossplateError) and logs nothing then; on success logs
  // "installed as <word>" on the "app" log.
  void install(Target target) const;

  // Whether the screen-saver / desktop slot names the extension. Never fail: no provider, another
  // one or a kit that cannot be asked all give false.
  bool isCurrentScreensaver() const;
  bool isCurrentWallpaper() const;

  // False when the desktop has no settings program for the pane (the window tells the user).
  bool openScreenSaverSettings() const;
  bool openWallpaperSettings() const;

  // The kit on the system's files (the real managers).
  static std::unique_ptr<kit::Mossplate> systemKit();
  // A desktop's settings program for a pane, launched with its arguments.
  struct SettingsProgram {
    std::string desktop; // as XDG_CURRENT_DESKTOP names it
    std::string program; // looked up on PATH
    std::vector<std::string> arguments;
  };
  // The known programs for a pane, those of the running desktop first.
  static std::vector<SettingsProgram> settingsPrograms(Pane pane);
  // Launches the first of settingsPrograms(pane) found on PATH; where none is (or it cannot be
  // launched), logs that on the "app" log and returns false.
  static bool defaultOpener(Pane pane);

private:
  KitFactory kit_;
  PaneOpener opener_;
};

} // namespace noctivar::app
