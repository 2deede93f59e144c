// A scene running live in a widget: frames are rendered off screen through the GPU layer at the
// preferred frame rate, read back once the GPU has finished them (the main thread never waits for
// one) and painted. It renders only while it is on screen: hidden, in a minimized or unmapped
// window, scrolled or clipped out of view, under the full-screen preview, or in a window that the
// X server reports fully covered, it draws nothing, and it resumes as soon as it shows again.
// The rate 0 pauses it. The scene is rebuilt only when the scene, its settings or its seed change.
#pragma once

#include "app/preview/PreviewRenderer.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QWindow;

namespace noctivar::views {

class ScenePreviewView : public QWidget {
public:
  explicit ScenePreviewView(QWidget* parent = nullptr);
  ~ScenePreviewView() override;

  // `type` null shows plain black.
  void configure(const engine::SceneType* type, const engine::SceneSettings& settings, uint64_t seed);
  // 0 pauses; otherwise max(fps, 1) frames per second.
  void setPreferredFPS(int fps);
  int preferredFPS() const { return fps_; }
  // Rounded corners with a 1-pixel border (the detail pane's look); 0: a plain rectangle.
  void setCornerRadius(double radius) { radius_ = radius; update(); }
  // Keeps a 16:9 height for its width in layouts.
  void setKeepsAspect(bool keep);

  bool running() const { return timer_.isActive(); }
  int timerInterval() const { return timer_.interval(); }
  // Frames shown so far (each one read back after the GPU finished it).
  int framesDrawn() const { return frames_; }
  const QImage& currentImage() const { return image_; }
  app::PreviewRenderer& renderer() { return renderer_; }
  // Shows the frame the GPU has finished, if any, and starts the next one unless one is still in
  // flight; what the timer does on every tick. Never waits for the GPU.
  void renderFrame();
  // Whether any of it can be seen: the conditions listed at the top of this header.
  bool exposedOnScreen() const;
  // Looks again whether every live preview is on screen (after something covered or uncovered them).
  static void reconsiderAll();

  bool hasHeightForWidth() const override { return keepsAspect_; }
  int heightForWidth(int width) const override { return width * 9 / 16; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void updateTimer();
  void watchWindow();
  void frameFinished();
  bool showFinishedFrame();

  app::PreviewRenderer renderer_;
  QTimer timer_;
  QElapsedTimer clock_;
  QImage image_;
  QPointer<QWidget> watchedWindow_;
  QPointer<QWindow> watchedHandle_;
  int fps_ = 60;
  int frames_ = 0;
  double radius_ = 0;
  double drawnScale_ = 1;
  bool keepsAspect_ = false;
  bool hasScene_ = false;
  bool owed_ = false; // a tick found the GPU busy: the next frame starts as soon as it is done
};

} // namespace noctivar::views
