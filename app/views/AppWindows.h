// The app's windows and its presence on the desktop: the main window, the tray icon with its
// panel, the settings window, About and Acknowledgements (each at most once, raised when opened
// again), the taskbar policy from "showDockIcon" and the quit rule from "showMenuBarExtra".
#pragma once

#include "app/AppPresentation.h"
#include "app/LibraryModel.h"
#include "app/UserDefaults.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

class QSystemTrayIcon;
class QWidget;

namespace noctivar::views {

class MainWindow;
class MenuBarPanel;
class AboutView;
class AcknowledgementsView;

class AppWindows : public QObject {
public:
  AppWindows(app::LibraryModel& model, app::UserDefaults& defaults);
  ~AppWindows() override;

  // Applies the taskbar policy and shows the main window (and the tray icon when wanted).
  void start();

  void showMain();
  void showPanel();
  void showSettings();
  void showAbout();
  void showAcknowledgements();
  void quit();
  // The taskbar policy: regular keeps the main window in the taskbar; accessory leaves it out.
  void applyDockPolicy();

  MainWindow* mainWindow() const { return main_.get(); }
  QWidget* panelWindow() const { return panel_.get(); }
  MenuBarPanel* panel() const { return panelView_; }
  QWidget* settingsWindow() const { return settings_.get(); }
  QWidget* aboutWindow() const { return about_.get(); }
  QWidget* acknowledgementsWindow() const { return acknowledgements_.get(); }
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  bool trayAvailable() const { return trayAvailable_; }
  app::ActivationPolicy policy() const { return policy_; }

  // Where the panel opens: `wanted` (its width and the height that shows everything) cut to the
  // screen's available `area`, beside the tray `icon` on that screen, or in the top-right corner
  // when there is no icon (an invalid rectangle).
  static QRect panelGeometry(QSize wanted, QRect icon, QRect area);

  // Room kept above a window for the title bar the window manager adds.
  static constexpr int titleBarAllowance = 40;
  // `window` unchanged when it lies wholly in `area` with its title bar, else centred in it and cut
  // to its size.
  static QRect placedOnScreen(QRect window, QRect area);

  // Makes the settings window (its content comes from the settings pane); null: none yet.
  std::function<std::unique_ptr<QWidget>(app::LibraryModel&, app::UserDefaults&, AppWindows&)> makeSettings;

private:
  void updateTray();
  void updateQuitRule();
  void raise(QWidget* window);
  // Escape and Ctrl+W close `window`; the app's quit keys work in it.
  void takesAppKeys(QWidget* window);

  app::LibraryModel& model_;
  app::UserDefaults& defaults_;
  bool trayAvailable_ = false;
  app::ActivationPolicy policy_ = app::ActivationPolicy::regular;
  std::unique_ptr<MainWindow> main_;
  std::unique_ptr<QWidget> panel_;
  MenuBarPanel* panelView_ = nullptr;
  std::unique_ptr<QWidget> settings_;
  std::unique_ptr<QWidget> about_;
  std::unique_ptr<QWidget> acknowledgements_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::vector<app::Subscription> subscriptions_;
};

} // namespace noctivar::views
