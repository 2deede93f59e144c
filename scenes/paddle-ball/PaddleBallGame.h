// The two-paddle game that plays itself: the pure model of the "paddle-ball" scene. In clock mode the
// scores show the time of day (hours left, minutes right); when the shown time is out of date one
// paddle is made to miss and the point resets both scores from the clock. It owns its 320 × 200
// canvas and draws into it; the scene only presents it.
#pragma once

#include "engine/FixedStep.h"
#include "engine/PixelCanvas.h"
#include "engine/SceneRandom.h"
#include "engine/SceneSettings.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace noctivar::scenes {

class PaddleBallGame {
public:
  struct Vec {
    float x = 0;
    float y = 0;
    friend bool operator==(const Vec&, const Vec&) = default;
  };
  enum class Side { left, right };

  struct Config {
    float baseSpeed = 1;       // "ballSpeed"
    bool showClock = true;     // "clock"
    bool hour24 = true;        // "hour24"
    uint32_t ink = 0xFFEDEFF2; // "phosphor"
    float glow = 0.6f;         // "glow"
    static Config from(const engine::SceneSettings& settings);
  };

  static constexpr float fieldW = 320, fieldH = 200;
  static constexpr float paddleH = 22, paddleW = 4;
  static constexpr float ballSize = 4;
  static constexpr float margin = 14;
  static constexpr double stepSeconds = 1.0 / 120;

  // `startSeconds`: the local time of day when the scene was made, in whole seconds.
  PaddleBallGame(const Config& config, uint64_t seed, double startSeconds);

  void update(double dt);
  void simulate(float dt);
  // Brings the canvas up to date with the game (redraws only when the picture changed).
  void draw();

  // The clock as the scores show it: the hour (12-hour when so set) and the minute, at simulated time.
  struct Shown {
    int hour = 0;
    int minute = 0;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  Shown shownTime() const;
  static Shown shownTime(double seconds, bool hour24);

  const Config& config() const { return config_; }
  const engine::PixelCanvas& canvas() const { return canvas_; }
  Vec ball() const { return ball_; }
  Vec velocity() const { return velocity_; }
  float left() const { return left_; }
  float right() const { return right_; }
  float aimError() const { return aimError_; }
  double serveDelay() const { return serveDelay_; }
  int leftScore() const { return leftScore_; }
  int rightScore() const { return rightScore_; }
  std::optional<Side> mustMiss() const { return mustMiss_; }
  double startSeconds() const { return startSeconds_; }
  double time() const { return time_; }
  const engine::SceneRandom& random() const { return random_; }
  // Whether the ball is drawn now (it blinks while the serve waits).
  bool ballVisible() const;
  // Points scored so far, and canvas redraws.
  int64_t points() const { return points_; }
  int64_t redraws() const { return redraws_; }

  // Test hooks: put the game into a given position.
  void setBall(Vec ball, Vec velocity) {
    ball_ = ball;
    velocity_ = velocity;
    serveDelay_ = 0;
  }
  void setPaddles(float left, float right) {
    left_ = left;
    right_ = right;
  }
  void setScores(int left, int right) {
    leftScore_ = left;
    rightScore_ = right;
  }

private:
  void updateClockScore(bool initial);
  void serve(Side toward);
  void bounce(float paddleTop, float direction);
  void point(Side scorer);
  void pictureKey(std::vector<int64_t>& key) const;
  void redraw();

  Config config_;
  Vec ball_;
  Vec velocity_;
  float left_ = 100;
  float right_ = 100;
  float aimError_ = 0;
  double serveDelay_ = 0;
  int leftScore_ = 0;
  int rightScore_ = 0;
  std::optional<Side> mustMiss_;
  engine::SceneRandom random_;
  engine::FixedStep clock_{stepSeconds};
  double time_ = 0;
  double startSeconds_;
  engine::PixelCanvas canvas_;
  int64_t points_ = 0;
  std::vector<int64_t> key_, drawnKey_;
  bool drawnOnce_ = false;
  int64_t redraws_ = 0;
};

} // namespace noctivar::scenes
