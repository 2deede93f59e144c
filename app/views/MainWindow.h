// The main window: the library grid as the sidebar and the selected scene's detail pane beside it,
// a toolbar link to the settings, and the app menu with About and Acknowledgements.
#pragma once

#include "app/LibraryModel.h"

#include <QMainWindow>

#include <functional>
#include <span>

class QScrollArea;
class QSplitter;

namespace noctivar::views {

class LibraryView;
class SceneDetailView;

class MainWindow : public QMainWindow {
public:
  struct Actions {
    std::function<void()> openAbout;
    std::function<void()> openAcknowledgements;
    std::function<void()> openSettings;
    std::function<void()> openPanel; // null: the panel is reached from the tray only
    std::function<void()> quit;
  };

  MainWindow(app::LibraryModel& model, Actions actions, QWidget* parent = nullptr);

  LibraryView* library() const { return library_; }
  SceneDetailView* detail() const { return detail_; }
  QAction* settingsAction() const { return settings_; }
  // "Settings…" in the app menu, beside About and Acknowledgements.
  QAction* settingsMenuAction() const { return settingsItem_; }
  QAction* aboutAction() const { return about_; }
  QAction* acknowledgementsAction() const { return acknowledgements_; }
  QAction* panelAction() const { return panel_; }
  // "Quit NOCTIVAR" with the desktop's quit keys; the app's other windows hold it too.
  QAction* quitAction() const { return quit_; }

protected:
  void showEvent(QShowEvent*) override;

private:
  void rebuildDetail();
  void releaseFreedMemory();

  app::LibraryModel& model_;
  Actions actions_;
  QSplitter* split_;
  LibraryView* library_;
  QScrollArea* detailScroll_;
  SceneDetailView* detail_ = nullptr;
  std::string detailID_;
  QAction* settings_;
  QAction* settingsItem_;
  QAction* about_;
  QAction* acknowledgements_;
  QAction* panel_ = nullptr;
  QAction* quit_;
  bool thumbnailsTrimmed_ = false;
  std::vector<app::Subscription> subscriptions_;
};

} // namespace noctivar::views
