// A scene running live in a widget: frames are rendered off screen through the GPU layer at the
// preferred frame rate, read back and painted. Paused while the widget is hidden or the rate is 0.
// The scene is rebuilt only when the scene, its settings or its seed change.
#pragma once

#include "app/preview/PreviewRenderer.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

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
  int framesDrawn() const { return frames_; }
  const QImage& currentImage() const { return image_; }
  app::PreviewRenderer& renderer() { return renderer_; }
  // Draws one frame now (also while paused); what the timer does on every tick.
  void renderFrame();

  bool hasHeightForWidth() const override { return keepsAspect_; }
  int heightForWidth(int width) const override { return width * 9 / 16; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

private:
  void updateTimer();

  app::PreviewRenderer renderer_;
  QTimer timer_;
  QElapsedTimer clock_;
  QImage image_;
  int fps_ = 60;
  int frames_ = 0;
  double radius_ = 0;
  bool keepsAspect_ = false;
  bool hasScene_ = false;
};

} // namespace noctivar::views
