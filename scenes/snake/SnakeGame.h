// The snake game on a small LCD, played by a computer player: the pure model of the "snake" scene.
// It owns its canvas and draws into it; the scene only presents the canvas.
#pragma once

#include "engine/FixedStep.h"
#include "engine/PixelCanvas.h"
#include "engine/SceneRandom.h"
#include "engine/SceneSettings.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace noctivar::scenes {

class SnakeGame {
public:
  // A grid cell: column x from the left, row y from the top.
  struct P {
    int x = 0;
    int y = 0;
    friend bool operator==(const P&, const P&) = default;
  };

  struct Config {
    int cols = 22;
    int rows = 12;
    double stepInterval = 1.0 / 12;
    bool showScore = true;
    uint32_t lit = 0xFF26331A;
    uint32_t unlit = 0xFF9BBC4E;
    uint32_t background = 0xFFA7C957;
    // From the scene's settings: "speed", "board", "screen", "score".
    static Config from(const engine::SceneSettings& settings);
  };

  static constexpr int cell = 4; // pixels per cell
  static constexpr int top = 9;  // first canvas row of the playfield
  static constexpr double blinkTime = 1.6;

  SnakeGame(const Config& config, uint64_t seed);

  void update(double dt);
  // Brings the canvas up to date with the game (redraws only when the picture changed).
  void draw();

  const engine::PixelCanvas& canvas() const { return canvas_; }
  const Config& config() const { return config_; }
  int cols() const { return config_.cols; }
  int rows() const { return config_.rows; }
  const std::vector<P>& snake() const { return snake_; }
  P direction() const { return direction_; }
  P food() const { return food_; }
  int score() const { return score_; }
  int best() const { return best_; }
  double blink() const { return blink_; }
  double time() const { return time_; }
  const engine::SceneRandom& random() const { return random_; }
  // Games started so far (1 after construction).
  int games() const { return games_; }
  // Moves made since construction.
  int64_t moves() const { return moves_; }

  // The player's rules, exposed for tests.
  std::vector<P> neighbours(P p) const;
  std::optional<std::vector<P>> path(P target, const std::vector<P>& body) const;
  std::optional<P> chooseMove() const;
  int freeSpace(P start) const;

  // Test hooks: put the game into a given position.
  void setPosition(std::vector<P> snake, P food);

private:
  void newGame();
  void placeFood();
  void tick(double step);
  void redraw();
  bool inBoard(P p) const { return p.x >= 0 && p.y >= 0 && p.x < config_.cols && p.y < config_.rows; }
  int indexOf(P p) const { return p.y * config_.cols + p.x; }

  Config config_;
  std::vector<P> snake_;
  P direction_{1, 0};
  P food_{0, 0};
  int score_ = 0;
  int best_ = 0;
  double blink_ = 0;
  double stepTimer_ = 0;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  engine::PixelCanvas canvas_;
  int games_ = 0;
  int64_t moves_ = 0;
  // What the canvas shows: bumped by every change of the picture; drawn_ is the one drawn.
  uint64_t picture_ = 1;
  uint64_t drawn_ = 0;
  bool drawnVisible_ = true;
};

} // namespace noctivar::scenes
