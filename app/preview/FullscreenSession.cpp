/*
 * Applies the session rules: seeds come from one generator, start records the pointer and arms one
 * second ahead, and clicks or keys always end a running session while moves need arming and
 * distance.
 */
#include "app/preview/FullscreenSession.h"

#include "engine/SceneRandom.h"

#include <cmath>

namespace noctivar::app {

std::vector<uint64_t> FullscreenSession::seeds(uint64_t entropy, int screenCount, bool mirrored) {
  std::vector<uint64_t> out;
  if (screenCount <= 0) return out;
  engine::SceneRandom random(entropy);
  // Drawn even when unmirrored, so per-screen seeds begin at the second output.
  const uint64_t shared = random.next();
  for (int i = 0; i < screenCount; ++i) out.push_back(mirrored ? shared : random.next());
  return out;
}

bool FullscreenSession::start(int screenCount, Point mouse, double now) {
  stop();
  if (screenCount <= 0) return false;
  running_ = true;
  startMouse_ = mouse;
  armedAt_ = now + armDelay;
  return true;
}

void FullscreenSession::arm(double now) {
  if (running_) armedAt_ = now + armDelay;
}

bool FullscreenSession::ends(Event event, Point mouse, double now) const {
  if (!running_) return false;
  if (event != Event::mouseMoved) return true;
  const double distance = std::hypot(mouse.x - startMouse_.x, mouse.y - startMouse_.y);
  // From (0,0), a move to (12,0) is exactly 12 and does not end it; (9,9), about 12.7, does.
  return now > armedAt_ && distance > moveThreshold;
}

bool FullscreenSession::stop() {
  if (!running_) return false;
  running_ = false;
  return true;
}

} // namespace noctivar::app
