/*
 * Models the flip clock: elapsed time since a start time of day, one Card per displayed number,
 * and the quads that picture them. update advances time on the fixed step and starts a flip
 * whenever a displayed number changes. build lays the cards out for a drawable, and appendCard
 * turns each card's progress into static halves and a moving flap. build clears the Frame first,
 * so one Frame can be reused every frame.
 */
#include "scenes/flip-clock/FlipClock.h"

#include <algorithm>
#include <cmath>

namespace noctivar::scenes {

namespace {

const FlipClock::Theme kNight{{0, 0, 0}, {0.085f, 0.085f, 0.09f}, {0.86f, 0.86f, 0.87f}, {0, 0, 0}};
const FlipClock::Theme kGraphite{{0.1f, 0.1f, 0.11f}, {0.2f, 0.2f, 0.22f}, {0.92f, 0.92f, 0.93f}, {0.06f, 0.06f, 0.07f}};
const FlipClock::Theme kPaper{{0.93f, 0.92f, 0.89f}, {0.99f, 0.98f, 0.96f}, {0.13f, 0.13f, 0.14f}, {0.8f, 0.79f, 0.76f}};
const FlipClock::Theme kAmber{{0.02f, 0.015f, 0.01f}, {0.09f, 0.07f, 0.05f}, {1.0f, 0.7f, 0.28f}, {0.01f, 0.01f, 0}};

constexpr float kPi = 3.14159265f;

engine::Float4 shade(const FlipClock::RGB& c, float factor) {
  return {c[0] * factor, c[1] * factor, c[2] * factor, 1};
}

} // namespace

const FlipClock::Theme& FlipClock::Theme::named(const std::string& id) {
  if (id == "graphite") return kGraphite;
  if (id == "paper") return kPaper;
  if (id == "amber") return kAmber;
  return kNight;
}

FlipClock::Config FlipClock::Config::from(const engine::SceneSettings& settings) {
  Config c;
  c.hour24 = settings.boolean("hour24");
  // The setting is in per cent: 100 gives a factor of 1, and 25 gives 0.25.
  c.sizeFactor = float(settings.number("size") / 100);
  c.showSeconds = settings.boolean("seconds");
  c.theme = settings.choice("theme");
  return c;
}

FlipClock::FlipClock(const Config& config, double startSeconds)
    : config_(config), theme_(&Theme::named(config.theme)),
      startSeconds_(std::isfinite(startSeconds) ? startSeconds : 0) {
  // Cards start at rest with previous equal to value, so nothing flips on the first frame. The
  // card count (2, or 3 with seconds) is fixed here.
  for (int v : displayValues()) cards_.push_back({v, v, 1});
}

int FlipClock::dayTime() const {
  const double t = std::floor(startSeconds_ + time_);
  int d = int(std::fmod(t, 86400.0));
  // fmod keeps the sign of t, so a negative result is lifted into range: t = −5 gives −5 and then
  // 86395. t = 90061 gives 3661.
  return d < 0 ? d + 86400 : d;
}

std::vector<int> FlipClock::displayValues() const {
  const int d = dayTime();
  int hour = d / 3600;
  if (!config_.hour24) {
    hour %= 12;
    // On a 12-hour clock, midnight and noon read 12: d = 0 gives hour 12, and d = 46800 gives 13 %
    // 12 = 1.
    if (hour == 0) hour = 12;
  }
  std::vector<int> values{hour, d / 60 % 60};
  if (config_.showSeconds) values.push_back(d % 60);
  return values;
}

void FlipClock::update(double dt) {
  clock_.advance(dt, [this](double h) {
    time_ += h;
    const std::vector<int> values = displayValues();
    for (size_t i = 0; i < cards_.size() && i < values.size(); ++i) {
      Card& card = cards_[i];
      if (values[i] != card.value) {
        card.previous = card.value;
        card.value = values[i];
        card.progress = 0;
      }
      // The step that restarts a flip also advances it, so a flip lasts 0.55 s, about 66 steps of
      // 1/120 s. A change in the middle of a flip restarts it from the value then shown.
      card.progress = std::min(card.progress + float(h) / flipDuration, 1.0f);
    }
  });
}

void FlipClock::appendCard(const Card& card, float x, float y, float s, Frame& frame) const {
  const float h = y + s / 2;
  const RGB& cardColor = theme_->card;
  const RGB& digitColor = theme_->digits;
  // One half of the card: top (uv rows 0 to 0.5) or bottom (0.5 to 1), squeezed into `height`.
  auto cardHalf = [&](std::vector<engine::SpriteQuad>& out, bool top, float qy, float height, float factor) {
    // Each half takes its own half of the card texture, so it keeps its own rounded corners.
    const float v0 = top ? 0 : 0.5f;
    out.push_back({{x, qy, s, height}, {0, v0, 1, v0 + 0.5f}, shade(cardColor, factor), {0, 0, 0, 0}});
  };
  auto numberHalf = [&](std::vector<engine::SpriteQuad>& out, int number, bool top, float qy, float height,
                        float factor) {
    const float v0 = top ? 0 : 0.5f;
    const int digits[2] = {number / 10 % 10, number % 10};
    const float xs[2] = {x + 0.04f * s, x + 0.5f * s};
    for (int k = 0; k < 2; ++k) {
      // The numeral strip has ten equal cells, so digit d samples u from d/10 to d/10 + 0.1.
      const float u = float(digits[k]) / 10;
      out.push_back({{xs[k], qy, 0.46f * s, height}, {u, v0, u + 0.1f, v0 + 0.5f}, shade(digitColor, factor),
                     {0, 0, 0, 0}});
    }
  };
  const int v = card.value, p = card.previous;
  const float q = card.progress;
  if (q >= 1) {
    cardHalf(frame.cards, true, y, s / 2, 1);
    cardHalf(frame.cards, false, h, s / 2, 1);
    numberHalf(frame.digits, v, true, y, s / 2, 1);
    numberHalf(frame.digits, v, false, h, s / 2, 1);
    return;
  }
  // During a flip, the static top already shows the new value and the static bottom still shows
  // the old one. The bottom darkens as the flap passes: 1 at q = 0 and at q = 1, 0.75 at q = 0.5.
  const float under = 1 - 0.25f * (1 - std::abs(std::cos(kPi * q)));
  cardHalf(frame.cards, true, y, s / 2, 1);
  numberHalf(frame.digits, v, true, y, s / 2, 1);
  cardHalf(frame.cards, false, h, s / 2, under);
  numberHalf(frame.digits, p, false, h, s / 2, under);
  // Smoothstep easing makes c run from 1 to −1. First the old top half shrinks up towards the
  // hinge, then the new bottom half grows down from it; near edge-on neither is drawn. Example q =
  // 0.25: e = 0.15625, c ≈ 0.88, flap height 0.44 side, factor 0.97.
  const float e = q * q * (3 - 2 * q);
  const float c = std::cos(kPi * e);
  if (c > 0.001f) {
    const float height = c * s / 2, factor = 0.75f + 0.25f * c;
    cardHalf(frame.flapCards, true, h - height, height, factor);
    numberHalf(frame.flapDigits, p, true, h - height, height, factor);
  } else if (c < -0.001f) {
    const float height = -c * s / 2, factor = 0.75f - 0.25f * c;
    cardHalf(frame.flapCards, false, h, height, factor);
    numberHalf(frame.flapDigits, v, false, h, height, factor);
  }
}

void FlipClock::build(float W, float H, Frame& frame) const {
  frame.cards.clear();
  frame.digits.clear();
  frame.hinges.clear();
  frame.flapCards.clear();
  frame.flapDigits.clear();
  frame.period.clear();
  const float n = float(cards_.size());
  // n cards and n − 1 gaps of 0.06 side fill 86% of the width, capped at 62% of the height.
  // Example 1920 × 1080 with two cards: 1651.2 / 2.06 ≈ 801.6 against 669.6, so side = 669.6, left
  // ≈ 270.3 and top = 205.2.
  const float side = config_.sizeFactor * std::min(0.86f * W / (n + 0.06f * (n - 1)), 0.62f * H);
  const float gap = 0.06f * side;
  const float total = n * side + (n - 1) * gap;
  const float left = (W - total) / 2, top = (H - side) / 2;
  for (size_t i = 0; i < cards_.size(); ++i) {
    const float x = left + float(i) * (side + gap);
    appendCard(cards_[i], x, top, side, frame);
    const float hingeHalf = std::max(0.006f * side, 1.0f);
    frame.hinges.push_back({{x, top + side / 2 - hingeHalf, side, std::max(0.012f * side, 2.0f)},
                            engine::SpriteQuad::fullUV,
                            shade(theme_->hinge, 1),
                            {0, 0, 0, 0}});
  }
  if (!config_.hour24) {
    // 43199 is 11:59:59, so noon itself reads PM.
    frame.period = dayTime() <= 43199 ? "AM" : "PM";
    frame.periodX = left + 0.07f * side;
    frame.periodY = top + 0.06f * side;
    frame.periodHeight = 0.075f * side;
    frame.periodColor = {theme_->digits[0], theme_->digits[1], theme_->digits[2], 0.85f};
  }
}

} // namespace noctivar::scenes
