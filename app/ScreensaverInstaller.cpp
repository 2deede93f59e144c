/*
 * Installs the app as the system's screensaver and/or wallpaper extension through a kit object,
 * reports whether it is the current one, and opens the desktop's own settings program for either
 * pane. The kit factory and pane opener are injected; each call to `kit_()` creates a fresh kit.
 * Read failures are logged and reported as false rather than thrown. `defaultOpener` orders a
 * fixed list of settings programs so that the running desktop's come first, then launches the
 * first one found on PATH.
 */
#include "app/ScreensaverInstaller.h"

#include "platform/log/Log.h"
#include "platform/process/ProcessRunner.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace noctivar::app {
namespace fs = std::filesystem;

// An empty factory or opener is replaced by `systemKit` or `defaultOpener`, so `kit_` and
// `opener_` are always callable.
ScreensaverInstaller::ScreensaverInstaller(KitFactory kit, PaneOpener opener)
    : kit_(kit ? std::move(kit) : KitFactory(&systemKit)), opener_(opener ? std::move(opener) : PaneOpener(&defaultOpener)) {}

std::string_view ScreensaverInstaller::word(Target target) {
  switch (target) {
  case Target::screensaver: return "screensaver";
  case Target::wallpaper: return "wallpaper";
  case Target::both: return "screensaver and wallpaper";
  }
  // This is reached only for a value outside the three enumerators; the same holds for the
  // fallback in `slot`.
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

// The configuration bytes are built once and reused by every install.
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

// A missing provider, or one naming another extension, counts as not being this app.
bool namesExtension(const std::optional<std::string>& provider) {
  return provider && *provider == ScreensaverInstaller::extensionBundleID;
}

} // namespace

bool ScreensaverInstaller::isCurrentScreensaver() const {
  // A kit that throws while reading the state is logged and treated as "not current" instead of
  // ending the caller.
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

bool ScreensaverInstaller::openScreenSaverSettings() const { return opener_(Pane::screenSaver); }
bool ScreensaverInstaller::openWallpaperSettings() const { return opener_(Pane::wallpaper); }

std::unique_ptr<kit::Mossplate> ScreensaverInstaller::systemKit() { return std::make_unique<kit::Mossplate>(); }

namespace {

// PATH is split on ':' and empty segments are skipped. For "/opt/bin::/usr/bin" only /opt/bin and
// /usr/bin are tried, and the first executable hit wins. An unset or empty PATH uses the built-in
// list.
std::optional<fs::path> findProgram(const std::string& name) {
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

// XDG_CURRENT_DESKTOP may list several names, e.g. "ubuntu:GNOME" matches "GNOME". Each entry must
// equal `desktop` exactly, and an unset variable matches nothing.
bool onDesktop(std::string_view desktop) {
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  if (!current) return false;
  std::string_view list(current);
  while (!list.empty()) {
    size_t colon = list.find(':');
    if (list.substr(0, colon) == desktop) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

} // namespace

std::vector<ScreensaverInstaller::SettingsProgram> ScreensaverInstaller::settingsPrograms(Pane pane) {
  // Handing a panel's desktop entry to xdg-open opens it in a text editor on common desktops, so the
  // settings programs themselves are launched.
  static const std::vector<SettingsProgram> screenSaver{
      {"KDE", "kcmshell6", {"kcm_screenlocker"}},
      {"KDE", "kcmshell5", {"kcm_screenlocker"}},
      {"XFCE", "xfce4-screensaver-preferences", {}},
      {"MATE", "mate-screensaver-preferences", {}},
      {"X-Cinnamon", "cinnamon-settings", {"screensaver"}},
  };
  static const std::vector<SettingsProgram> wallpaper{
      {"GNOME", "gnome-control-center", {"background"}},
      {"KDE", "kcmshell6", {"kcm_wallpaper"}},
      {"XFCE", "xfdesktop-settings", {}},
      {"MATE", "mate-appearance-properties", {"--show-page=background"}},
      {"X-Cinnamon", "cinnamon-settings", {"backgrounds"}},
  };
  // Copying keeps the static lists in their declared order for later calls.
  std::vector<SettingsProgram> ordered = pane == Pane::screenSaver ? screenSaver : wallpaper;
  // The running desktop's own program first.
  std::stable_partition(ordered.begin(), ordered.end(), [](const SettingsProgram& p) { return onDesktop(p.desktop); });
  return ordered;
}

bool ScreensaverInstaller::defaultOpener(Pane pane) {
  const char* what = pane == Pane::screenSaver ? "screen saver" : "wallpaper";
  // Programs not found on PATH are skipped. The first found one is launched, and if that launch
  // throws, the failure is returned without trying the rest.
  for (const auto& program : settingsPrograms(pane)) {
    auto found = findProgram(program.program);
    if (!found) continue;
    try {
      platform::ProcessRunner::launch(found->string(), program.arguments);
      return true;
    } catch (const std::exception& e) {
      platform::Log::app().error(std::string("cannot open the ") + what + " settings: " + e.what());
      return false;
    }
  }
  // Reached when no listed program exists on PATH for this pane.
  platform::Log::app().notice(std::string("no ") + what + " settings to open on this desktop");
  return false;
}

} // namespace noctivar::app
