// The main window's sidebar: every scene of the catalogue as a card, in one section per category.
// A click on a card selects the scene in the window only; nothing is saved.
#pragma once

#include "app/LibraryModel.h"
#include "app/SceneCategories.h"

#include <QScrollArea>
#include <QWidget>

#include <span>
#include <vector>

class QGridLayout;
class QLabel;

namespace noctivar::views {

class SceneCard : public QWidget {
public:
  SceneCard(const engine::SceneDescriptor& descriptor, QWidget* parent = nullptr);

  const std::string& sceneID() const { return id_; }
  // The card's width; the picture keeps 16:9.
  void setItemWidth(int width);
  void setThumbnail(std::shared_ptr<const app::BitmapImage> thumbnail);
  void setSelected(bool selected);
  void setActive(bool active);
  bool isSelected() const { return selected_; }
  bool isActive() const { return active_; }
  bool hasThumbnail() const { return !thumbnail_.isNull(); }
  QLabel* checkmark() const { return check_; }

  std::function<void(const std::string&)> onClick;

protected:
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

private:
  friend class PictureBox;
  std::string id_;
  QImage thumbnail_;
  std::shared_ptr<const app::BitmapImage> source_;
  bool selected_ = false;
  bool active_ = false;
  QWidget* picture_;
  QLabel* check_;
};

class LibraryView : public QScrollArea {
public:
  static constexpr int minItemWidth = 220;
  static constexpr int maxItemWidth = 320;
  static constexpr int spacing = 16;

  LibraryView(app::LibraryModel& model, std::span<const engine::SceneType> catalogue, QWidget* parent = nullptr);

  const std::vector<SceneCard*>& cards() const { return cards_; }
  SceneCard* card(const std::string& id) const;
  // The section titles in order.
  QStringList sectionTitles() const;
  int columns() const { return columns_; }

  static QString title(app::SceneCategory category);

protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

private:
  void refreshSelection();
  void refreshActive();
  void refreshThumbnails();
  void relayout();

  app::LibraryModel& model_;
  std::vector<SceneCard*> cards_;
  std::vector<QLabel*> headers_;
  std::vector<QGridLayout*> grids_;
  std::vector<std::vector<SceneCard*>> sections_;
  int columns_ = 0;
  bool shownOnce_ = false;
  std::vector<app::Subscription> subscriptions_;
};

} // namespace noctivar::views
