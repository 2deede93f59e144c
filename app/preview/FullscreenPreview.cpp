#include "app/preview/FullscreenPreview.h"

#include "app/preview/ScenePreviewView.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <malloc.h>
#include <optional>

namespace noctivar::views {

FullscreenPreview& FullscreenPreview::shared() {
  static FullscreenPreview* preview = new FullscreenPreview(); // lives as long as the application
  return *preview;
}

FullscreenPreview::FullscreenPreview() {
  screens = [] { return QGuiApplication::screens(); };
  now = [] {
    static QElapsedTimer clock = [] {
      QElapsedTimer c;
      c.start();
      return c;
    }();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
  };
  entropy = [] { return QRandomGenerator::system()->generate64(); };
}

const std::vector<QWidget*> FullscreenPreview::windows() const {
  std::vector<QWidget*> out;
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

bool FullscreenPreview::covers(const QWidget* window) const {
  if (!session_.running() || windows_.empty()) return false;
  return std::none_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == window; });
}

void FullscreenPreview::start(const engine::SceneType& type, const engine::SceneSettings& settings, bool mirrored) {
  stop();
  // A new preview takes the keyboard over again.
  swallowing_ = false;
  const QList<QScreen*> list = screens();
  const QPoint mouse = QCursor::pos();
  if (!session_.start(static_cast<int>(list.size()), {double(mouse.x()), double(mouse.y())}, now())) return;

  seeds_ = FullscreenSession::seeds(entropy(), static_cast<int>(list.size()), mirrored);
  for (qsizetype i = 0; i < list.size(); ++i) {
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setWindowTitle("NOCTIVAR Preview");
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette black = window->palette();
    black.setColor(QPalette::Window, Qt::black);
    window->setPalette(black);
    window->setAutoFillBackground(true);
    window->setMouseTracking(true);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ScenePreviewView(window.get());
    view->setMouseTracking(true);
    view->setPreferredFPS(60);
    layout->addWidget(view);
    window->setGeometry(list[i]->geometry());
    window->show();
    if (window->windowHandle()) window->windowHandle()->setScreen(list[i]);
    window->setGeometry(list[i]->geometry());
    view->configure(&type, settings, seeds_[static_cast<size_t>(i)]);
    handles_.push_back({window->windowHandle(), false});
    windows_.push_back(std::move(window));
  }
  QGuiApplication::setOverrideCursor(Qt::BlankCursor);
  pointerHidden_ = true;
  monitoring_ = true;
  updateFilter();
  // The first second counts from when the windows are there; each one that appears later on the
  // screen starts it again (see the event filter), so a slow start never eats into it.
  session_.arm(now());
  if (!windows_.empty()) {
    windows_.front()->raise();
    windows_.front()->activateWindow();
  }
  // The previews under it stop drawing.
  ScenePreviewView::reconsiderAll();
}

void FullscreenPreview::stop() {
  session_.stop();
  // Undo what was done, whether or not a window was made.
  monitoring_ = false;
  updateFilter();
  // The event that ends the preview may be on its way to one of these windows: they go once it is
  // delivered. Hidden, their previews stop drawing at once.
  for (auto& window : windows_) {
    window->hide();
    ++closing_;
    QObject::connect(window.get(), &QObject::destroyed, this, [this] {
      if (--closing_ == 0) releaseFreedMemory();
    });
    window.release()->deleteLater();
  }
  windows_.clear();
  handles_.clear();
  seeds_.clear();
  if (pointerHidden_) {
    QGuiApplication::restoreOverrideCursor();
    pointerHidden_ = false;
  }
  ScenePreviewView::reconsiderAll(); // the previews it covered draw again
}

void FullscreenPreview::releaseFreedMemory() {
  // Workaround, measured: the GPU layer has malloc keep freed memory for reuse (its "llvmpipe heap
  // churn" settings), so the screen-sized targets, read-backs and scene data of the preview stayed
  // with the process once it ended: 77-82 MB at 1920x1080. Trimmed as the windows went, 17 MB came
  // back; the rest is let go a little later, as the GL context draws its next frames (the pane's
  // preview). A second later, it all goes back to the system.
  QTimer::singleShot(releaseDelayMs, this, [this] {
    if (!session_.running()) malloc_trim(0);
  });
}

void FullscreenPreview::updateFilter() {
  const bool wanted = monitoring_ || swallowing_;
  if (wanted == filtering_) return;
  if (wanted)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
  filtering_ = wanted;
}

namespace {

// The modifiers a combination is made of; a modifier key holds down its own.
constexpr Qt::KeyboardModifiers combinationModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

Qt::KeyboardModifiers modifierOf(int key) {
  switch (key) {
  case Qt::Key_Shift: return Qt::ShiftModifier;
  case Qt::Key_Control: return Qt::ControlModifier;
  case Qt::Key_Alt: return Qt::AltModifier;
  case Qt::Key_Meta:
  case Qt::Key_Super_L:
  case Qt::Key_Super_R: return Qt::MetaModifier;
  default: return {};
  }
}

} // namespace

void FullscreenPreview::startSwallowing(const QKeyEvent& ending) {
  // A key event's modifiers are those held right after it: with a modifier key, its own.
  held_ = ending.modifiers() & combinationModifiers;
  swallowing_ = true;
}

bool FullscreenPreview::swallow(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // What is still held shows in every event: a modifier missing from one was let go, and a modifier
  // pressed anew was let go before, wherever its release went.
  held_ &= key->modifiers();
  if (type != QEvent::KeyRelease) held_ &= ~modifierOf(key->key());
  // A release, or a repeat of a key held since before the end, belongs to the combination; so does
  // a new press while a modifier of it is down. Any other new press is the user's own again.
  const bool partOfIt = type == QEvent::KeyRelease || key->isAutoRepeat() || held_ != Qt::NoModifier;
  if (!partOfIt) {
    swallowing_ = false;
    updateFilter();
    return false;
  }
  if (type == QEvent::ShortcutOverride) event->accept(); // taken, so that no shortcut fires for it
  return true;
}

bool FullscreenPreview::eventFilter(QObject* watched, QEvent* event) {
  if (swallowing_ && !session_.running()) return swallow(event);
  if (!session_.running()) return false;
  std::optional<FullscreenSession::Event> kind;
  QPointF position;
  switch (event->type()) {
  case QEvent::Expose:
    for (auto& shown : handles_)
      if (!shown.exposed && shown.handle.data() == watched && shown.handle->isExposed()) {
        shown.exposed = true;
        session_.arm(now());
      }
    return false;
  case QEvent::ShortcutOverride:
    // No shortcut of the app fires under the preview: the key press that follows ends it.
    event->accept();
    return true;
  case QEvent::MouseButtonPress: {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) kind = FullscreenSession::Event::leftMouseDown;
    if (mouse->button() == Qt::RightButton) kind = FullscreenSession::Event::rightMouseDown;
    break;
  }
  case QEvent::MouseMove:
    kind = FullscreenSession::Event::mouseMoved;
    position = static_cast<QMouseEvent*>(event)->globalPosition();
    break;
  case QEvent::KeyPress:
    // A key held since before the preview repeats; only a new press ends it.
    if (static_cast<QKeyEvent*>(event)->isAutoRepeat()) return true;
    kind = FullscreenSession::Event::keyDown;
    break;
  default: break;
  }
  if (!kind) return false;
  // Consumed at its first receiver (the window), so it never reaches a widget or the app.
  if (session_.ends(*kind, {position.x(), position.y()}, now())) {
    // The rest of its combination must not reach the app either.
    if (*kind == FullscreenSession::Event::keyDown) startSwallowing(*static_cast<QKeyEvent*>(event));
    stop();
  }
  return true; // every event of the mask is consumed while the preview runs
}

} // namespace noctivar::views
