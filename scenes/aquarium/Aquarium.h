// A reef tank seen from the front: fish that swim left and right and now and then turn round,
// swaying plants, light shafts and rising bubbles. The pure model of the "aquarium" scene: the
// creatures, their motion, and the quads of a frame.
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

class Aquarium {
public:
  using RGB = std::array<float, 3>;

  struct Fish {
    int species = 0;
    std::array<float, 3> p{}; // x, y in scene units; z depth, 0 near to 1 far
    float speed = 0;          // units per second
    float dir = 1;            // +1 towards +x, −1 towards −x
    float turn = 1;           // progress of a reversal; 1 = not reversing
    double phase = 0;         // animation phase in seconds; grows for as long as the scene runs
    float size = 0;           // height factor
  };

  struct Bubble {
    std::array<float, 2> p{};
    float r = 0;       // radius as a fraction of the target height
    double wobble = 0; // grows for as long as the scene runs
  };

  struct Plant {
    float x = 0, height = 0, width = 0;
    RGB hue{};
    float phase = 0;
  };

  struct Water {
    RGB top, bottom, haze;
    // "deep", "lagoon"; anything else is the reef.
    static const Water& named(const std::string& id);
  };

  struct Species {
    RGB body, belly, fin;
    std::optional<RGB> stripes;
    int shape;
  };
  static const std::array<Species, 5>& species();

  struct Config {
    int fish = 16;
    bool bubbles = true;
    bool rays = true;
    std::string water = "reef";
    // From the scene's settings: "fish", "bubbles", "rays", "water".
    static Config from(const engine::SceneSettings& settings);
  };

  // The quads of a frame, one list per draw, in drawing order.
  struct Frame {
    std::vector<engine::SpriteQuad> background, rays, plants, fish, bubbles;
  };

  static constexpr int bubbleCount = 24;
  // The middle part of the blade texture's width that holds the leaf.
  static constexpr float bladeInk = 40.0f / 64;
  static constexpr int plantCount = 14;

  Aquarium(const Config& config, uint64_t seed);

  // Size in points: sets the aspect and (with the scale) the viewport.
  void resize(float width, float height, float scale);
  // The drawable's pixel size, as a frame sees it.
  void setViewport(float W, float H);
  void update(double dt);
  void step(); // one step of 1/60 s

  void build(Frame& frame) const;

  // The pixel of a point in scene units on the current viewport.
  std::array<float, 2> pixel(float x, float y) const;
  // The animation frame (0 to 3) of a fish.
  static int animationFrame(const Fish& fish);

  const Config& config() const { return config_; }
  const Water& water() const { return *water_; }
  const std::vector<Fish>& fish() const { return fish_; }
  std::vector<Fish>& fish() { return fish_; }
  const std::vector<Bubble>& bubbles() const { return bubbles_; }
  std::vector<Bubble>& bubbles() { return bubbles_; }
  const std::vector<Plant>& plants() const { return plants_; }
  const engine::SceneRandom& random() const { return random_; }
  double time() const { return time_; }
  float aspect() const { return aspect_; }
  float viewportWidth() const { return viewport_[0]; }
  float viewportHeight() const { return viewport_[1]; }
  void setTime(double time) { time_ = time; }

private:
  void reverse(Fish& f);

  Config config_;
  const Water* water_;
  std::vector<Fish> fish_;
  std::vector<Bubble> bubbles_;
  std::vector<Plant> plants_;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 60};
  double time_ = 0;
  float aspect_ = 16.0f / 9;
  float viewport_[2] = {1920, 1080};
  mutable std::vector<const Fish*> order_; // scratch of build(): the fish far to near
};

} // namespace noctivar::scenes
