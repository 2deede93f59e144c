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
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>

namespace noctivar::views {

namespace {

// Escape and the desktop's close keys (Ctrl+W) close a secondary window.
void closesByKeyboard(QWidget* window) {
  QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Close);
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence("Ctrl+W")})
    if (!keys.contains(key)) keys.append(key);
  for (const QKeySequence& key : keys) {
    auto* shortcut = new QShortcut(key, window);
    QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
  }
}

} // namespace

AppWindows::AppWindows(app::LibraryModel& model, app::UserDefaults& defaults) : model_(model), defaults_(defaults) {
  installKeyboardConventions();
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
    if (QProcess::startDetached("xdg-screensaver", {"activate"})) return true;
    platform::Log::app().notice("no screen saver to start (xdg-screensaver is missing)");
    return false;
  };
  panelView_ = new MenuBarPanel(model_, std::move(panelActions), panel_.get());
  layout->addWidget(panelView_);
  panel_->addAction(main_->quitAction());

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
  // The main window opens whatever the policy: without a taskbar entry it is a utility window.
  showMain();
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
    // Changing the flag re-creates the window, which then maps on top: the window the user was in
    // (the settings window, whose switch this is) goes back above it and keeps the focus.
    QWidget* active = QApplication::activeWindow();
    // A tool window has no taskbar entry. Becoming one drops its part in the quit rule, and turning
    // back does not restore it: without it, closing Settings would quit with the main window open.
    main_->setWindowFlag(Qt::Tool, policy == app::ActivationPolicy::accessory);
    main_->setAttribute(Qt::WA_QuitOnClose, true);
    if (!visible) return;
    main_->setAttribute(Qt::WA_ShowWithoutActivating, true);
    main_->show();
    main_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (active && active != main_.get() && active->isVisible()) {
      active->raise();
      active->activateWindow();
    }
  });
}

QRect AppWindows::placedOnScreen(QRect window, QRect area) {
  const QRect frame = window.adjusted(0, -titleBarAllowance, 0, 0);
  if (area.contains(frame)) return window;
  const int width = std::min(window.width(), area.width());
  const int height = std::max(1, std::min(window.height(), area.height() - titleBarAllowance));
  const int x = area.left() + (area.width() - width) / 2;
  const int y = area.top() + titleBarAllowance + (area.height() - titleBarAllowance - height) / 2;
  return {x, y, width, height};
}

void AppWindows::raise(QWidget* window) {
  if (!window->isVisible()) {
    // Wholly on the screen of the main window (else the primary one), wherever the window manager
    // would have put it.
    QScreen* screen = main_ && main_->isVisible() ? main_->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      const QRect at = placedOnScreen(window->geometry(), screen->availableGeometry());
      if (at != window->geometry()) window->setGeometry(at);
    }
  }
  window->show();
  window->raise();
  window->activateWindow();
}

void AppWindows::showMain() { raise(main_.get()); }

QRect AppWindows::panelGeometry(QSize wanted, QRect icon, QRect area) {
  const int width = std::min(wanted.width(), area.width());
  if (!icon.isValid()) {
    // No icon to open beside: the top-right corner of the screen.
    const int height = std::min(wanted.height(), area.height() - 16);
    return {area.right() - width - 8 + 1, area.top() + 8, width, height};
  }
  // Below the icon when it fits there, else above it when it fits there, else on the roomier side,
  // as tall as that side allows; never over the icon.
  const int gap = 4;
  const int below = area.bottom() - (icon.bottom() + gap);
  const int above = (icon.top() - gap) - area.top();
  const bool down = below >= wanted.height() || (above < wanted.height() && below >= above);
  const int height = std::max(1, std::min(wanted.height(), down ? below : above));
  const int x = std::clamp(icon.center().x() - width / 2, area.left(), area.right() - width + 1);
  const int y = down ? icon.bottom() + gap + 1 : icon.top() - gap - height;
  return {x, y, width, height};
}

void AppWindows::showPanel() {
  const QRect icon = tray_->isVisible() ? tray_->geometry() : QRect();
  QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  panel_->setGeometry(panelGeometry({320, panelView_->preferredHeight()}, icon, area));
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void AppWindows::takesAppKeys(QWidget* window) {
  closesByKeyboard(window);
  // The quit keys stay on while this window is open, also with the main window closed.
  window->addAction(main_->quitAction());
}

void AppWindows::showSettings() {
  if (!settings_ && makeSettings) {
    settings_ = makeSettings(model_, defaults_, *this);
    takesAppKeys(settings_.get());
  }
  if (settings_) raise(settings_.get());
}

void AppWindows::showAbout() {
  if (!about_) {
    about_ = std::make_unique<AboutView>([this] { showAcknowledgements(); });
    about_->setWindowTitle("About NOCTIVAR");
    takesAppKeys(about_.get());
    about_->setFixedSize(360, about_->layout()->heightForWidth(360) > 0 ? about_->layout()->heightForWidth(360)
                                                                         : about_->sizeHint().height());
  }
  raise(about_.get());
}

void AppWindows::showAcknowledgements() {
  if (!acknowledgements_) {
    acknowledgements_ = std::make_unique<AcknowledgementsView>();
    acknowledgements_->setWindowTitle("Acknowledgements");
    takesAppKeys(acknowledgements_.get());
    acknowledgements_->resize(640, 560);
  }
  raise(acknowledgements_.get());
}

void AppWindows::quit() {
  model_.flushPendingSave();
  QApplication::quit();
}

} // namespace noctivar::views
