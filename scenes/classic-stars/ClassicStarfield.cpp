/*
 * Keeps a field of stars flying toward the viewer, in fixed 120 Hz steps. Depth runs from 10 (far)
 * to 0.1 (near). A star that reaches the near depth is replaced by a fresh one at far depth with
 * new random x, y and tint. sprites rotates each star by the roll angle, projects it onto a screen
 * of a given size, and sizes and brightens it by nearness.
 */
#include "scenes/classic-stars/ClassicStarfield.h"

#include <algorithm>
#include <cmath>

namespace noctivar::scenes {

namespace {

constexpr float kTurn = 6.28318530717958647692f;

// The angle brought into [0, 2π): a float that kept growing would stop turning after days.
float wrapTurn(float a) {
  // A non-finite angle resets to 0.
  if (!std::isfinite(a)) return 0;
  float w = std::fmod(a, kTurn);
  if (w < 0) w += kTurn;
  // Adding kTurn to a tiny negative remainder can round to exactly kTurn; mapping that to 0 keeps
  // the range half-open.
  return w >= kTurn ? 0 : w;
}

} // namespace

ClassicStarfield::Config ClassicStarfield::Config::from(const engine::SceneSettings& settings) {
  Config c;
  c.warp = static_cast<float>(settings.number("warp"));
  c.roll = static_cast<float>(settings.number("roll"));
  c.colorMode = settings.choice("color");
  c.square = settings.boolean("square");
  // Limits the star count to 0..100000.
  c.stars = static_cast<int>(std::clamp<int64_t>(settings.integer("stars"), 0, 100000));
  return c;
}

ClassicStarfield::ClassicStarfield(const Config& config, uint64_t seed) : config_(config), random_(seed) {
  const int n = std::max(config_.stars, 0);
  stars_.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Star s = makeStar();
    // The initial stars get random depths, so the field starts spread out instead of as one far
    // wall.
    s.p[2] = random_.range(nearDepth, farDepth);
    stars_.push_back(s);
  }
}

ClassicStarfield::Star ClassicStarfield::makeStar() {
  Star s{};
  const std::string& mode = config_.colorMode;
  if (mode == "rainbow") {
    float r = random_.range(0.4f, 1), g = random_.range(0.4f, 1), b = random_.range(0.4f, 1);
    s.tint = {r, g, b};
  } else if (mode == "blue") {
    float k = random_.range(0.8f, 1);
    s.tint = {0.55f * k, 0.75f * k, k};
  } else if (mode == "amber") {
    float k = random_.range(0.8f, 1);
    s.tint = {k, 0.72f * k, 0.3f * k};
  } else {
    // Any colour mode other than these three gives white.
    s.tint = {1, 1, 1};
  }
  float x = random_.range(-1, 1);
  float y = random_.range(-1, 1);
  s.p = {x, y, farDepth};
  return s;
}

void ClassicStarfield::update(double dt) {
  clock_.advance(dt, [this](double h) { tick(h); });
}

void ClassicStarfield::tick(double h) {
  time_ += h;
  const float step = static_cast<float>(h);
  // One unit of "roll" turns the camera at 0.6 rad/s.
  rollAngle_ = wrapTurn(rollAngle_ + config_.roll * 0.6f * step);
  const float travel = config_.warp * 2.5f * step;
  for (Star& s : stars_) {
    s.p[2] -= travel;
    if (s.p[2] <= nearDepth) s = makeStar();
  }
}

void ClassicStarfield::setRollAngle(float angle) { rollAngle_ = wrapTurn(angle); }

// Examples: 1080 rows give round(2.25) = 2, and 200 rows give round(0.42) = 0, raised to 1.
float ClassicStarfield::pixelUnit(float height) { return std::max(std::round(height / 480), 1.0f); }

void ClassicStarfield::sprites(float W, float H, std::vector<Sprite>& out) const {
  out.clear();
  const float u = pixelUnit(H);
  // Projecting with the larger side keeps the scale the same on both axes: a star at depth 1 spans
  // the whole larger side.
  const float S = std::max(W, H);
  const float s = std::sin(rollAngle_), c = std::cos(rollAngle_);
  for (const Star& star : stars_) {
    const float x = star.p[0], y = star.p[1], z = star.p[2];
    const float rx = x * c - y * s, ry = y * c + x * s;
    const float sx = W / 2 + (rx / z) * S / 2, sy = H / 2 + (ry / z) * S / 2;
    // Culls stars more than 10 px outside the screen. A NaN coordinate also fails the test and is
    // skipped.
    if (!(sx > -10 && sx < W + 10 && sy > -10 && sy < H + 10)) continue;
    const float d = 1 - z / 10;
    // Nearness d runs from 0 at far depth toward 1 near the viewer. At d = 0.99 the side is
    // floor(3.43) + 1 = 4 pixel units, and far stars get 1.
    const float n = std::round(u * (std::floor(3.5f * d * d) + 1));
    const float b = std::min(1.1f * d + 0.25f, 1.0f);
    const std::array<float, 3> color{b * star.tint[0], b * star.tint[1], b * star.tint[2]};
    if (config_.square)
      out.push_back({std::round(sx), std::round(sy), n, color});
    else
      out.push_back({sx - n, sy - n, 2 * n, color});
  }
}

} // namespace noctivar::scenes
