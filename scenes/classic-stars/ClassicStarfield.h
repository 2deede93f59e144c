// The office-PC starfield: stars fly out of the centre towards the viewer, optionally while the camera
// rolls. The pure model of the "classic-stars" scene: the field, its update, and where each star lands
// on a screen of a given size.
#pragma once

#include "engine/FixedStep.h"
#include "engine/SceneRandom.h"
#include "engine/SceneSettings.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace noctivar::scenes {

class ClassicStarfield {
public:
  struct Star {
    std::array<float, 3> p;    // x, y in [−1, 1); z the depth, 10 far to 0 at the viewer
    std::array<float, 3> tint; // red, green, blue
  };

  struct Config {
    int stars = 600;
    float warp = 1;
    float roll = 0;
    std::string colorMode = "white";
    bool square = true;
    // From the scene's settings: "stars", "warp", "roll", "color", "square".
    static Config from(const engine::SceneSettings& settings);
  };

  // One star as drawn: top-left corner and side of its sprite in pixels, and its colour.
  struct Sprite {
    float x, y, size;
    std::array<float, 3> color;
  };

  static constexpr float farDepth = 10;
  static constexpr float nearDepth = 0.1f;

  ClassicStarfield(const Config& config, uint64_t seed);

  void update(double dt);

  // The pixel unit of a screen `height` pixels high: max(round(height / 480), 1).
  static float pixelUnit(float height);
  // The sprites of the visible stars on a width × height screen, in star order, into `out` (cleared
  // first; its capacity is kept).
  void sprites(float width, float height, std::vector<Sprite>& out) const;

  const Config& config() const { return config_; }
  const std::vector<Star>& stars() const { return stars_; }
  float rollAngle() const { return rollAngle_; }
  double time() const { return time_; }
  const engine::SceneRandom& random() const { return random_; }

  // Test hooks: set the roll angle (it is kept within one turn) or the stars.
  void setRollAngle(float angle);
  void setStars(std::vector<Star> stars) { stars_ = std::move(stars); }

private:
  Star makeStar();
  void tick(double h);

  Config config_;
  std::vector<Star> stars_;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  float rollAngle_ = 0;
};

} // namespace noctivar::scenes
