#include "app/views/LibraryView.h"

#include "app/views/ViewKit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace noctivar::views {

// The card's 16:9 picture: the thumbnail, or black with a progress mark while there is none.
class PictureBox : public QWidget {
public:
  explicit PictureBox(SceneCard* card) : QWidget(card), card_(card) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return w * 9 / 16; }
  QSize sizeHint() const override { return {LibraryView::minItemWidth, LibraryView::minItemWidth * 9 / 16}; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    p.save();
    p.setClipPath(shape);
    p.fillRect(box, Qt::black);
    if (!card_->thumbnail_.isNull()) {
      // Fill 16:9: scale to cover and crop the overflow.
      QSizeF img = card_->thumbnail_.size();
      QSizeF fill = img.scaled(box.size(), Qt::KeepAspectRatioByExpanding);
      QRectF target(box.center().x() - fill.width() / 2, box.center().y() - fill.height() / 2, fill.width(),
                    fill.height());
      p.drawImage(target, card_->thumbnail_);
    } else {
      const double r = 9;
      QPen pen(QColor(255, 255, 255, 180), 2.2);
      pen.setCapStyle(Qt::RoundCap);
      p.setPen(pen);
      p.drawArc(QRectF(box.center().x() - r, box.center().y() - r, 2 * r, 2 * r), 90 * 16, 270 * 16);
    }
    p.restore();
    if (card_->hasFocus()) {
      // The keyboard focus: a dashed ring just outside the picture's edge.
      QPen focus(palette().color(QPalette::Highlight), 1.5, Qt::DashLine);
      p.setPen(focus);
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 11, 11);
    }
    if (card_->selected_) {
      p.setPen(QPen(palette().color(QPalette::Highlight), 2.5));
      p.drawRoundedRect(box.adjusted(1.25, 1.25, -1.25, -1.25), 9, 9);
    } else {
      QColor edge = palette().color(QPalette::WindowText);
      edge.setAlphaF(0.08f);
      p.setPen(QPen(edge, 1));
      p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
  }

private:
  SceneCard* card_;
};

SceneCard::SceneCard(const engine::SceneDescriptor& descriptor, QWidget* parent) : QWidget(parent), id_(descriptor.id) {
  setObjectName(qs("card-" + descriptor.id));
  setAccessibleName(qs(descriptor.name));
  setAccessibleDescription("button");
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  picture_ = new PictureBox(this);
  column->addWidget(picture_);

  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(6);
  auto* name = plainLabel(qs(descriptor.name), this);
  styleFont(name, 1.05, QFont::DemiBold);
  titleRow->addWidget(name);
  check_ = new QLabel(this);
  // The mark in the accent colour, whatever colour the theme drew it in.
  QPixmap mark = themedIcon("emblem-default", {"object-select"}).pixmap(16, 16);
  {
    QPainter tint(&mark);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(mark.rect(), palette().color(QPalette::Highlight));
  }
  check_->setPixmap(mark);
  check_->setToolTip("Current screensaver scene");
  check_->setVisible(false);
  titleRow->addWidget(check_);
  titleRow->addStretch(1);
  column->addLayout(titleRow);

  auto* summary = plainLabel(qs(descriptor.summary), this);
  summary->setWordWrap(true);
  styleFont(summary, 0.85);
  dimText(summary);
  summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Always two lines high; a longer summary is cut at two lines.
  summary->setFixedHeight(QFontMetrics(summary->font()).lineSpacing() * 2);
  column->addWidget(summary);
}

void SceneCard::setItemWidth(int width) {
  setFixedWidth(width);
  picture_->setFixedHeight(width * 9 / 16);
}

void SceneCard::setThumbnail(std::shared_ptr<const app::BitmapImage> thumbnail) {
  if (thumbnail == source_) return;
  source_ = std::move(thumbnail);
  thumbnail_ = source_ ? toQImage(*source_) : QImage();
  picture_->update();
}

void SceneCard::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  picture_->update();
}

void SceneCard::setActive(bool active) {
  active_ = active;
  check_->setVisible(active);
}

void SceneCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onClick) onClick(id_);
}

void SceneCard::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  picture_->update();
}

void SceneCard::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  picture_->update();
}

void SceneCard::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && onClick) {
    onClick(id_);
    return;
  }
  QWidget::keyPressEvent(event);
}

QString LibraryView::title(app::SceneCategory category) {
  switch (category) {
  case app::SceneCategory::originals: return "NOCTIVAR Originals";
  case app::SceneCategory::retro: return "Retro Classics";
  case app::SceneCategory::games: return "Games";
  case app::SceneCategory::clocks: return "Clocks";
  }
  return {};
}

LibraryView::LibraryView(app::LibraryModel& model, std::span<const engine::SceneType> catalogue, QWidget* parent)
    : QScrollArea(parent), model_(model) {
  setWindowTitle("Library");
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(spacing, spacing, spacing, spacing);
  column->setSpacing(spacing);
  for (auto category : app::SceneCategories::allCases) {
    auto* header = plainLabel(title(category), content);
    styleFont(header, 1.25, QFont::DemiBold);
    header->setContentsMargins(0, 6, 0, 6);
    headers_.push_back(header);
    column->addWidget(header);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(spacing);
    grid->setVerticalSpacing(spacing);
    grids_.push_back(grid);
    column->addLayout(grid);
    std::vector<SceneCard*> section;
    for (const auto& descriptor : app::SceneCategories::scenes(category, catalogue)) {
      auto* card = new SceneCard(descriptor, content);
      card->onClick = [this](const std::string& id) { model_.setSelectedSceneID(id); };
      cards_.push_back(card);
      section.push_back(card);
    }
    sections_.push_back(std::move(section));
  }
  column->addStretch(1);
  setWidget(content);

  using M = app::LibraryModel::Member;
  subscriptions_.push_back(model_.observe(M::selectedSceneID, [this] { refreshSelection(); }));
  subscriptions_.push_back(model_.observe(M::settings, [this] { refreshActive(); }));
  subscriptions_.push_back(model_.observe(M::thumbnails, [this] { refreshThumbnails(); }));
  refreshSelection();
  refreshActive();
  refreshThumbnails();
  relayout();
}

SceneCard* LibraryView::card(const std::string& id) const {
  for (auto* c : cards_)
    if (c->sceneID() == id) return c;
  return nullptr;
}

QStringList LibraryView::sectionTitles() const {
  QStringList out;
  for (auto* h : headers_) out << h->text();
  return out;
}

void LibraryView::refreshSelection() {
  for (auto* c : cards_) c->setSelected(c->sceneID() == model_.selectedSceneID());
}

void LibraryView::refreshActive() {
  for (auto* c : cards_) c->setActive(c->sceneID() == model_.settings().selectedSceneID);
}

void LibraryView::refreshThumbnails() {
  for (auto* c : cards_) c->setThumbnail(model_.thumbnail(c->sceneID()));
}

void LibraryView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  relayout();
}

void LibraryView::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  // At start the selected card is in view, once the grid has its layout.
  QTimer::singleShot(0, this, [this] {
    if (SceneCard* selected = card(model_.selectedSceneID())) ensureWidgetVisible(selected, 0, spacing);
  });
}

void LibraryView::relayout() {
  // One adaptive column set: as many items of at least 220 points as fit, each at most 320.
  const int available = std::max(minItemWidth, viewport()->width() - 2 * spacing);
  const int columns = std::max(1, (available + spacing) / (minItemWidth + spacing));
  const int itemWidth = std::min(maxItemWidth, (available - (columns - 1) * spacing) / columns);
  for (auto* c : cards_) c->setItemWidth(itemWidth);
  if (columns == columns_) return;
  columns_ = columns;
  for (size_t s = 0; s < sections_.size(); ++s) {
    for (auto* c : sections_[s]) grids_[s]->removeWidget(c);
    for (size_t i = 0; i < sections_[s].size(); ++i)
      grids_[s]->addWidget(sections_[s][i], static_cast<int>(i) / columns, static_cast<int>(i) % columns,
                           Qt::AlignLeft | Qt::AlignTop);
    grids_[s]->setColumnStretch(columns, 1);
  }
}

} // namespace noctivar::views
