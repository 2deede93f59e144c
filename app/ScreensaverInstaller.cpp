#include "app/ScreensaverInstaller.h"

#include "platform/log/Log.h"
#include "platform/process/ProcessRunner.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace noctivar::app {
namespace fs = std::filesystem;

ScreensaverInstaller::ScreensaverInstaller(KitFactory kit, PaneOpener opener)
    : kit_(kit ? std::move(kit) : KitFactory(&systemKit)), opener_(opener ? std::move(opener) : PaneOpener(&defaultOpener)) {}

std::string_view ScreensaverInstaller::word(Target target) {
  switch (target) {
  case Target::screensaver: return "screensaver";
  case Target::wallpaper: return "wallpaper";
  case Target::both: return "screensaver and wallpaper";
  }
  return "screensaver";
}

kit::WallpaperExtensionSlot ScreensaverInstaller::slot(Target target) {
  switch (target) {
  case Target::screensaver: return kit::WallpaperExtensionSlot::screensaver;
  case Target::wallpaper: return kit::WallpaperExtensionSlot::desktop;
  case Target::both: return kit::WallpaperExtensionSlot::both;
  }
  return kit::WallpaperExtensionSlot::both;
}

const platform::Bytes& ScreensaverInstaller::choiceConfiguration() {
  static const platform::Bytes bytes = platform::toBytes("noctivar");
  return bytes;
}

void ScreensaverInstaller::install(Target target) const {
  auto kit = kit_();
  kit->setWallpaperExtension(extensionBundleID, choiceConfiguration(), slot(target), std::nullopt, false);
  platform::Log::app().info("installed as " + std::string(word(target)));
}

namespace {

bool namesExtension(const std::optional<std::string>& provider) {
  return provider && *provider == ScreensaverInstaller::extensionBundleID;
}

} // namespace

bool ScreensaverInstaller::isCurrentScreensaver() const {
  try {
    return namesExtension(kit_()->getCurrentScreensaverExtension(nullptr));
  } catch (const std::exception& e) {
    platform::Log::app().error(std::string("screen saver state unreadable: ") + e.what());
    return false;
  }
}

bool ScreensaverInstaller::isCurrentWallpaper() const {
  try {
    return namesExtension(kit_()->getCurrentWallpaperExtension(nullptr));
  } catch (const std::exception& e) {
    platform::Log::app().error(std::string("wallpaper state unreadable: ") + e.what());
    return false;
  }
}

void ScreensaverInstaller::openScreenSaverSettings() const { opener_(Pane::screenSaver); }
void ScreensaverInstaller::openWallpaperSettings() const { opener_(Pane::wallpaper); }

std::unique_ptr<kit::Mossplate> ScreensaverInstaller::systemKit() { return std::make_unique<kit::Mossplate>(); }

namespace {

std::vector<fs::path> dataFolders() {
  std::vector<fs::path> folders;
  // XDG: a relative value counts as unset.
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home == '/')
    folders.emplace_back(home);
  else if (const char* h = std::getenv("HOME"); h && *h)
    folders.push_back(fs::path(h) / ".local" / "share");
  std::string dirs = std::getenv("XDG_DATA_DIRS") && *std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS")
                                                                                   : "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) folders.emplace_back(dirs.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::optional<fs::path> findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

} // namespace

void ScreensaverInstaller::defaultOpener(Pane pane) {
  // The panels of the common desktops' settings, as desktop entries.
  static const std::array<const char*, 4> screenSaverPanels{"gnome-lock-screen-panel.desktop", "kcm_screenlocker.desktop",
                                                            "xfce4-screensaver-preferences.desktop",
                                                            "cinnamon-settings-screensaver.desktop"};
  static const std::array<const char*, 4> wallpaperPanels{"gnome-background-panel.desktop", "kcm_wallpaper.desktop",
                                                          "xfce-backdrop-settings.desktop",
                                                          "cinnamon-settings-backgrounds.desktop"};
  const auto& panels = pane == Pane::screenSaver ? screenSaverPanels : wallpaperPanels;
  const char* what = pane == Pane::screenSaver ? "screen saver" : "wallpaper";
  auto opener = findProgram("xdg-open");
  for (const auto& folder : dataFolders()) {
    for (const char* panel : panels) {
      fs::path entry = folder / "applications" / panel;
      std::error_code ec;
      if (!opener || !fs::is_regular_file(entry, ec)) continue;
      try {
        platform::ProcessRunner::launch(opener->string(), {entry.string()});
      } catch (const std::exception& e) {
        platform::Log::app().error(std::string("cannot open the ") + what + " settings: " + e.what());
      }
      return;
    }
  }
  platform::Log::app().notice(std::string("no ") + what + " settings to open on this desktop");
}

} // namespace noctivar::app
