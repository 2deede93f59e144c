// The invaders attract mode that plays itself: the pure model of the "pixel-invaders" scene. An
// 11 × 5 formation marches and bombs, a steered cannon dodges and fires, bunkers erode, a saucer
// passes now and then, and a lost game starts over keeping the high score. It owns its 320 × 200
// canvas and draws into it; the scene only presents it.
#pragma once

#include "engine/FixedStep.h"
#include "engine/PixelCanvas.h"
#include "engine/SceneRandom.h"
#include "engine/SceneSettings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace noctivar::scenes {

class PixelInvadersGame {
public:
  struct Vec {
    float x = 0;
    float y = 0;
    friend bool operator==(const Vec&, const Vec&) = default;
  };
  struct Alien {
    bool alive = true;
    int type = 0; // 0 to 2, by formation row
    friend bool operator==(const Alien&, const Alien&) = default;
  };
  struct Shot {
    Vec p;
    float v = 0; // vertical speed in pixels per second, negative upward
    friend bool operator==(const Shot&, const Shot&) = default;
  };
  struct Boom {
    int x = 0, y = 0; // top left of the explosion art
    float t = 0;      // seconds left
    bool big = false;
    friend bool operator==(const Boom&, const Boom&) = default;
  };
  using Bunker = std::array<bool, 20 * 12>;

  struct Config {
    float marchSpeed = 1;           // "march"
    std::string colorMode = "overlay"; // "colors"
    bool showBunkers = true;        // "bunkers"
    float crt = 0.6f;               // "crt"
    static Config from(const engine::SceneSettings& settings);
  };

  static constexpr int W = 320, H = 200;
  static constexpr int cols = 11, rows = 5;
  static constexpr std::array<int, 4> bunkerLeft{40, 114, 188, 262};
  static constexpr int bunkerTop = 150;
  static constexpr double stepSeconds = 1.0 / 120;

  static const std::vector<std::string>& bunkerArt();
  static int points(int type) { return type == 0 ? 30 : type == 1 ? 20 : 10; }

  PixelInvadersGame(const Config& config, uint64_t seed);

  void update(double dt);
  void simulate(float dt);
  // Brings the canvas up to date with the game (redraws only when the picture changed).
  void draw();

  // The colour of things drawn at screen row y and formation row `row`.
  uint32_t tint(float y, int row) const;
  uint32_t bunkerColor() const;
  // The march interval with n living aliens.
  float marchInterval(int living) const;

  const Config& config() const { return config_; }
  const engine::PixelCanvas& canvas() const { return canvas_; }
  const std::array<Alien, 55>& aliens() const { return aliens_; }
  int living() const;
  Vec alienPosition(int i) const { return {origin_.x + 16.0f * float(i % cols), origin_.y + 13.0f * float(i / cols)}; }
  Vec origin() const { return origin_; }
  float marchDir() const { return marchDir_; }
  float marchTimer() const { return marchTimer_; }
  int frame() const { return frame_; }
  float cannonX() const { return cannonX_; }
  float cannonDead() const { return cannonDead_; }
  int lives() const { return lives_; }
  const std::optional<Shot>& bullet() const { return bullet_; }
  const std::vector<Shot>& bombs() const { return bombs_; }
  const std::vector<Boom>& booms() const { return booms_; }
  float ufoX() const { return ufoX_; }
  float ufoTimer() const { return ufoTimer_; }
  const std::array<Bunker, 4>& bunkers() const { return bunkers_; }
  int score() const { return score_; }
  int hiScore() const { return hiScore_; }
  int wave() const { return wave_; }
  int aimColumn() const { return aimColumn_; }
  double time() const { return time_; }
  const engine::SceneRandom& random() const { return random_; }
  // Games started so far (1 after construction), and canvas redraws.
  int games() const { return games_; }
  int64_t redraws() const { return redraws_; }

  // The bunker test and erosion around a point; true when it hit a solid cell.
  bool bunkerHit(Vec p, int radius);

  // Test hooks: put the game into a given position.
  void killAlien(int i) { aliens_[size_t(i)].alive = false; }
  void setOrigin(Vec origin, float marchDir) {
    origin_ = origin;
    marchDir_ = marchDir;
  }
  void setBullet(std::optional<Shot> bullet) { bullet_ = bullet; }
  void setBombs(std::vector<Shot> bombs) { bombs_ = std::move(bombs); }
  void setCannon(float x, float dead, int lives) {
    cannonX_ = x;
    cannonDead_ = dead;
    lives_ = lives;
  }
  void setUfo(float x, float timer) {
    ufoX_ = x;
    ufoTimer_ = timer;
  }
  void setScore(int score) { score_ = score; }
  void setAimColumn(int column) { aimColumn_ = column; }
  void setMarchTimer(float t) { marchTimer_ = t; }
  // One part of a step, as the step runs it.
  void marchNow(float dt) { march(dt); }
  void updateCannonNow(float dt) { updateCannon(dt); }
  void collideNow() { collide(); }

private:
  void newGame();
  void resetBunkers();
  void newWave();
  void march(float dt);
  void dropBombs(float dt);
  void updateCannon(float dt);
  void collide();
  std::vector<int> liveColumns() const;
  void pictureKey(std::vector<int64_t>& key) const;
  void redraw();

  Config config_;
  std::array<Alien, 55> aliens_{};
  Vec origin_{72, 36};
  float marchDir_ = 1;
  float marchTimer_ = 0;
  int frame_ = 0;
  float cannonX_ = 160;
  float cannonDead_ = 0;
  int lives_ = 3;
  std::optional<Shot> bullet_;
  std::vector<Shot> bombs_;
  std::vector<Boom> booms_;
  float ufoX_ = -40;
  float ufoTimer_ = 15;
  std::array<Bunker, 4> bunkers_{};
  int score_ = 0;
  int hiScore_ = 0;
  int wave_ = 0;
  int aimColumn_ = 5;
  engine::SceneRandom random_;
  engine::FixedStep clock_{stepSeconds};
  double time_ = 0;
  engine::PixelCanvas canvas_;
  int games_ = 0;
  std::vector<int64_t> key_, drawnKey_;
  bool drawnOnce_ = false;
  int64_t redraws_ = 0;
};

} // namespace noctivar::scenes
