#include "app/preview/ScenePreviewView.h"

#include "app/preview/FullscreenPreview.h"
#include "app/preview/WindowOcclusion.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <set>

namespace noctivar::views {

namespace {

// The live previews, for reconsiderAll (main thread only).
std::set<ScenePreviewView*>& livePreviews() {
  static std::set<ScenePreviewView*> views;
  return views;
}

} // namespace

ScenePreviewView::ScenePreviewView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { renderFrame(); });
  clock_.start();
  setMinimumSize(64, 36);
  livePreviews().insert(this);
}

ScenePreviewView::~ScenePreviewView() {
  livePreviews().erase(this);
  timer_.stop();
  renderer_.dismantle(); // waits for a frame in flight, whose handler names this view
}

void ScenePreviewView::reconsiderAll() {
  for (ScenePreviewView* view : livePreviews()) view->updateTimer();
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

bool ScenePreviewView::exposedOnScreen() const {
  if (!isVisible()) return false;
  const QWidget* top = window();
  if (top->isMinimized()) return false;
  const QWindow* handle = top->windowHandle();
  if (!handle || !handle->isExposed()) return false;
  // Clipped by the scroll area (or any other ancestor) down to nothing.
  if (visibleRegion().isEmpty()) return false;
  if (FullscreenPreview::shared().covers(top)) return false;
  return !WindowOcclusion::shared().obscured(handle);
}

void ScenePreviewView::updateTimer() {
  timer_.setInterval(1000 / std::max(fps_, 1));
  const bool run = fps_ != 0 && hasScene_ && renderer_.hasDriver() && exposedOnScreen();
  if (run && !timer_.isActive()) timer_.start();
  if (!run) {
    timer_.stop();
    owed_ = false;
  }
}

void ScenePreviewView::watchWindow() {
  // The window may change when an ancestor is reparented; the state and exposure of the current one
  // decide whether frames are wanted.
  QWidget* top = window();
  if (top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    if (top != this) top->installEventFilter(this);
  }
  QWindow* handle = top->windowHandle();
  if (handle != watchedHandle_) {
    if (watchedHandle_) watchedHandle_->removeEventFilter(this);
    watchedHandle_ = handle;
    if (handle) {
      handle->installEventFilter(this);
      WindowOcclusion::shared().watch(handle);
    }
  }
}

void ScenePreviewView::showEvent(QShowEvent*) {
  watchWindow();
  updateTimer();
}

void ScenePreviewView::hideEvent(QHideEvent*) { updateTimer(); }

bool ScenePreviewView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
  case QEvent::WindowStateChange:
  case QEvent::Expose:
  case QEvent::Show:
  case QEvent::Hide:
    // Delivered before the window acts on it: look again once it has.
    QTimer::singleShot(0, this, [this] { updateTimer(); });
    break;
  default: break;
  }
  return QWidget::eventFilter(watched, event);
}

void ScenePreviewView::renderFrame() {
  if (!renderer_.hasDriver()) return;
  if (!exposedOnScreen()) {
    updateTimer();
    return;
  }
  showFinishedFrame();
  // Outside a window the backing scale is taken as 2.
  const double scale = window() && window()->windowHandle() ? devicePixelRatioF() : 2.0;
  const int w = std::max(1, static_cast<int>(width() * scale));
  const int h = std::max(1, static_cast<int>(height() * scale));
  const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e9 + 1.0;
  const bool started = renderer_.draw(w, h, scale, now, [this] {
    // On the completion thread; the view outlives the call (its renderer waits for the frame).
    QMetaObject::invokeMethod(this, [this] { frameFinished(); }, Qt::QueuedConnection);
  });
  if (started) drawnScale_ = scale;
  owed_ = !started && renderer_.frameInFlight();
}

bool ScenePreviewView::showFinishedFrame() {
  auto frame = renderer_.takeFrame();
  if (!frame) return false;
  // B, G, R, A bytes with alpha ignored are exactly RGB32 on a little-endian machine; the image
  // takes the bytes over instead of copying them.
  auto* bytes = new app::BitmapImage(std::move(*frame));
  QImage next(bytes->bytes.data(), static_cast<int>(bytes->width), static_cast<int>(bytes->height),
              static_cast<qsizetype>(bytes->bytesPerRow()), QImage::Format_RGB32,
              [](void* info) { delete static_cast<app::BitmapImage*>(info); }, bytes);
  next.setDevicePixelRatio(drawnScale_);
  image_ = std::move(next);
  ++frames_;
  update();
  return true;
}

void ScenePreviewView::frameFinished() {
  // Shown at once; the next frame waits for its tick, unless a tick already came while this one
  // was being drawn.
  if (owed_ && timer_.isActive()) {
    renderFrame();
    return;
  }
  showFinishedFrame();
}

void ScenePreviewView::paintEvent(QPaintEvent*) {
  // Something of the view is being painted on screen: frames are wanted again if it was stopped.
  if (!timer_.isActive()) updateTimer();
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
