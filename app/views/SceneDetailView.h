// The main window's detail column for one scene: the live preview, name and credits, the install
// actions, the install status line and the scene's settings form. Holds no state; built anew when
// the window's selection changes.
#pragma once

#include "app/LibraryModel.h"
#include "app/views/Symbols.h"

#include <QPointer>
#include <QWidget>

#include <span>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QAction;

namespace noctivar::views {

class ScenePreviewView;
class SettingsFormView;

class SceneDetailView : public QWidget {
public:
  static constexpr uint64_t previewSeed = 96624215;

  SceneDetailView(app::LibraryModel& model, std::span<const engine::SceneType> catalogue,
                  engine::SceneDescriptor descriptor, QWidget* parent = nullptr);

  const engine::SceneDescriptor& descriptor() const { return descriptor_; }
  ScenePreviewView* preview() const { return preview_; }
  QPushButton* screensaverButton() const { return setScreensaver_; }
  QPushButton* wallpaperButton() const { return setWallpaper_; }
  QToolButton* moreButton() const { return more_; }
  QAction* bothAction() const { return setBoth_; }
  QAction* chooseAction() const { return choose_; }
  QAction* openScreenSaverSettingsAction() const { return openScreenSaver_; }
  QAction* openWallpaperSettingsAction() const { return openWallpaper_; }
  QPushButton* fullScreenButton() const { return fullScreen_; }
  QWidget* statusLine() const { return status_; }
  QLabel* statusLabel() const { return statusText_; }
  QLabel* statusIcon() const { return statusIcon_; }
  // The small progress indicator of a running install.
  QWidget* statusBusy() const { return statusBusy_; }
  QPushButton* chooseByHandButton() const { return chooseByHand_; }
  // What the pane says when the desktop's settings could not be opened; hidden otherwise.
  QLabel* settingsNotFoundNote() const { return settingsNotFound_; }
  SettingsFormView* form() const { return form_; }
  QVBoxLayout* column() const { return column_; }

  // "Preview Full Screen": the scene full screen with its current settings (mirrored when the
  // display mode is); nothing when the catalogue has no such scene.
  void previewFullScreen();

private:
  // Opens the desktop's settings for `pane`, or says that it could not.
  void openSettings(app::ScreensaverInstaller::Pane pane);
  void refreshPreview();
  void refreshStatus();
  static void styleProminent(QPushButton* button);

  app::LibraryModel& model_;
  const engine::SceneType* type_;
  engine::SceneDescriptor descriptor_;
  QVBoxLayout* column_;
  ScenePreviewView* preview_;
  QPushButton* setScreensaver_;
  QPushButton* setWallpaper_;
  QToolButton* more_;
  QAction* setBoth_;
  QAction* choose_;
  QAction* openScreenSaver_;
  QAction* openWallpaper_;
  QPushButton* fullScreen_;
  QLabel* settingsNotFound_;
  QWidget* status_;
  QLabel* statusIcon_;
  QLabel* statusText_;
  Spinner* statusBusy_;
  QPushButton* chooseByHand_;
  SettingsFormView* form_;
  // While an install runs: the main button that had the focus when it was disabled, and where the
  // focus went then.
  QPointer<QWidget> pressed_;
  QPointer<QWidget> movedTo_;
  std::vector<app::Subscription> subscriptions_;
};

} // namespace noctivar::views
