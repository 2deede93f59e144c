// The scene as the screen saver shows it: a frameless black window above everything on every
// screen, the scene live in each at 60 fps, the pointer hidden, until the first click or key press
// or a real move of the mouse (FullscreenSession's rules). One instance for the process. The key
// that ends it never reaches the app, nor do the keys pressed with it: every key press and release
// is swallowed until all keys are up again (Ctrl, then Q, must not quit).
#pragma once

#include "app/preview/FullscreenSession.h"
#include "engine/Scene.h"
#include "engine/SceneSettings.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <memory>
#include <vector>

class QScreen;

namespace noctivar::views {

class ScenePreviewView;
using app::FullscreenSession;

class FullscreenPreview final : public QObject {
public:
  static FullscreenPreview& shared();

  // Ends a running preview, then covers every screen. With no screens nothing starts.
  void start(const engine::SceneType& type, const engine::SceneSettings& settings, bool mirrored);
  // Ends the preview: the event monitor goes, the windows close, the pointer shows again.
  void stop();

  bool running() const { return session_.running(); }
  // Whether the running preview covers `window` (any window but its own: they are above all others
  // on every screen).
  bool covers(const QWidget* window) const;
  const std::vector<QWidget*> windows() const;
  const std::vector<uint64_t>& seeds() const { return seeds_; }

  // For tests: the screens, the clock (seconds) and the random source.
  std::function<QList<QScreen*>()> screens;
  std::function<double()> now;
  std::function<uint64_t()> entropy;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  FullscreenPreview();
  void updateFilter();
  // Hands the memory the ended preview freed back to the system, releaseDelayMs after its windows went.
  void releaseFreedMemory();
  static constexpr int releaseDelayMs = 1000;
  bool swallow(QEvent* event);

  struct ShownWindow {
    QPointer<QWindow> handle;
    bool exposed = false;
  };

  FullscreenSession session_;
  std::vector<std::unique_ptr<QWidget>> windows_;
  std::vector<uint64_t> seeds_;
  std::vector<ShownWindow> handles_;
  int closing_ = 0; // windows of an ended preview not yet deleted
  bool monitoring_ = false;
  bool filtering_ = false;
  bool pointerHidden_ = false;
  bool swallowing_ = false;
  bool leftApp_ = false;       // the app was inactive since the last key: releases may have gone elsewhere
  std::vector<int> keysDown_; // while swallowing
};

} // namespace noctivar::views
