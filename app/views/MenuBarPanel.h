// The tray panel: what plays where, the playing scene, shuffle and its playlist, next scene, start
// the screen saver, pause the wallpaper, install, and the way to the main window, the settings and
// Quit. Owns no data: every value comes from the model and every control calls it.
// The keyboard: the scene list and the playlist are one Tab stop each, the scene list entered at the
// playing scene; the arrow keys move the focus inside a list, and Space presses what has it.
#pragma once

#include "app/LibraryModel.h"
#include "app/views/OneTabStop.h"
#include "app/views/Symbols.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <span>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace noctivar::views {

class NoteLabel;

class MenuBarPanel : public QWidget {
public:
  struct Actions {
    std::function<void()> openMain;
    std::function<void()> openSettings;
    std::function<void()> quit;
    // False when the screen saver could not be started: the panel says so.
    std::function<bool()> startScreensaver;
  };

  MenuBarPanel(app::LibraryModel& model, Actions actions, QWidget* parent = nullptr);

  QLabel* statusLine() const { return status_; }
  QPushButton* row(const std::string& id) const;
  QLabel* rowCheckmark(const std::string& id) const;
  QLabel* rowThumbnail(const std::string& id) const;
  QCheckBox* shuffleToggle() const { return shuffle_; }
  QCheckBox* playlistToggle(const std::string& id) const;
  QPushButton* nextSceneButton() const { return next_; }
  QPushButton* startScreensaverButton() const { return start_; }
  QCheckBox* pauseToggle() const { return pause_; }
  QPushButton* useAsScreensaverButton() const { return useScreensaver_; }
  QPushButton* useAsWallpaperButton() const { return useWallpaper_; }
  // What the panel says when "Start Screensaver" could not start it; hidden otherwise.
  NoteLabel* startFailedNote() const { return startFailed_; }
  // The small indeterminate indicator of a running install.
  QWidget* progress() const { return progress_; }
  QToolButton* openMainButton() const { return openMain_; }
  QToolButton* settingsButton() const { return settings_; }
  QToolButton* quitButton() const { return quit_; }
  // The scrolling scene list and the scrolling list of playlist toggles.
  QScrollArea* scroller() const { return scroll_; }
  QScrollArea* playlistScroller() const { return playlistScroll_; }

  // The height that shows everything without scrolling.
  int preferredHeight() const;
  // Re-reads everything from the model; never writes back.
  void refresh();

protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

private:
  struct Row {
    QPushButton* button;
    QLabel* thumbnail;
    QLabel* check;
    QCheckBox* toggle;
    std::shared_ptr<const app::BitmapImage> shown;
  };

  app::LibraryModel& model_;
  Actions actions_;
  std::vector<engine::SceneDescriptor> descriptors_;
  std::map<std::string, Row> rows_;
  QLabel* status_;
  QCheckBox* shuffle_;
  QWidget* playlist_;
  QPushButton* next_;
  QPushButton* start_;
  NoteLabel* startFailed_;
  QCheckBox* pause_;
  QPushButton* useScreensaver_;
  QPushButton* useWallpaper_;
  Spinner* progress_;
  QToolButton* openMain_;
  QToolButton* settings_;
  QToolButton* quit_;
  QScrollArea* scroll_;
  QScrollArea* playlistScroll_;
  // The scene rows, entered at the playing scene, and the playlist toggles; they go before the
  // controls, so that they never see one that is gone.
  std::unique_ptr<OneTabStop> rowStop_;
  std::unique_ptr<OneTabStop> toggleStop_;
  std::vector<app::Subscription> subscriptions_;
};

} // namespace noctivar::views
