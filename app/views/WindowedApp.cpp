#include "app/views/WindowedApp.h"

#include "app/LibraryModel.h"
#include "app/QuitSignals.h"
#include "app/ScreensaverInstaller.h"
#include "app/SettingsWriter.h"
#include "app/UserDefaults.h"
#include "app/views/AppWindows.h"
#include "app/views/GeneralSettingsView.h"
#include "app/views/QtScheduler.h"
#include "app/views/ViewKit.h"
#include "engine/SceneRegistry.h"
#include "scenes/Catalogue.h"
#include "platform/notify/DbusNotificationCenter.h"

#include <QApplication>
#include <QIcon>

#include <cstdlib>
#include <iostream>

namespace noctivar::views {

namespace {

// Set up between the application and the first widget.
struct IconsFirst {
  IconsFirst() { prepareIcons(); }
};

} // namespace

struct WindowedApp::Parts {
  Parts(int& argc, char** argv)
      : application(argc, argv), icons(), writer(platform::DbusNotificationCenter::shared()),
        model(app::LibraryModel::Services{scheduler, writer, installer, scenes::catalogue()}),
        windows(model, app::UserDefaults::standard()) {}
  QApplication application;
  IconsFirst icons; // before any widget looks an icon up
  QtScheduler scheduler;
  app::SettingsWriter writer;
  app::ScreensaverInstaller installer;
  app::LibraryModel model;
  AppWindows windows;
};

WindowedApp::WindowedApp(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
WindowedApp::~WindowedApp() = default;

namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform && *platform;
}

} // namespace

std::unique_ptr<WindowedApp> WindowedApp::create(int& argc, char** argv) {
  if (!hasDisplay()) {
    std::cerr << "noctivar: no display for the app's windows (DISPLAY and WAYLAND_DISPLAY are unset).\n"
                 "The command-line modes (--render-thumbnails, --benchmark, --render-video, --install-screensaver,\n"
                 "--install-wallpaper) need none.\n";
    return nullptr;
  }
  // Log-out, a closed terminal or Ctrl-C quit through the app's quit path (a pending save is
  // written); installed before Qt starts any thread, so that every thread blocks the signals.
  static QtScheduler signalScheduler;
  app::QuitSignals::install(signalScheduler, [] { QApplication::quit(); });
  QApplication::setApplicationName("NOCTIVAR");
  QApplication::setOrganizationDomain("noctivar.com");
  QApplication::setDesktopFileName("com.noctivar.app");
  std::unique_ptr<Parts> parts(new Parts(argc, argv));
  parts->windows.makeSettings = &GeneralSettingsView::makeWindow;
  return std::unique_ptr<WindowedApp>(new WindowedApp(std::move(parts)));
}

int WindowedApp::exec() {
  parts_->windows.start();
  return QApplication::exec();
}

} // namespace noctivar::views
