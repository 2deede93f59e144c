#include "app/views/LibraryView.h"

#include "app/views/Symbols.h"
#include "app/views/ViewKit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace noctivar::views {

namespace {

// The bar background of the section headers: the window's colour, so that the cards scrolling under
// a pinned header never show through its title.
QColor barColor(const QPalette& palette) { return palette.color(QPalette::Window); }

// A card is a button to assistive technologies: its name, its summary, and a press action that
// selects it like a click.
class CardAccessible : public QAccessibleWidget {
public:
  explicit CardAccessible(SceneCard* card) : QAccessibleWidget(card, QAccessible::Button), card_(card) {}
  QStringList actionNames() const override { return QStringList(pressAction()) << QAccessibleWidget::actionNames(); }
  void doAction(const QString& name) override {
    if (name == pressAction())
      card_->activate();
    else
      QAccessibleWidget::doAction(name);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = card_->isSelected();
    return s;
  }

private:
  SceneCard* card_;
};

QAccessibleInterface* cardAccessible(const QString&, QObject* object) {
  if (auto* card = dynamic_cast<SceneCard*>(object)) return new CardAccessible(card);
  return nullptr;
}

} // namespace

// The card's 16:9 picture: the thumbnail, or black with a turning progress mark while there is none.
class PictureBox : public QWidget {
public:
  explicit PictureBox(SceneCard* card) : QWidget(card), card_(card), spin_(new QTimer(this)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    spin_->setInterval(spinnerStepMs);
    connect(spin_, &QTimer::timeout, this, [this] {
      phase_ = (phase_ + 1) % 12;
      update();
    });
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return w * 9 / 16; }
  QSize sizeHint() const override { return {LibraryView::minItemWidth, LibraryView::minItemWidth * 9 / 16}; }
  // The mark turns only while it can be seen: no thumbnail and shown.
  void updateSpinning() {
    const bool spinning = card_->thumbnail_.isNull() && isVisible();
    if (spinning && !spin_->isActive()) spin_->start();
    if (!spinning) spin_->stop();
  }

protected:
  void showEvent(QShowEvent*) override { updateSpinning(); }
  // Hidden also while the card is being destroyed, when its members are gone: only the timer is touched.
  void hideEvent(QHideEvent*) override { spin_->stop(); }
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
      paintSpinner(p, box.center(), 9, phase_, QColor(255, 255, 255, 200));
    }
    p.restore();
    p.setBrush(Qt::NoBrush);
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
  QTimer* spin_;
  int phase_ = 0;
};

SummaryText::SummaryText(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(text_);
  setFixedHeight(heightFor(font()));
}

int SummaryText::heightFor(const QFont& font) {
  // Lines advance by the font's fractional line spacing; two of them, rounded up, hold the ink of
  // the second line's descenders.
  return static_cast<int>(std::ceil(QFontMetricsF(font).lineSpacing() * maxLines));
}

void SummaryText::breakLines() {
  lines_.clear();
  const qreal width = std::max(1, contentsRect().width());
  QTextLayout layout(text_, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<std::pair<int, int>> spans;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    spans.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();
  for (size_t i = 0; i < spans.size() && i < maxLines; ++i) {
    const bool last = i + 1 == maxLines && spans.size() > maxLines;
    if (last) {
      // The text goes on: the rest of it, cut to the line with "…".
      const QString rest = text_.mid(spans[i].first).simplified();
      lines_ << QFontMetricsF(font()).elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
    } else {
      lines_ << text_.mid(spans[i].first, spans[i].second).trimmed();
    }
  }
}

void SummaryText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  const QFontMetricsF metrics(font());
  const QRect area = contentsRect();
  for (int i = 0; i < lines_.size(); ++i)
    p.drawText(QPointF(area.left(), area.top() + metrics.ascent() + i * metrics.lineSpacing()), lines_[i]);
}

void SummaryText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  breakLines();
}

void SummaryText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    setFixedHeight(heightFor(font()));
    breakLines();
    update();
  }
}

SectionHeader::SectionHeader(const QString& title, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(title);
  setContentsMargins(0, 6, 0, 6);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void SectionHeader::paintEvent(QPaintEvent* event) {
  {
    QPainter p(this);
    p.fillRect(rect(), barColor(palette()));
    QColor hairline = palette().color(QPalette::WindowText);
    hairline.setAlphaF(0.1f);
    p.fillRect(QRect(0, height() - 1, width(), 1), hairline);
  }
  QLabel::paintEvent(event);
}

SceneCard::SceneCard(const engine::SceneDescriptor& descriptor, QWidget* parent) : QWidget(parent), id_(descriptor.id) {
  static const bool accessible = [] {
    QAccessible::installFactory(cardAccessible);
    return true;
  }();
  (void)accessible;
  setObjectName(qs("card-" + descriptor.id));
  setAccessibleName(qs(descriptor.name));
  setAccessibleDescription(qs(descriptor.summary));
  setFocusPolicy(Qt::StrongFocus);
  // The keyboard focus is the app's ring around the whole card, a gap clear of the picture's
  // selection border and of the summary's last line, so that it never reads as the selection.
  showsFocusRing(this, focusRingOutset + 3);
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
  // The check in a disc, in the accent colour.
  check_->setPixmap(symbolPixmap(Symbol::checkCircleFill, palette().color(QPalette::Highlight), 15, devicePixelRatioF()));
  check_->setToolTip("Current screensaver scene");
  check_->setVisible(false);
  titleRow->addWidget(check_);
  titleRow->addStretch(1);
  column->addLayout(titleRow);

  summary_ = new SummaryText(qs(descriptor.summary), this);
  styleFont(summary_, 0.85);
  dimText(summary_);
  column->addWidget(summary_);
}

void SceneCard::setItemWidth(int width) {
  setFixedWidth(width);
  picture_->setFixedHeight(width * 9 / 16);
}

void SceneCard::setThumbnail(std::shared_ptr<const app::BitmapImage> thumbnail) {
  if (thumbnail == source_) return;
  source_ = std::move(thumbnail);
  thumbnail_ = source_ ? toQImage(*source_) : QImage();
  static_cast<PictureBox*>(picture_)->updateSpinning();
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

void SceneCard::activate() {
  if (onClick) onClick(id_);
}

void SceneCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) activate();
}

void SceneCard::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
    activate();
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
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  // The navigation title sits above the scrolling grid, in the margin kept free for it.
  title_ = plainLabel("Library", this);
  title_->setObjectName("navigation-title");
  styleFont(title_, 1.15, QFont::Bold);
  title_->setContentsMargins(spacing, 8, spacing, 8);
  title_->setAccessibleName("Library");
  setViewportMargins(0, title_->sizeHint().height(), 0, 0);
  // The scroll bar starts below the title, beside the grid it scrolls.
  auto* barGap = new QWidget(this);
  barGap->setFixedHeight(title_->sizeHint().height());
  addScrollBarWidget(barGap, Qt::AlignTop);
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(spacing, spacing, spacing, spacing);
  column->setSpacing(spacing);
  for (auto category : app::SceneCategories::allCases) {
    auto* header = new SectionHeader(title(category), content);
    styleFont(header, 1.25, QFont::DemiBold);
    header->installEventFilter(this); // a header that moves moves the pinned one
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
  tabStop_ = std::make_unique<OneTabStop>(std::vector<QWidget*>(cards_.begin(), cards_.end()));
  tabStop_->entry = [this] { return card(model_.selectedSceneID()); };
  tabStop_->neighbour = [this](QWidget* from, int key) { return neighbour(static_cast<SceneCard*>(from), key); };
  tabStop_->reveal = [this](QWidget* member) { scrollToCard(static_cast<SceneCard*>(member)); };
  // The header of the section under the top edge, pinned there over the grid.
  pinned_ = new SectionHeader({}, viewport());
  pinned_->setObjectName("pinned-header");
  pinned_->setFont(headers_.front()->font());
  pinned_->hide();
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updatePinnedHeader(); });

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
  tabStop_->update();
}

void LibraryView::scrollToCard(SceneCard* card) {
  // Clear of the pinned header above it, with room for the focus ring.
  ensureWidgetVisible(card, 0, spacing + headers_.front()->height());
}

std::vector<std::span<SceneCard* const>> LibraryView::rows() const {
  std::vector<std::span<SceneCard* const>> out;
  const size_t columns = static_cast<size_t>(std::max(1, columns_));
  for (const auto& section : sections_)
    for (size_t i = 0; i < section.size(); i += columns)
      out.emplace_back(section.data() + i, std::min(columns, section.size() - i));
  return out;
}

SceneCard* LibraryView::neighbour(const SceneCard* card, int key) const {
  const auto at = std::ranges::find(cards_, card);
  if (at == cards_.end()) return nullptr;
  switch (key) {
  // Left and right go on across rows and sections, in reading order.
  case Qt::Key_Left: return at == cards_.begin() ? *at : *(at - 1);
  case Qt::Key_Right: return at + 1 == cards_.end() ? *at : *(at + 1);
  case Qt::Key_Home: return cards_.front();
  case Qt::Key_End: return cards_.back();
  case Qt::Key_Up:
  case Qt::Key_Down:
  case Qt::Key_PageUp:
  case Qt::Key_PageDown: break;
  default: return nullptr;
  }
  // The others go by rows, across sections, to the card in the same column (the last card of a
  // shorter row).
  const auto lines = rows();
  size_t row = 0;
  while (std::ranges::find(lines[row], card) == lines[row].end()) ++row;
  const size_t column = static_cast<size_t>(std::ranges::find(lines[row], card) - lines[row].begin());
  const size_t last = lines.size() - 1;
  auto top = [&](size_t r) { return lines[r].front()->y(); };
  // A page: what the view shows below the pinned header.
  const int page = viewport()->height() - headers_.front()->height();
  size_t to = row;
  if (key == Qt::Key_Down) to = std::min(row + 1, last);
  if (key == Qt::Key_Up) to = row == 0 ? 0 : row - 1;
  if (key == Qt::Key_PageDown || key == Qt::Key_PageUp)
    to = pageStep(row, lines.size(), key == Qt::Key_PageDown, top, page);
  return lines[to][std::min(column, lines[to].size() - 1)];
}

void LibraryView::refreshActive() {
  for (auto* c : cards_) c->setActive(c->sceneID() == model_.settings().selectedSceneID);
}

void LibraryView::refreshThumbnails() {
  for (auto* c : cards_) c->setThumbnail(model_.thumbnail(c->sceneID()));
}

void LibraryView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  title_->setGeometry(0, 0, width(), title_->sizeHint().height());
  relayout();
  updatePinnedHeader();
}

bool LibraryView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize) updatePinnedHeader();
  return QScrollArea::eventFilter(watched, event);
}

void LibraryView::updatePinnedHeader() {
  if (!pinned_ || !widget()) return;
  // The section under the top edge is the last whose header has gone above it.
  const int top = -widget()->y();
  int current = -1;
  for (size_t i = 0; i < headers_.size(); ++i)
    if (headers_[i]->y() < top) current = static_cast<int>(i);
  if (current < 0) {
    pinned_->hide();
    return;
  }
  const SectionHeader* header = headers_[static_cast<size_t>(current)];
  // The next section's header pushes it up and out as it arrives.
  int y = 0;
  if (static_cast<size_t>(current) + 1 < headers_.size())
    y = std::min(0, headers_[static_cast<size_t>(current) + 1]->y() - top - header->height());
  pinned_->setText(header->text());
  pinned_->setGeometry(header->x() + widget()->x(), y, header->width(), header->height());
  pinned_->show();
  pinned_->raise();
}

void LibraryView::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  // At start the selected card is in view, once the grid has its layout.
  QTimer::singleShot(0, this, [this] {
    if (SceneCard* selected = card(model_.selectedSceneID())) scrollToCard(selected);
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
