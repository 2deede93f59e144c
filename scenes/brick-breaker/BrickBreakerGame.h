// The brick-wall game that plays itself: the pure model of the "brick-breaker" scene. A steered
// paddle keeps one ball in play on a 320 × 200 canvas and aims it at the fullest column; a cleared
// wall brings the next level. It owns its canvas and draws into it; the scene only presents it.
#pragma once

#include "engine/FixedStep.h"
#include "engine/PixelCanvas.h"
#include "engine/SceneRandom.h"
#include "engine/SceneSettings.h"

#include <array>
#include <cstdint>
#include <vector>

namespace noctivar::scenes {

class BrickBreakerGame {
public:
  struct Vec {
    float x = 0;
    float y = 0;
    friend bool operator==(const Vec&, const Vec&) = default;
  };
  struct Particle {
    Vec p;
    Vec v; // pixels per second
    float life = 0; // seconds left
    uint32_t color = 0;
    friend bool operator==(const Particle&, const Particle&) = default;
  };
  using Palette = std::array<uint32_t, 8>;

  struct Config {
    float speed = 1;          // "ballSpeed"
    Palette palette = rainbow(); // "palette"
    bool showParticles = true; // "particles"
    float crt = 0.5f;         // "crt"
    static Config from(const engine::SceneSettings& settings);
  };

  static constexpr float W = 320, H = 200;
  static constexpr int brickCols = 14, brickRows = 8;
  static constexpr float brickW = 21, brickH = 7;
  static constexpr float wallTop = 28;
  static constexpr float paddleW = 30, paddleY = 186;
  static constexpr double stepSeconds = 1.0 / 240;

  static const Palette& rainbow();
  static const Palette& neon();
  static const Palette& classic();
  // Whether layout 0 to 3 has a brick at (row, column).
  static bool layoutHas(int layout, int row, int column);

  BrickBreakerGame(const Config& config, uint64_t seed);

  void update(double dt);
  void simulate(float dt);
  // Brings the canvas up to date with the game (redraws only when the picture changed).
  void draw();

  // The landing x of the ball's left edge at the paddle's row with the wall bounces folded in, from
  // the unfolded landing less 2 (the left wall); the paddle steers to this plus 1.5.
  static float foldLanding(float x);
  // The serve speed of a level in pixels per second, before the "ballSpeed" factor.
  static float serveSpeed(int level);

  const Config& config() const { return config_; }
  const engine::PixelCanvas& canvas() const { return canvas_; }
  const std::array<int, 112>& bricks() const { return bricks_; }
  int bricksLeft() const;
  Vec ball() const { return ball_; }
  Vec velocity() const { return velocity_; }
  float paddle() const { return paddle_; }
  float aimOffset() const { return aimOffset_; }
  const std::vector<Particle>& particles() const { return particles_; }
  int score() const { return score_; }
  int level() const { return level_; }
  int layout() const { return layout_; }
  float pause() const { return pause_; }
  double time() const { return time_; }
  const engine::SceneRandom& random() const { return random_; }
  // Canvas redraws so far.
  int64_t redraws() const { return redraws_; }

  // Test hooks: put the game into a given position.
  void setBricks(const std::array<int, 112>& bricks) { bricks_ = bricks; }
  void setBall(Vec ball, Vec velocity) {
    ball_ = ball;
    velocity_ = velocity;
    pause_ = 0;
  }
  void setPaddle(float paddle) { paddle_ = paddle; }
  void setLevel(int level) { level_ = level; }
  // Aims after a paddle hit, as the game does.
  void chooseAimNow() { chooseAim(); }

private:
  void newLevel();
  void newServe();
  void launch();
  void chooseAim();
  void redraw();
  // What the canvas shows, as numbers: equal keys draw equal pictures.
  void pictureKey(std::vector<int64_t>& key) const;

  Config config_;
  std::array<int, 112> bricks_{};
  Vec ball_;
  Vec velocity_;
  float paddle_ = 160;
  float aimOffset_ = 0;
  std::vector<Particle> particles_;
  int score_ = 0;
  int level_ = 0;
  int layout_ = 0;
  float pause_ = 0.8f;
  engine::SceneRandom random_;
  engine::FixedStep clock_{stepSeconds};
  double time_ = 0;
  engine::PixelCanvas canvas_;
  std::vector<int64_t> key_, drawnKey_;
  bool drawnOnce_ = false;
  int64_t redraws_ = 0;
};

} // namespace noctivar::scenes
