// Glowing orbs that drift towards three wandering attractors and swirl about them. The pure model of
// the "orbs" scene: the orbs, their motion, and the glow sprites of a frame (far to near).
#pragma once

#include "engine/FixedStep.h"
#include "engine/SceneRandom.h"
#include "engine/SceneSettings.h"
#include "engine/SpriteQuad.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace noctivar::scenes {

class OrbField {
public:
  using Vec3 = std::array<float, 3>;

  struct Orb {
    Vec3 p;     // position in scene units; z is the depth in front of the viewer
    Vec3 v;     // velocity
    Vec3 color; // red, green, blue
    float size; // radius in scene units
    int attractor;
  };

  struct Palette {
    std::array<Vec3, 4> colors;
    Vec3 background;
    // "sunset", "ice", "candy"; anything else is "aurora".
    static const Palette& named(const std::string& id);
  };

  struct Config {
    int count = 70;
    float glow = 1.1f;
    float drift = 1;
    std::string palette = "aurora";
    // From the scene's settings: "count", "glow", "drift", "palette".
    static Config from(const engine::SceneSettings& settings);
  };

  OrbField(const Config& config, uint64_t seed);

  void update(double dt);

  // The attractor `i`'s position after `time` seconds.
  Vec3 attractor(int i) const;
  // The radius of the circuit an orb of `size` settles on about its attractor.
  static float circuitRadius(float size);
  // The glow sprites of a W × H drawable, farthest first, into `out` (cleared, capacity kept).
  void quads(float W, float H, std::vector<engine::SpriteQuad>& out) const;

  const Config& config() const { return config_; }
  const Palette& palette() const { return *palette_; }
  const std::vector<Orb>& orbs() const { return orbs_; }
  const std::array<float, 3>& phases() const { return phases_; }
  double time() const { return time_; }

  // Test hooks.
  void setOrbs(std::vector<Orb> orbs) { orbs_ = std::move(orbs); }
  void setTime(double time) { time_ = time; }

private:
  void tick(double h);

  Config config_;
  const Palette* palette_;
  std::vector<Orb> orbs_;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  std::array<float, 3> phases_{};
  mutable std::vector<const Orb*> order_; // scratch of quads(): the orbs far to near
};

} // namespace noctivar::scenes
