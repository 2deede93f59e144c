// Split-flap cards showing the time of day: two-digit numbers (hours, minutes, optionally seconds)
// that flip over in 0.55 s when they change. The pure model of the "flip-clock" scene: its time,
// its cards and the quads of a frame.
#pragma once

#include "engine/FixedStep.h"
#include "engine/SceneSettings.h"
#include "engine/SpriteQuad.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace noctivar::scenes {

class FlipClock {
public:
  using RGB = std::array<float, 3>;

  struct Card {
    int value = 0;
    int previous = 0;
    float progress = 1; // 0 to 1; 1 = at rest
  };

  struct Theme {
    RGB background, card, digits, hinge;
    // "graphite", "paper", "amber"; anything else is "night".
    static const Theme& named(const std::string& id);
  };

  struct Config {
    bool hour24 = true;
    float sizeFactor = 1;
    bool showSeconds = false;
    std::string theme = "night";
    // From the scene's settings: "hour24", "size" (per cent), "seconds", "theme".
    static Config from(const engine::SceneSettings& settings);
  };

  // The quads of a frame, in drawing order.
  struct Frame {
    std::vector<engine::SpriteQuad> cards, digits, hinges, flapCards, flapDigits;
    std::string period; // "AM" or "PM" on a 12-hour clock, else empty
    float periodX = 0, periodY = 0, periodHeight = 0;
    engine::Float4 periodColor{};
  };

  static constexpr float flipDuration = 0.55f;

  // `startSeconds`: the local time of day in whole seconds when the scene was made.
  FlipClock(const Config& config, double startSeconds);

  void update(double dt);
  // [hour, minute] and, with seconds shown, second.
  std::vector<int> displayValues() const;
  // The quads of a W × H drawable.
  void build(float W, float H, Frame& frame) const;

  const Config& config() const { return config_; }
  const Theme& theme() const { return *theme_; }
  const std::vector<Card>& cards() const { return cards_; }
  double time() const { return time_; }
  double startSeconds() const { return startSeconds_; }

private:
  // Seconds into the day of the clock now.
  int dayTime() const;
  void appendCard(const Card& card, float x, float y, float side, Frame& frame) const;

  Config config_;
  const Theme* theme_;
  std::vector<Card> cards_;
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  double startSeconds_;
};

} // namespace noctivar::scenes
