// A badge that drifts across the screen, bounces off the edges, changes colour at every bounce and
// now and then steers itself into a corner, where it throws confetti and counts the hit. The pure
// model of the "corner-bounce" scene.
#pragma once

#include "engine/FixedStep.h"
#include "engine/SceneRandom.h"
#include "engine/SceneSettings.h"
#include "engine/SpriteQuad.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace noctivar::scenes {

class CornerBounce {
public:
  using Vec2 = std::array<float, 2>;

  struct Confetti {
    Vec2 p;    // pixels
    Vec2 v;    // pixels per second
    float spin; // radians per second
    float angle;
    std::array<float, 3> color;
    float life; // seconds
  };

  struct Config {
    std::string text = "NOCTIVAR";
    float sizeFraction = 0.2f;
    float drift = 1;
    std::string suspense = "sometimes";
    bool showCounter = true;
    // From the scene's settings: "text" (at most maxTextLength user-perceived characters), "size",
    // "drift", "suspense", "counter".
    static Config from(const engine::SceneSettings& settings);
  };

  static constexpr int maxTextLength = 18;
  // The largest "size" setting.
  static constexpr double largestSize = 0.4;
  static constexpr int confettiPerCorner = 160;
  // The vertical speed stays within these, whatever aims and corner hits do to it.
  static constexpr float minVerticalSpeed = 0.5f;
  static constexpr float maxVerticalSpeed = 2.0f;

  // The bounces between aims: "rare" 14...24, "often" 3...6, anything else 7...12.
  static std::array<int, 2> aimRange(const std::string& suspense);

  // `badgeAspect`: the badge texture's width over its height.
  CornerBounce(const Config& config, float badgeAspect, uint64_t seed);

  // The drawable size in pixels; the badge follows it: `sizeFraction` of the height tall, unless
  // that, or a larger size, leaves it too little room to travel across.
  void setViewport(float width, float height);
  void update(double dt);
  void simulate(float dt);

  // The badge quad and the confetti quads of a frame (lists cleared, capacity kept).
  void quads(std::vector<engine::SpriteQuad>& badge, std::vector<engine::SpriteQuad>& confetti) const;
  // "CORNERS " and the count once there was a hit and the counter is shown; nothing otherwise.
  std::optional<std::string> counterText() const;
  // The flash of the background after a corner hit, 0 to 0.25.
  float flash() const;
  // The badge's colour at the current hue.
  engine::Float4 badgeColor() const;

  const Config& config() const { return config_; }
  Vec2 position() const { return position_; }
  Vec2 velocity() const { return velocity_; }
  float hue() const { return hue_; }
  int bounces() const { return bounces_; }
  int cornerHits() const { return cornerHits_; }
  int aimAt() const { return aimAt_; }
  float celebrate() const { return celebrate_; }
  const std::vector<Confetti>& confetti() const { return confetti_; }
  Vec2 viewport() const { return viewport_; }
  Vec2 badgeSize() const { return badgeSize_; }
  float badgeAspect() const { return badgeAspect_; }
  const engine::SceneRandom& random() const { return random_; }
  double time() const { return time_; }
  // The travel range: max(viewport − badge, 1) per axis.
  Vec2 range() const;

  // Test hooks.
  void setPosition(Vec2 p) { position_ = p; }
  void setVelocity(Vec2 v) { velocity_ = v; }
  void setBounces(int bounces) { bounces_ = bounces; }

private:
  void corner();
  void aimForCorner();
  int drawAimAt();

  Config config_;
  Vec2 position_{};
  Vec2 velocity_{};
  float hue_ = 0;
  int bounces_ = 0;
  int cornerHits_ = 0;
  int aimAt_ = 0;
  float celebrate_ = 0;
  int hitCorner_ = -1; // the corner of the last hit (x side + 2 × y side) until the badge leaves it
  std::vector<Confetti> confetti_;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  std::array<int, 2> aimEvery_;
  Vec2 viewport_{1920, 1080};
  Vec2 badgeSize_{380, 180};
  float badgeAspect_;
};

} // namespace noctivar::scenes
