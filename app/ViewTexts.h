// The texts the views show that depend on the model's state, decided here so that the views only
// display them.
#pragma once

#include "app/InstallStatus.h"
#include "app/ScreensaverInstaller.h"
#include "engine/AppSettings.h"

#include <optional>
#include <string>
#include <string_view>

namespace noctivar::app {

class ViewTexts {
public:
  // The detail pane's "current use": "screensaver and wallpaper", "screensaver", "wallpaper", or none.
  static std::optional<std::string> currentUse(bool screensaverIsOurs, bool wallpaperIsOurs);

  // The detail pane's status line.
  struct DetailStatus {
    enum class Style { none, current, working, done, failed };
    Style style = Style::none;
    std::string text;
    friend bool operator==(const DetailStatus&, const DetailStatus&) = default;
  };
  static DetailStatus detailStatus(const InstallStatus& status, bool screensaverIsOurs, bool wallpaperIsOurs);

  // The panel's line: "Shuffle" or the playing scene's name, then " · " and where it runs.
  static std::string panelStatusLine(bool shuffle, const std::string& activeSceneName, bool screensaverIsOurs,
                                     bool wallpaperIsOurs);

  // A scene's playlist toggle: on when the playlist is empty (every scene) or holds the id.
  static bool inPlaylist(const engine::AppSettings& settings, const std::string& sceneID);

  // The slider value label's fraction digits: 0 for a step of 1 or more, 1 for 0.1 up to 1, else 2
  // (also for a step of 0 or less).
  static int sliderFractionDigits(double step);

  // The first `maxLength` user-perceived characters of `text` when it has more; nothing otherwise.
  static std::optional<std::string> cutToLength(std::string_view text, int maxLength);

  // What the window says when the desktop's settings for `pane` cannot be opened.
  static std::string settingsNotFound(ScreensaverInstaller::Pane pane);
  // What the panel says when the screen saver cannot be started (xdg-screensaver is missing), and
  // what the button starts on Linux.
  static std::string screensaverNotStarted();

  // The credit line: "by <author> · v<version>".
  static std::string credit(const std::string& author, const std::string& version);
};

} // namespace noctivar::app
