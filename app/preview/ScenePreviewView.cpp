#include "app/preview/ScenePreviewView.h"

#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <algorithm>

namespace noctivar::views {

ScenePreviewView::ScenePreviewView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { renderFrame(); });
  clock_.start();
  setMinimumSize(64, 36);
}

ScenePreviewView::~ScenePreviewView() {
  timer_.stop();
  renderer_.dismantle();
}

void ScenePreviewView::configure(const engine::SceneType* type, const engine::SceneSettings& settings, uint64_t seed) {
  hasScene_ = type != nullptr;
  if (!type) {
    renderer_.dismantle();
    image_ = {};
    update();
    updateTimer();
    return;
  }
  renderer_.configure(*type, settings, seed);
  updateTimer();
}

void ScenePreviewView::setPreferredFPS(int fps) {
  fps_ = fps;
  updateTimer();
}

void ScenePreviewView::setKeepsAspect(bool keep) {
  keepsAspect_ = keep;
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(keep);
  setSizePolicy(policy);
  updateGeometry();
}

QSize ScenePreviewView::sizeHint() const { return {640, 360}; }

void ScenePreviewView::updateTimer() {
  timer_.setInterval(1000 / std::max(fps_, 1));
  const bool run = fps_ != 0 && isVisible() && hasScene_ && renderer_.hasDriver();
  if (run && !timer_.isActive()) timer_.start();
  if (!run) timer_.stop();
}

void ScenePreviewView::showEvent(QShowEvent*) { updateTimer(); }
void ScenePreviewView::hideEvent(QHideEvent*) { updateTimer(); }

void ScenePreviewView::renderFrame() {
  if (!renderer_.hasDriver()) return;
  // Outside a window the backing scale is taken as 2.
  const double scale = window() && window()->windowHandle() ? devicePixelRatioF() : 2.0;
  const int w = std::max(1, static_cast<int>(width() * scale));
  const int h = std::max(1, static_cast<int>(height() * scale));
  auto frame = renderer_.frame(w, h, scale, static_cast<double>(clock_.nsecsElapsed()) / 1e9 + 1.0);
  if (!frame) return;
  // B, G, R, A bytes with alpha ignored are exactly RGB32 on a little-endian machine.
  QImage next(frame->bytes.data(), static_cast<int>(frame->width), static_cast<int>(frame->height),
              static_cast<qsizetype>(frame->bytesPerRow()), QImage::Format_RGB32);
  image_ = next.copy();
  image_.setDevicePixelRatio(scale);
  ++frames_;
  update();
}

void ScenePreviewView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect());
  if (radius_ > 0) {
    p.fillRect(rect(), palette().window());
    QPainterPath clip;
    clip.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    p.setClipPath(clip);
  }
  p.fillRect(rect(), Qt::black);
  if (!image_.isNull()) p.drawImage(box, image_);
  if (radius_ > 0) {
    p.setClipping(false);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.15f);
    p.setPen(QPen(edge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }
}

} // namespace noctivar::views
