#include "app/views/Symbols.h"

#include "app/views/ViewKit.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>
#include <numbers>
#include <vector>

namespace noctivar::views {

namespace {

// The check's stroke in a 16 × 16 box.
QPainterPath checkStroke() {
  QPainterPath path;
  path.moveTo(4.6, 8.3);
  path.lineTo(7.0, 10.7);
  path.lineTo(11.5, 5.6);
  return path;
}

// Keeps the alpha of every pixel and paints it in `color`.
QPixmap tinted(QPixmap pixmap, const QColor& color) {
  QPainter p(&pixmap);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pixmap.rect(), color);
  return pixmap;
}

// An icon whose single-colour shapes are drawn in one colour whatever colour the source drew them in.
class TintEngine : public QIconEngine {
public:
  TintEngine(QIcon source, QColor color) : source_(std::move(source)), color_(color) {}
  QIconEngine* clone() const override { return new TintEngine(source_, color_); }
  QString key() const override { return "noctivar-tint"; }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap shape = source_.pixmap(size, QIcon::Normal, state);
    if (shape.isNull()) return shape;
    QColor ink = color_;
    if (mode == QIcon::Disabled) ink.setAlphaF(ink.alphaF() * 0.4f);
    return tinted(shape, ink);
  }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap shape = pixmap(rect.size() * ratio, mode, state);
    shape.setDevicePixelRatio(ratio);
    painter->drawPixmap(rect, shape);
  }

private:
  QIcon source_;
  QColor color_;
};

} // namespace

QPixmap symbolPixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio) {
  const int side = static_cast<int>(std::ceil(size * devicePixelRatio));
  QPixmap out(side, side);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(side / 16.0, side / 16.0);
  QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (symbol) {
  case Symbol::check:
    pen.setWidthF(2.0);
    p.setPen(pen);
    p.drawPath(checkStroke().translated(0, -0.3));
    break;
  case Symbol::checkCircle:
    pen.setWidthF(1.3);
    p.setPen(pen);
    p.drawEllipse(QPointF(8, 8), 6.85, 6.85);
    p.drawPath(checkStroke());
    break;
  case Symbol::checkCircleFill:
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(8, 8), 7.5, 7.5);
    // The check is cut out, so the background shows through it as on any single-colour symbol.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::NoBrush);
    pen.setWidthF(1.9);
    p.setPen(pen);
    p.drawPath(checkStroke());
    break;
  }
  p.end();
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

QIcon symbolicIcon(const char* name, const QColor& color, std::initializer_list<const char*> alternatives) {
  std::vector<const char*> names{name};
  names.insert(names.end(), alternatives.begin(), alternatives.end());
  QIcon source;
  // Only the symbolic forms: a theme's plain icon of the same name may be a coloured picture.
  for (auto it = names.begin(); source.isNull() && it != names.end(); ++it)
    source = QIcon::fromTheme(QString(*it) + "-symbolic");
  for (auto it = names.begin(); source.isNull() && it != names.end(); ++it) source = ownIcon(*it);
  if (source.isNull()) return {};
  return QIcon(new TintEngine(source, color));
}

QIcon gearIcon(const QColor& color) {
  // "emblem-system" is the theme's gear; "preferences-system" is a wrench and screwdriver in some
  // themes, and only our own drawing of it is a gear.
  return symbolicIcon("emblem-system", color, {"preferences-system"});
}

void paintSpinner(QPainter& painter, QPointF centre, double radius, int phase, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(centre);
  QPen pen(color, std::max(1.0, radius * 0.2), Qt::SolidLine, Qt::RoundCap);
  for (int spoke = 0; spoke < 12; ++spoke) {
    // The spoke at `phase` is brightest; those behind it fade out.
    const int behind = ((phase - spoke) % 12 + 12) % 12;
    QColor ink = color;
    ink.setAlphaF(static_cast<float>(color.alphaF() * (1.0 - behind * 0.07)));
    pen.setColor(ink);
    painter.setPen(pen);
    const double angle = spoke * std::numbers::pi / 6;
    const QPointF direction(std::sin(angle), -std::cos(angle));
    painter.drawLine(direction * radius * 0.5, direction * radius);
  }
  painter.restore();
}

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size), timer_(new QTimer(this)) {
  setFixedSize(size, size);
  setAccessibleName("In progress");
  timer_->setInterval(spinnerStepMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    phase_ = (phase_ + 1) % 12;
    update();
  });
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor ink = palette().color(QPalette::WindowText);
  paintSpinner(p, QRectF(rect()).center(), size_ / 2.0 - 0.5, phase_, ink);
}

void Spinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_->start();
}

void Spinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

} // namespace noctivar::views
