#include "app/views/AppWindows.h"

#include "app/views/AboutView.h"
#include "app/views/MainWindow.h"
#include "app/views/MenuBarPanel.h"
#include "app/views/ViewKit.h"
#include "platform/log/Log.h"

#include <QApplication>
#include <QLayout>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>

namespace noctivar::views {

AppWindows::AppWindows(app::LibraryModel& model, app::UserDefaults& defaults) : model_(model), defaults_(defaults) {
  trayAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
  if (!trayAvailable_) platform::Log::app().notice("no system tray; the panel is in the main window's menu");

  MainWindow::Actions actions;
  actions.openAbout = [this] { showAbout(); };
  actions.openAcknowledgements = [this] { showAcknowledgements(); };
  actions.openSettings = [this] { showSettings(); };
  actions.openPanel = [this] { showPanel(); };
  actions.quit = [this] { quit(); };
  main_ = std::make_unique<MainWindow>(model_, std::move(actions));

  // The panel: a frameless popup that closes when the user clicks elsewhere.
  panel_ = std::make_unique<QWidget>(nullptr, Qt::Popup | Qt::FramelessWindowHint);
  panel_->setWindowTitle("NOCTIVAR");
  auto* layout = new QVBoxLayout(panel_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  MenuBarPanel::Actions panelActions;
  panelActions.openMain = [this] {
    panel_->hide();
    showMain();
  };
  panelActions.openSettings = [this] {
    panel_->hide();
    showSettings();
  };
  panelActions.quit = [this] { quit(); };
  panelActions.startScreensaver = [] {
    if (!QProcess::startDetached("xdg-screensaver", {"activate"}))
      platform::Log::app().notice("no screen saver to start (xdg-screensaver is missing)");
  };
  panelView_ = new MenuBarPanel(model_, std::move(panelActions), panel_.get());
  layout->addWidget(panelView_);

  tray_ = std::make_unique<QSystemTrayIcon>(appIcon());
  tray_->setToolTip("NOCTIVAR");
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) showPanel();
  });

  subscriptions_.push_back(defaults_.observe(app::UserDefaults::showMenuBarExtraKey, [this] {
    updateTray();
    updateQuitRule();
  }));
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { model_.flushPendingSave(); });
}

AppWindows::~AppWindows() = default;

void AppWindows::start() {
  updateTray();
  updateQuitRule();
  applyDockPolicy();
  // Without a tray the main window is the only way in, so it shows whatever the policy.
  if (policy_ == app::ActivationPolicy::regular || !tray_->isVisible()) showMain();
}

void AppWindows::updateTray() {
  tray_->setVisible(trayAvailable_ && app::AppPresentation::showMenuBarExtra(defaults_));
}

void AppWindows::updateQuitRule() {
  // With no tray icon on screen, nothing would be left to reach the app after its last window.
  const bool quit = app::AppPresentation::shouldTerminateAfterLastWindowClosed(defaults_) || !tray_->isVisible();
  QApplication::setQuitOnLastWindowClosed(quit);
}

void AppWindows::applyDockPolicy() {
  app::AppPresentation::applyDockPolicy(defaults_, [this](app::ActivationPolicy policy) {
    policy_ = policy;
    const bool visible = main_->isVisible();
    // A tool window has no taskbar entry.
    main_->setWindowFlag(Qt::Tool, policy == app::ActivationPolicy::accessory);
    if (visible) main_->show();
  });
}

void AppWindows::raise(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

void AppWindows::showMain() { raise(main_.get()); }

void AppWindows::showPanel() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  const int height = std::min(panelView_->preferredHeight(), area.height() - 16);
  panel_->resize(320, height);
  QPoint at(area.right() - 320 - 8, area.top() + 8);
  if (tray_->isVisible() && tray_->geometry().isValid()) {
    const QRect icon = tray_->geometry();
    at = QPoint(std::clamp(icon.center().x() - 160, area.left(), area.right() - 320),
                icon.bottom() + 4 + height <= area.bottom() ? icon.bottom() + 4 : std::max(area.top(), icon.top() - height - 4));
  }
  panel_->move(at);
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void AppWindows::showSettings() {
  if (!settings_ && makeSettings) settings_ = makeSettings(model_, defaults_, *this);
  if (settings_) raise(settings_.get());
}

void AppWindows::showAbout() {
  if (!about_) {
    about_ = std::make_unique<AboutView>([this] { showAcknowledgements(); });
    about_->setWindowTitle("About NOCTIVAR");
    about_->setFixedSize(360, about_->layout()->heightForWidth(360) > 0 ? about_->layout()->heightForWidth(360)
                                                                         : about_->sizeHint().height());
    if (QScreen* screen = QGuiApplication::primaryScreen())
      about_->move(screen->availableGeometry().center() - about_->rect().center());
  }
  raise(about_.get());
}

void AppWindows::showAcknowledgements() {
  if (!acknowledgements_) {
    acknowledgements_ = std::make_unique<AcknowledgementsView>();
    acknowledgements_->setWindowTitle("Acknowledgements");
    acknowledgements_->resize(640, 560);
  }
  raise(acknowledgements_.get());
}

void AppWindows::quit() {
  model_.flushPendingSave();
  QApplication::quit();
}

} // namespace noctivar::views
