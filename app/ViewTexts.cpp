/*
 * Turns the model's flags and install status into the strings and small choices the views show;
 * every function is static and keeps no state, and detailStatus builds on currentUse.
 */
#include "app/ViewTexts.h"

#include "engine/gfx2d/Graphemes.h"

#include <algorithm>

namespace noctivar::app {

std::optional<std::string> ViewTexts::currentUse(bool screensaver, bool wallpaper) {
  if (screensaver && wallpaper) return "screensaver and wallpaper";
  if (screensaver) return "screensaver";
  if (wallpaper) return "wallpaper";
  return std::nullopt;
}

ViewTexts::DetailStatus ViewTexts::detailStatus(const InstallStatus& status, bool screensaver, bool wallpaper) {
  using Style = DetailStatus::Style;
  // Each case returns; the empty status after the switch covers a kind outside the four cases.
  switch (status.kind) {
  case InstallStatus::Case::idle:
    // When idle with neither use ours, the result is style none with no text.
    if (auto use = currentUse(screensaver, wallpaper)) return {Style::current, "NOCTIVAR is your current " + *use + "."};
    return {};
  case InstallStatus::Case::working: return {Style::working, "Updating system settings\u2026"};
  case InstallStatus::Case::done: return {Style::done, status.message};
  case InstallStatus::Case::failed: return {Style::failed, "Couldn't set the screensaver: " + status.message};
  }
  return {};
}

std::string ViewTexts::panelStatusLine(bool shuffle, const std::string& activeSceneName, bool screensaver,
                                       bool wallpaper) {
  std::string base = shuffle ? "Shuffle" : activeSceneName;
  if (screensaver && wallpaper) return base + " \u00B7 screensaver + wallpaper";
  if (screensaver) return base + " \u00B7 screensaver";
  if (wallpaper) return base + " \u00B7 wallpaper";
  return base + " \u00B7 not active";
}

bool ViewTexts::inPlaylist(const engine::AppSettings& settings, const std::string& sceneID) {
  const auto& ids = settings.enabledSceneIDs;
  // An empty list means every scene plays, so every toggle reads as on.
  return ids.empty() || std::find(ids.begin(), ids.end(), sceneID) != ids.end();
}

int ViewTexts::sliderFractionDigits(double step) {
  // Example: a step of 0.5 gives 1 digit; 0.05, 0 or a negative step gives 2.
  if (step >= 1) return 0;
  if (step >= 0.1) return 1;
  return 2;
}

std::optional<std::string> ViewTexts::cutToLength(std::string_view text, int maxLength) {
  // A negative maxLength counts as 0, so any non-empty text is cut to an empty string.
  const size_t limit = static_cast<size_t>(std::max(maxLength, 0));
  // A grapheme cluster takes at least one byte, so short text skips segmentation. Example: limit
  // 3, "héllo" is 6 bytes and 5 clusters, so it comes back as "hél".
  if (text.size() <= limit) return std::nullopt; // never more characters than bytes
  const auto clusters = gfx2d::graphemes(text);
  if (clusters.size() <= limit) return std::nullopt;
  std::string cut;
  for (size_t i = 0; i < limit; ++i) cut += clusters[i];
  return cut;
}

std::string ViewTexts::credit(const std::string& author, const std::string& version) {
  return "by " + author + " \u00B7 v" + version;
}

std::string ViewTexts::settingsNotFound(ScreensaverInstaller::Pane pane) {
  // No Linux desktop lists the extension, so the desktop's settings are no way to choose it either.
  const std::string what = pane == ScreensaverInstaller::Pane::screenSaver ? "screen saver" : "wallpaper";
  return "Couldn't open the " + what + " settings of this desktop. They would not offer NOCTIVAR: no Linux desktop " +
         "lists it as its " + what + ".";
}

std::string ViewTexts::screensaverNotStarted() {
  return "Couldn't start the screen saver: xdg-screensaver, from xdg-utils, is missing. It starts your desktop's own "
         "screen saver, not a NOCTIVAR scene; without one, the X server's, through xset from x11-xserver-utils.";
}

} // namespace noctivar::app
