/*
 * Bounces a coloured text badge around the view, in fixed steps. Its position is kept as a
 * fraction 0..1 of the free range, which is the view less the badge size. Each wall bounce shifts
 * the hue and counts toward a randomly drawn threshold. Reaching the threshold calls aimForCorner,
 * which retunes the vertical speed so the next side-wall arrival lands in a corner. A bounce that
 * lands in a corner zone on the other axis is a corner hit: it starts a confetti burst and a
 * flash, and raises the counter. quads converts this state into pixel quads for the badge and the
 * confetti.
 */
#include "scenes/corner-bounce/CornerBounce.h"

#include "engine/gfx2d/Graphemes.h"

#include <algorithm>
#include <cmath>

namespace noctivar::scenes {

namespace {

constexpr float kTwoPi = 6.2831855f;

// Keeps the hue in [0, 1).
float fract(float x) { return x - std::floor(x); }

} // namespace

CornerBounce::Config CornerBounce::Config::from(const engine::SceneSettings& settings) {
  Config c;
  const std::vector<std::string> characters = gfx2d::graphemes(settings.text("text"));
  c.text.clear();
  // Truncates by graphemes rather than bytes, so no multi-byte character is split.
  for (size_t i = 0; i < characters.size() && i < size_t(maxTextLength); ++i) c.text += characters[i];
  c.sizeFraction = float(settings.number("size"));
  c.drift = float(settings.number("drift"));
  c.suspense = settings.choice("suspense");
  c.showCounter = settings.boolean("counter");
  return c;
}

std::array<int, 2> CornerBounce::aimRange(const std::string& suspense) {
  if (suspense == "rare") return {14, 24};
  if (suspense == "often") return {3, 6};
  // Any other suspense value uses 7..12 bounces.
  return {7, 12};
}

CornerBounce::CornerBounce(const Config& config, float badgeAspect, uint64_t seed)
    : config_(config), random_(seed), aimEvery_(aimRange(config.suspense)),
      badgeAspect_(std::isfinite(badgeAspect) && badgeAspect > 0 ? badgeAspect : 1) {
  // The badge starts within the middle 80% of each axis. Horizontal velocity is ±1, and vertical
  // velocity is ±(0.8..1.2).
  position_[0] = float(random_.unit()) * 0.8f + 0.1f;
  position_[1] = float(random_.unit()) * 0.8f + 0.1f;
  velocity_[0] = random_.unit() >= 0.5 ? -1 : 1;
  const bool up = random_.unit() >= 0.5;
  const float vy = float(random_.unit()) * 0.4f + 0.8f;
  velocity_[1] = up ? -vy : vy;
  hue_ = float(random_.unit());
  aimAt_ = drawAimAt();
}

int CornerBounce::drawAimAt() {
  // This is the lower bound plus random_.integer of the span plus one; for the default 7..12 that
  // is integer(6).
  return aimEvery_[0] + int(random_.integer(aimEvery_[1] - aimEvery_[0] + 1));
}

void CornerBounce::setViewport(float width, float height) {
  viewport_ = {width, height};
  badgeSize_ = {config_.sizeFraction * height * badgeAspect_, config_.sizeFraction * height};
  // A badge with too little room to travel across bounces, and changes colour, at nearly every step
  // (upright or small screens, long texts). The widest badge leaves 1.25 s of travel at the default
  // drift (never more than half the width). Where even the largest size fits, every size is kept;
  // where it does not, sizes that leave less than 1.75 s are spread over the room up to the widest,
  // so that a larger size still gives a larger badge.
  const float second = 0.12f * height; // the default drift's pixels per second
  // For example, at 1920 × 1080 a second is 129.6 px, so widest = max(1758, 960) = 1758. At 1080 ×
  // 1920 a second is 230.4 px, so widest = max(792, 540) = 792.
  const float widest = std::max(width - 1.25f * second, 0.5f * width);
  const float largest = std::max(config_.sizeFraction, float(largestSize)) * height * badgeAspect_;
  if (largest <= widest) return;
  const float spread = std::clamp(width - 1.75f * second, 0.0f, widest);
  if (badgeSize_[0] <= spread) return;
  // Maps widths from spread to largest linearly onto spread to widest, with the height following
  // the aspect. For example, in the upright case spread is 676.8; if largest were 1200, a 900-wide
  // badge would shrink to about 725.9.
  const float w = spread + (widest - spread) * (badgeSize_[0] - spread) / (largest - spread);
  badgeSize_ = {w, w / badgeAspect_};
}

CornerBounce::Vec2 CornerBounce::range() const {
  // Keeps the range at least 1, so the position updates never divide by zero.
  return {std::max(viewport_[0] - badgeSize_[0], 1.0f), std::max(viewport_[1] - badgeSize_[1], 1.0f)};
}

void CornerBounce::update(double dt) {
  clock_.advance(dt, [this](double h) {
    time_ += h;
    simulate(float(h));
  });
}

void CornerBounce::simulate(float dt) {
  // The speed in pixels per second is drift × 12% of the height. Dividing it by each axis's range
  // gives the per-axis rate in position units.
  const float s = config_.drift * viewport_[1] * 0.12f;
  const Vec2 r = range();
  bool bounced[2] = {false, false};
  for (int k = 0; k < 2; ++k) {
    position_[size_t(k)] += velocity_[size_t(k)] * (s / r[size_t(k)]) * dt;
    float& p = position_[size_t(k)];
    float& v = velocity_[size_t(k)];
    if (p <= 0) {
      // Mirrors any overshoot back inside and turns the velocity away from the wall.
      p = -p;
      v = std::abs(v);
      bounced[k] = true;
    } else if (p >= 1) {
      p = 2 - p;
      v = -std::abs(v);
      bounced[k] = true;
    }
    // A badge as large as the view moves more than a whole range per step; mirroring alone would
    // leave it off screen.
    p = std::clamp(p, 0.0f, 1.0f);
    if (!std::isfinite(p)) p = 0.5f;
  }
  const float x = position_[0], y = position_[1];
  // Near means within 0.4% of the range from an edge.
  const bool nearX = x < 0.004f || x > 0.996f, nearY = y < 0.004f || y > 0.996f;
  // The two walls of a corner are seldom hit in the same step; the second one is the same hit.
  const int here = int(x >= 0.5f) + 2 * int(y >= 0.5f);
  // hitCorner_ is forgotten once the badge leaves the corner zone or is in another quadrant, so
  // each corner visit counts once.
  if (!(nearX && nearY) || here != hitCorner_) hitCorner_ = -1;
  if (bounced[0] || bounced[1]) {
    hue_ = fract(hue_ + 0.17f + 0.1f * float(random_.unit()));
    bounces_ += 1;
    // A corner hit is a bounce on one axis while the other axis is already near its edge.
    if (hitCorner_ < 0 && ((bounced[0] && nearY) || (bounced[1] && nearX))) {
      corner();
      hitCorner_ = here;
    }
  }
  if (bounces_ >= aimAt_) {
    aimForCorner();
    bounces_ = 0;
    aimAt_ = drawAimAt();
  }
  celebrate_ = std::max(celebrate_ - dt, 0.0f);
  // Gravity is 900 px/s² on a view 1440 px high, scaled with the height.
  const float gravity = dt * 900 * (viewport_[1] / 1440);
  for (Confetti& c : confetti_) {
    c.v[1] += gravity;
    c.p[0] += c.v[0] * dt;
    c.p[1] += c.v[1] * dt;
    c.angle += c.spin * dt;
    c.life -= dt;
  }
  std::erase_if(confetti_, [](const Confetti& c) { return c.life <= 0; });
}

void CornerBounce::aimForCorner() {
  const float s = config_.drift * viewport_[1] * 0.12f;
  const Vec2 r = range();
  const float kx = s / std::max(r[0], 1.0f), ky = s / std::max(r[1], 1.0f);
  const float x = position_[0], y = position_[1], vx = velocity_[0], vy = velocity_[1];
  // t is the time in seconds until x reaches the wall it is heading toward.
  const float t = kx * vx > 0 ? (1 - x) / (kx * vx) : x / (-kx * vx);
  // Bails out when t is not above 0.05 s (NaN included) or when there is no vertical motion to
  // tune.
  if (!(t > 0.05f) || !(ky > 0)) return;
  const float d = ky * vy > 0 ? 1 - y : y;
  // n is the vertical speed that covers the distance d to the top or bottom edge the badge is
  // heading toward in exactly t.
  const float n = d / t / ky;
  const float speed = std::abs(vy);
  // The new speed is applied only when it stays within roughly −25% to +33% of the current speed
  // and inside the global limits. Otherwise the course is left alone until the next drawn
  // threshold.
  if (n > 0.75f * speed && n < 1.33f * speed && n >= minVerticalSpeed && n <= maxVerticalSpeed)
    velocity_[1] = std::copysign(n, vy);
}

void CornerBounce::corner() {
  cornerHits_ += 1;
  celebrate_ = 2.5f;
  // Varies the vertical speed by ±10% and clamps it to the limits, keeping its direction.
  const float vy = velocity_[1] * (0.9f + 0.2f * float(random_.unit()));
  velocity_[1] = std::copysign(std::clamp(std::abs(vy), minVerticalSpeed, maxVerticalSpeed), vy);
  const bool right = position_[0] >= 0.5f, bottom = position_[1] >= 0.5f;
  // The corner's pixel, from which all the confetti starts.
  const Vec2 point{right ? viewport_[0] : 0, bottom ? viewport_[1] : 0};
  const float H = viewport_[1];
  for (int i = 0; i < confettiPerCorner; ++i) {
    const float a = float(random_.unit()), b = float(random_.unit());
    const float r = float(random_.unit()), g = float(random_.unit()), bl = float(random_.unit());
    const float c = float(random_.unit()), l = float(random_.unit());
    const float angle = a * kTwoPi, speed = H * (700 * b + 200) / 1440;
    const float vx = std::abs(std::cos(angle) * speed), vy = std::abs(std::sin(angle) * speed);
    // Confetti always flies inward horizontally. From bottom corners it rises at 1.4 × vy, and
    // from top corners it falls at 0.4 × vy. Spin is −12..12 and life is 1.5 to 3 s.
    confetti_.push_back({point,
                         {right ? -vx : vx, bottom ? -1.4f * vy : 0.4f * vy},
                         24 * c - 12,
                         0,
                         {0.6f * r + 0.4f, 0.6f * g + 0.4f, 0.6f * bl + 0.4f},
                         1.5f * l + 1.5f});
  }
}

engine::Float4 CornerBounce::badgeColor() const {
  const float h = hue_;
  // Each channel follows a cosine between 0.15 and 1. Phases a third apart make the hue cycle
  // through the colours.
  auto channel = [](float phase) { return 0.15f + 0.85f * (0.5f + 0.5f * std::cos(6.283f * phase)); };
  return {channel(h), channel(h + 0.333f), channel(h + 0.667f), 1};
}

// Flashes during the first 0.3 s of the 2.5 s celebration, fading from 0.25 to 0.
float CornerBounce::flash() const { return celebrate_ > 2.2f ? (celebrate_ - 2.2f) / 0.3f * 0.25f : 0; }

void CornerBounce::quads(std::vector<engine::SpriteQuad>& badge, std::vector<engine::SpriteQuad>& confetti) const {
  badge.clear();
  confetti.clear();
  const Vec2 r = range();
  // The badge's top-left pixel is its fractional position times the range.
  badge.push_back({{position_[0] * r[0], position_[1] * r[1], badgeSize_[0], badgeSize_[1]},
                   engine::SpriteQuad::fullUV,
                   badgeColor(),
                   {0, 0, 0, 0}});
  const float H = viewport_[1];
  for (const Confetti& c : confetti_)
    confetti.push_back({{c.p[0], c.p[1], 0.008f * H, 0.0048f * H},
                        engine::SpriteQuad::fullUV,
                        {c.color[0], c.color[1], c.color[2], std::min(c.life, 1.0f)},
                        {c.angle, 0, 0, 0}});
}

std::optional<std::string> CornerBounce::counterText() const {
  // No counter is shown until the first corner hit.
  if (!config_.showCounter || cornerHits_ < 1) return std::nullopt;
  return "CORNERS " + std::to_string(cornerHits_);
}

} // namespace noctivar::scenes
