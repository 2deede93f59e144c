// The main window's sidebar: every scene of the catalogue as a card, in one section per category.
// A click on a card selects the scene in the window only; nothing is saved.
// The keyboard: the grid is one Tab stop, entered at the selected card; the arrow keys move the
// focus between cards (by a row up and down), the page keys by a page of rows, Home and End to the
// first and last card, and Space or Return selects the focused card.
#pragma once

#include "app/LibraryModel.h"
#include "app/SceneCategories.h"
#include "app/views/OneTabStop.h"

#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <memory>
#include <span>
#include <vector>

class QGridLayout;
class QTimer;

namespace noctivar::views {

// A scene's summary: at most two lines, the second ending in "…" when the text goes on, and always
// two lines high, with room for the ink below the second line's baseline.
class SummaryText : public QWidget {
public:
  static constexpr int maxLines = 2;
  explicit SummaryText(QString text, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  // The lines as drawn at the current width.
  const QStringList& shownLines() const { return lines_; }
  // The fixed height: two lines of the widget's font.
  static int heightFor(const QFont& font);

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;

private:
  void breakLines();
  QString text_;
  QStringList lines_;
};

// A section's title on the bar background, stretched to the grid's width.
class SectionHeader : public QLabel {
public:
  explicit SectionHeader(const QString& title, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent*) override;
};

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
  QWidget* picture() const { return picture_; }
  SummaryText* summary() const { return summary_; }
  // What a click does (also the press of a keyboard or an assistive technology).
  void activate();

  std::function<void(const std::string&)> onClick;

protected:
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

private:
  friend class PictureBox;
  std::string id_;
  QImage thumbnail_;
  std::shared_ptr<const app::BitmapImage> source_;
  bool selected_ = false;
  bool active_ = false;
  QWidget* picture_;
  QLabel* check_;
  SummaryText* summary_;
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
  // The navigation title above the grid.
  QLabel* titleBar() const { return title_; }
  // The header of the section at the top of the view while that section scrolls under it; hidden
  // while the first header is still in its place.
  SectionHeader* pinnedHeader() const { return pinned_; }

  static QString title(app::SceneCategory category);

protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

private:
  void refreshSelection();
  void refreshActive();
  void refreshThumbnails();
  void relayout();
  void updatePinnedHeader();
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The card an arrow, page, Home or End `key` moves the focus to from `card`; `card` itself at
  // the grid's edge; null for another key.
  SceneCard* neighbour(const SceneCard* card, int key) const;
  // The cards as the grid shows them: each section's in rows of columns().
  std::vector<std::span<SceneCard* const>> rows() const;
  void scrollToCard(SceneCard* card);

  app::LibraryModel& model_;
  std::vector<SceneCard*> cards_;
  // The cards, entered at the selected one; goes before them, so that it never sees one that is gone.
  std::unique_ptr<OneTabStop> tabStop_;
  QLabel* title_;
  SectionHeader* pinned_;
  std::vector<SectionHeader*> headers_;
  std::vector<QGridLayout*> grids_;
  std::vector<std::vector<SceneCard*>> sections_;
  int columns_ = 0;
  bool shownOnce_ = false;
  std::vector<app::Subscription> subscriptions_;
};

} // namespace noctivar::views
