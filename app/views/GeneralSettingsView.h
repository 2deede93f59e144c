// The settings window's content: the playing scene, shuffle and its playlist, the app's presence in
// the tray and the taskbar, the wallpaper pause, the display mode and the frame-rate cap. Scene
// choices write the model's settings and schedule a save; the presence switches write the user
// defaults. Refreshing from the model never writes back.
#pragma once

#include "app/LibraryModel.h"
#include "app/UserDefaults.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QAbstractButton;
class QScrollArea;

namespace noctivar::views {

class AppWindows;

class GeneralSettingsView : public QWidget {
public:
  // `applyDockPolicy` runs on every change of "Show in Dock" (not when the pane is first shown).
  GeneralSettingsView(app::LibraryModel& model, app::UserDefaults& defaults, std::function<void()> applyDockPolicy,
                      QWidget* parent = nullptr);

  // The settings window: this pane in a scroller, 480 wide, as tall as its content or the screen.
  static std::unique_ptr<QWidget> makeWindow(app::LibraryModel& model, app::UserDefaults& defaults, AppWindows& app);

  QComboBox* scenePicker() const { return scene_; }
  QCheckBox* shuffleToggle() const { return shuffle_; }
  QCheckBox* playlistToggle(const std::string& id) const;
  QCheckBox* menuBarToggle() const { return menuBar_; }
  QCheckBox* dockToggle() const { return dock_; }
  QCheckBox* pauseToggle() const { return pause_; }
  QAbstractButton* displayModeButton(engine::DisplayMode mode) const;
  QLabel* displayNote() const { return displayNote_; }
  QAbstractButton* frameRateButton(int fps) const;

  void refresh();

private:
  app::LibraryModel& model_;
  app::UserDefaults& defaults_;
  std::function<void()> applyDockPolicy_;
  std::vector<engine::SceneDescriptor> descriptors_;
  QComboBox* scene_;
  QCheckBox* shuffle_;
  QWidget* playlist_;
  std::map<std::string, QCheckBox*> toggles_;
  QCheckBox* menuBar_;
  QCheckBox* dock_;
  QCheckBox* pause_;
  QButtonGroup* modes_;
  QLabel* displayNote_;
  QButtonGroup* rates_;
  std::vector<app::Subscription> subscriptions_;
};

} // namespace noctivar::views
