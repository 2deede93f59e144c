// The scene as the screen saver shows it: a frameless black window above everything on every
// screen, the scene live in each at 60 fps, the pointer hidden, until the first click or key press
// or a real move of the mouse (FullscreenSession's rules). One instance for the process. The key
// that ends it never reaches the app, nor does the rest of its combination: key presses made while
// a modifier held at the end is still down are swallowed (Ctrl, then Q, must not quit), and so are
// repeats and releases until the next new key press. Nothing waits for a key's release: a release
// can go to a window that is already gone, or to another program, and never arrive.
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

class QKeyEvent;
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
  // Whether a key event after the end belongs to the combination that ended the preview.
  bool swallow(QEvent* event);
  void startSwallowing(const QKeyEvent& ending);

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
  Qt::KeyboardModifiers held_; // modifiers of the ending combination not yet seen up
};

} // namespace noctivar::views
