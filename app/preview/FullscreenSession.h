// The rules of the full-screen preview without any window: the seeds per screen, when an event
// ends the preview, and what starting and stopping must undo. FullscreenPreview applies them.
#pragma once

#include <cstdint>
#include <vector>

namespace noctivar::app {

class FullscreenSession {
public:
  enum class Event { leftMouseDown, rightMouseDown, mouseMoved, keyDown };
  struct Point {
    double x = 0;
    double y = 0;
  };

  static constexpr double armDelay = 1.0;      // moves in the first second never end the preview
  static constexpr double moveThreshold = 12.0; // points; exactly 12 does not end it

  // One seed per screen from `entropy`: the generator's first output for every screen when
  // mirrored, else its 2nd, 3rd, ... outputs in screen order.
  static std::vector<uint64_t> seeds(uint64_t entropy, int screenCount, bool mirrored);

  // Starts a session over `screenCount` screens; false (and nothing starts: no pointer hidden, no
  // event monitor) when there are none.
  bool start(int screenCount, Point mouse, double now);
  // Starts the first second again from `now` (the windows have just appeared).
  void arm(double now);
  // Whether `event` at `mouse` and time `now` ends the running session.
  bool ends(Event event, Point mouse, double now) const;
  // Ends the session; false when none was running (nothing to undo: the pointer stays as it is).
  bool stop();

  bool running() const { return running_; }

private:
  bool running_ = false;
  Point startMouse_{};
  double armedAt_ = 0;
};

} // namespace noctivar::app
