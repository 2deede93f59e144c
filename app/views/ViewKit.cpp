#include "app/views/ViewKit.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>

namespace noctivar::views {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

void styleFont(QWidget* widget, double factor, QFont::Weight weight) {
  QFont f = widget->font();
  if (f.pointSizeF() > 0)
    f.setPointSizeF(f.pointSizeF() * factor);
  else
    f.setPixelSize(static_cast<int>(f.pixelSize() * factor));
  f.setWeight(weight);
  widget->setFont(f);
}

void dimText(QWidget* widget, double alpha) {
  QPalette p = widget->palette();
  QColor c = p.color(QPalette::WindowText);
  c.setAlphaF(static_cast<float>(alpha));
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  widget->setPalette(p);
}

QIcon themedIcon(const char* name, std::initializer_list<const char*> fallbacks) {
  QIcon icon = QIcon::fromTheme(name);
  if (!icon.isNull()) return icon;
  for (const char* other : fallbacks) {
    icon = QIcon::fromTheme(other);
    if (!icon.isNull()) return icon;
  }
  return {};
}

QIcon appIcon() {
  QIcon themed = QIcon::fromTheme("preferences-desktop-screensaver");
  if (!themed.isNull()) return themed;
  // A screen with a sparkle, drawn once.
  QPixmap pixmap(128, 128);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 16, 0, 100);
  g.setColorAt(0, QColor(40, 30, 90));
  g.setColorAt(1, QColor(10, 10, 30));
  p.setBrush(g);
  p.setPen(QPen(QColor(200, 200, 230), 5));
  p.drawRoundedRect(QRectF(10, 18, 108, 80), 14, 14);
  p.drawLine(44, 112, 84, 112);
  QPainterPath star;
  const QPointF c(64, 58);
  star.moveTo(c.x(), c.y() - 28);
  star.quadTo(c, QPointF(c.x() + 28, c.y()));
  star.quadTo(c, QPointF(c.x(), c.y() + 28));
  star.quadTo(c, QPointF(c.x() - 28, c.y()));
  star.quadTo(c, QPointF(c.x(), c.y() - 28));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 214, 102));
  p.drawPath(star);
  p.end();
  return QIcon(pixmap);
}

QImage toQImage(const app::BitmapImage& image) {
  if (image.width < 1 || image.height < 1) return {};
  QImage view(image.bytes.data(), static_cast<int>(image.width), static_cast<int>(image.height),
              static_cast<qsizetype>(image.bytesPerRow()), QImage::Format_RGB32);
  return view.copy();
}

QWidget* segmented(QButtonGroup* group, const std::vector<std::pair<QString, int>>& options, QWidget* parent) {
  auto* row = new QWidget(parent);
  // The chosen segment must read as chosen at a glance, which the plain checked button does not.
  row->setStyleSheet("QPushButton { padding: 3px 12px; border: 1px solid palette(mid); background: palette(button); }"
                     "QPushButton:hover { background: palette(midlight); }"
                     "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text);"
                     " border-color: palette(highlight); }");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (const auto& [title, id] : options) {
    auto* button = new QPushButton(title, row);
    button->setCheckable(true);
    group->addButton(button, id);
    layout->addWidget(button);
  }
  layout->addStretch(1);
  return row;
}

void selectSegment(QButtonGroup* group, int id) {
  QSignalBlocker block(group);
  // An exclusive group cannot show "none checked".
  group->setExclusive(false);
  for (auto* b : group->buttons()) {
    QSignalBlocker blockButton(b);
    b->setChecked(group->id(b) == id);
  }
  group->setExclusive(true);
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet("QPushButton { color: palette(link); text-align: left; padding: 0; border: none; }");
  return button;
}

} // namespace noctivar::views
