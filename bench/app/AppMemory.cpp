// Drives the windowed app as a user would and prints its resident size at three moments:
//
//   app_memory [--dwell SECONDS] [--fullscreen SECONDS] [--run SECONDS] [--sample SECONDS]
//
// 1. "thumbnails": 3 s after the last thumbnail came in (main window shown, playing scene selected);
// 2. "visited": 3 s after the grid selection went through every scene of the catalogue, each shown
//    in the detail pane's live preview for --dwell seconds (default 2);
// 3. "fullscreen": 3 s after the last scene's full-screen preview, on every screen for --fullscreen
//    seconds (default 5), ended (0: no full-screen visit and no line);
// 4. "running": after the last scene's preview ran --run seconds more (default 900), with a line
//    every --sample seconds (default 60).
//
// The app is built exactly as `noctivar` builds it (the same model, services and windows); run it
// with HOME and XDG_* pointing at a scratch folder so that the user's settings stay untouched.
// Each line: "<moment> <seconds since start> rss_mb=<VmRSS> hwm_mb=<VmHWM>".
#include "app/LibraryModel.h"
#include "app/ScreensaverInstaller.h"
#include "app/SettingsWriter.h"
#include "app/UserDefaults.h"
#include "app/preview/FullscreenPreview.h"
#include "app/views/AppWindows.h"
#include "app/views/MainWindow.h"
#include "app/views/SceneDetailView.h"
#include "app/views/GeneralSettingsView.h"
#include "app/views/QtScheduler.h"
#include "app/views/ViewKit.h"
#include "platform/notify/DbusNotificationCenter.h"
#include "scenes/Catalogue.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

using namespace noctivar;

namespace {

double statusMb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
  return 0;
}

const auto started = std::chrono::steady_clock::now();

void report(const char* moment) {
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s %.1f rss_mb=%.1f hwm_mb=%.1f\n", moment, t, statusMb("VmRSS:"), statusMb("VmHWM:"));
  std::fflush(stdout);
}

void after(double seconds, std::function<void()> then) {
  QTimer::singleShot(int(seconds * 1000), qApp, std::move(then));
}

} // namespace

int main(int argc, char** argv) {
  double dwell = 2, fullscreen = 5, run = 900, sample = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dwell")) dwell = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--fullscreen")) fullscreen = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--run")) run = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--sample")) sample = std::atof(argv[i + 1]);
  }
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  views::prepareIcons();
  views::QtScheduler scheduler;
  app::SettingsWriter writer(platform::DbusNotificationCenter::shared());
  app::ScreensaverInstaller installer;
  app::LibraryModel model(app::LibraryModel::Services{scheduler, writer, installer, scenes::catalogue()});
  views::AppWindows windows(model, app::UserDefaults::standard());
  windows.makeSettings = &views::GeneralSettingsView::makeWindow;
  windows.start();

  const auto catalogue = model.catalogue();
  auto allIn = [&] { return model.thumbnails().size() >= catalogue.size(); };
  std::function<void(size_t)> visit;
  std::function<void(double)> keepRunning = [&](double left) {
    if (left <= 0) {
      report("running");
      QApplication::quit();
      return;
    }
    const double step = std::min(sample, left);
    after(step, [&, left, step] {
      if (left - step > 0) report("sample");
      keepRunning(left - step);
    });
  };
  auto visitFullscreen = [&] {
    if (fullscreen <= 0) return keepRunning(run);
    windows.mainWindow()->detail()->previewFullScreen();
    after(fullscreen, [&] {
      views::FullscreenPreview::shared().stop();
      after(3, [&] {
        report("fullscreen");
        keepRunning(run);
      });
    });
  };
  visit = [&](size_t i) {
    if (i == catalogue.size()) {
      after(3, [&] {
        report("visited");
        visitFullscreen();
      });
      return;
    }
    model.setSelectedSceneID(catalogue[i].descriptor().id);
    after(dwell, [&, i] { visit(i + 1); });
  };
  std::function<void()> waitForThumbnails = [&] {
    if (!allIn()) return after(0.1, waitForThumbnails);
    after(3, [&] {
      report("thumbnails");
      visit(0);
    });
  };
  waitForThumbnails();
  return QApplication::exec();
}
