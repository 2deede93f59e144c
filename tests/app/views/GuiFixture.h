// A library model over the real catalogue with test services, for the widget tests: a manual
// scheduler (saves happen only when the test advances it), a recording notification centre, a
// fake kit, solid-colour thumbnails and user defaults in a temporary folder.
#pragma once

#include "app/LibraryModel.h"
#include "app/ManualScheduler.h"
#include "app/UserDefaults.h"
#include "engine/SceneRegistry.h"
#include "scenes/Catalogue.h"
#include "tests/support/FakeKit.h"
#include "tests/support/RecordingNotificationCenter.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace noctivar::testing {

class GuiTest : public ::testing::Test {
protected:
  TempDir tmp{"noctivar-gui"};
  std::filesystem::path root = tmp / "shared";
  app::ManualScheduler scheduler;
  RecordingNotificationCenter center;
  app::SettingsWriter writer{center, [this] { return root; }};
  std::shared_ptr<FakeKitState> kit = std::make_shared<FakeKitState>();
  app::ScreensaverInstaller installer{fakeKitFactory(kit), [this](auto pane) {
                                        openedPanes.push_back(pane);
                                        return desktopHasSettings;
                                      }};
  std::vector<app::ScreensaverInstaller::Pane> openedPanes;
  bool desktopHasSettings = true; // false: the desktop has no settings program to open
  std::vector<std::function<void()>> installJobs;
  app::UserDefaults defaults{tmp / "config" / "com.noctivar.app.plist"};
  std::unique_ptr<app::LibraryModel> model;

  void makeModel() {
    app::LibraryModel::Services s{scheduler, writer, installer, scenes::catalogue()};
    s.renderThumbnail = [](const engine::SceneType& t) -> std::optional<app::BitmapImage> {
      // A colour per scene, so that cards differ.
      const auto h = std::hash<std::string>{}(t.descriptor().id);
      app::BitmapImage image{64, 36, {}};
      for (int i = 0; i < 64 * 36; ++i)
        image.bytes.insert(image.bytes.end(), {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), 255});
      return image;
    };
    s.thumbnailWorkers = [](std::function<void()> job) { job(); };
    s.installWorker = [this](std::function<void()> job) { installJobs.push_back(std::move(job)); };
    model = std::make_unique<app::LibraryModel>(s);
    scheduler.runReady();
  }

  bool settingsFileWritten() const { return std::filesystem::exists(root / "settings.json"); }
  // What the settings file holds after the pending debounced save ran.
  std::optional<engine::AppSettings> savedAfterDelay() {
    scheduler.advance(app::LibraryModel::saveDelay);
    return writer.read();
  }
  // Runs the install jobs the model started and delivers their results.
  void finishInstalls() {
    auto jobs = std::move(installJobs);
    installJobs.clear();
    for (auto& job : jobs) job();
    scheduler.runReady();
  }
  // Makes the kit name the extension (or not) as screen saver and wallpaper.
  void setOurs(bool screensaver, bool wallpaper) {
    std::lock_guard g(kit->lock);
    const char* ours = app::ScreensaverInstaller::extensionBundleID;
    kit->screensaverProvider = screensaver ? std::optional<std::string>(ours) : std::nullopt;
    kit->desktopProvider = wallpaper ? std::optional<std::string>(ours) : std::nullopt;
  }

  // How many pixels of the glyphs and icons inside `inner` (those that differ from its most common
  // colour in `plain`) the focus changed or drew beside: a focus mark keeps off the label.
  static int focusTouchedGlyphs(const QImage& plain, const QImage& focused, const QRect& inner) {
    QHash<QRgb, int> counts;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
      for (int x = inner.left(); x <= inner.right(); ++x) ++counts[plain.pixel(x, y)];
    QRgb background = 0;
    for (auto c = counts.cbegin(); c != counts.cend(); ++c)
      if (c.value() > counts.value(background)) background = c.key();
    int touched = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
      for (int x = inner.left(); x <= inner.right(); ++x) {
        if (plain.pixel(x, y) == background) continue;
        bool changed = false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) changed |= focused.pixel(x + dx, y + dy) != plain.pixel(x + dx, y + dy);
        touched += changed;
      }
    return touched;
  }

  // Saves the widget's picture when NOCTIVAR_SCREENSHOTS names a folder (kept out of the repository).
  static void screenshot(QWidget* widget, const char* name) {
    const char* dir = std::getenv("NOCTIVAR_SCREENSHOTS");
    if (!dir || !*dir) return;
    QDir().mkpath(dir);
    QApplication::processEvents();
    widget->grab().save(QString(dir) + "/" + name + ".png");
  }
};

} // namespace noctivar::testing
