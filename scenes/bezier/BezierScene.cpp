/*
 * Runs one to four closed loops of cubic spans whose control points move at fixed velocities and
 * mirror off the walls at ±bounds().x horizontally and ±1 vertically. update feeds tick in fixed
 * steps from clock_, and every 0.05 s of simulated time tick passes each curve's points to
 * appendTrail with the trail length. render rebuilds segments_ from each curve's trail, oldest
 * first, then from its current points, and hands the list to the line drawer in one call.
 * segments_ is reserved in the constructor for the fullest trails, so the per-frame rebuild reuses
 * that storage.
 */
#include "scenes/bezier/BezierScene.h"

#include <algorithm>
#include <cmath>

namespace noctivar::scenes {

using engine::Float3;
using engine::Float4;
using engine::SettingSpec;
using engine::SettingValue;

namespace {

SettingSpec slider(const char* key, const char* title, double min, double max, double step, double value,
                   std::optional<std::string> unit = std::nullopt) {
  return {key, title, SettingSpec::Kind::slider(min, max, step, std::move(unit)), SettingValue::number(value),
          std::nullopt};
}

// Settings are clamped to 0...65536 so a negative or huge value cannot give a negative count or
// overflow the size products used for reserving.
int clampedCount(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 1 << 16)); }

// Mirror reflection at the walls ±b, the upper wall first.
void reflect(float& p, float& v, float b) {
  if (p > b) {
    p = 2 * b - p;
    v = -std::abs(v);
  }
  if (p < -b) {
    p = -2 * b - p;
    v = std::abs(v);
  }
}

} // namespace

const engine::SceneDescriptor& BezierScene::descriptor() {
  static const engine::SceneDescriptor d{
      "bezier",
      "Bezier",
      "NOCTIVAR",
      "1.0",
      "Swirling curves that loop, bounce and leave colourful echoes.",
      {
          engine::playbackSpeedSpec(),
          slider("curves", "Curves", 1, 4, 1, 1),
          slider("segments", "Segments per curve", 1, 6, 1, 3),
          slider("trail", "Trail length", 1, 40, 1, 16),
          slider("speed", "Speed", 0.2, 2.5, 0.05, 0.8),
          slider("lineWidth", "Line width", 0.5, 4, 0.25, 1.5, "pt"),
          {"cycle", "Cycle colours", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
      },
      5,
  };
  return d;
}

BezierScene::BezierScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : random_(seed),
      trail_(clampedCount(settings.integer("trail"))),
      speed_(static_cast<float>(settings.number("speed"))),
      lineWidth_(static_cast<float>(settings.number("lineWidth"))),
      cycle_(settings.boolean("cycle")),
      lines_(device, "bezier") {
  const int spans = clampedCount(settings.integer("segments"));
  // Each span owns three points and borrows the next span's first, so 3 points per span close the
  // loop. Three segments give 9 points.
  const int n = 3 * spans;
  const int m = clampedCount(settings.integer("curves"));
  for (int c = 0; c < m; ++c) {
    Curve curve;
    for (int j = 0; j < n; ++j) {
      const Corner corner = randomCorner(random_, lines_.bounds().x, 0.39999998f, 0.3f);
      curve.points.push_back(corner.position);
      curve.velocities.push_back(corner.velocity);
    }
    // Curves start a quarter of the colour cycle apart, plus up to 0.2 at random: curve 2 starts
    // between 0.5 and 0.7.
    curve.hue = static_cast<float>(c) / 4.0f + static_cast<float>(random_.unit()) * 0.2f;
    curve.history.reserve(static_cast<size_t>(trail_) + 1);
    curves_.push_back(std::move(curve));
  }
  // The longest frame (every trail full) is reserved now, so no frame allocates.
  capacity_ = static_cast<size_t>(m) * (static_cast<size_t>(trail_) + 1) * static_cast<size_t>(spans) * stepsPerSpan;
  segments_.reserve(capacity_);
}

void BezierScene::resize(platform::Size size, double scale) {
  lines_.resize(size, scale);
  // The horizontal wall bounds().x depends on the new size, so points left outside by a resize are
  // pulled back in before reflect runs.
  for (Curve& curve : curves_) lines_.clampIntoBounds(curve.points);
}

void BezierScene::update(double dt) {
  clock_.advance(dt, [this](double h) { tick(h); });
}

void BezierScene::tick(double h) {
  const float move = speed_ * static_cast<float>(h);
  for (Curve& curve : curves_) {
    for (size_t j = 0; j < curve.points.size(); ++j) {
      Vec2& p = curve.points[j];
      Vec2& v = curve.velocities[j];
      p.x += v.x * move;
      p.y += v.y * move;
      reflect(p.x, v.x, lines_.bounds().x);
      // Vertical walls stay at ±1, so only the horizontal extent follows the screen shape.
      reflect(p.y, v.y, 1.0f);
    }
    if (cycle_) {
      curve.hue += static_cast<float>(h) * 0.04f;
      // Keeps the hue in [0, 1) as it grows.
      curve.hue -= std::floor(curve.hue);
    }
  }
  sampleTimer_ += h;
  if (sampleTimer_ >= 0.05) {
    // Subtracting the period keeps the remainder, so the sampling averages 20 per second even
    // though 0.05 is not a whole number of steps.
    sampleTimer_ -= 0.05;
    for (Curve& curve : curves_) appendTrail(curve.history, curve.points, trail_);
  }
}

void BezierScene::appendCurve(std::vector<LineSegment>& out, const std::vector<Vec2>& points, Float4 color) {
  const size_t n = points.size();
  // Fewer than 3 points cannot form a span.
  if (n < 3) return;
  for (size_t i = 0; i < n; i += 3) {
    // Indices wrap modulo n, so the last span ends on points[0]. With n = 9, span i = 6 uses 6, 7,
    // 8 and 0.
    const Vec2 p0 = points[i], p1 = points[(i + 1) % n], p2 = points[(i + 2) % n], p3 = points[(i + 3) % n];
    Vec2 previous = p0;
    // Starting from previous = p0 emits exactly stepsPerSpan segments per span, and neighbouring
    // spans meet at their shared point.
    for (int k = 1; k <= stepsPerSpan; ++k) {
      const float t = static_cast<float>(k) / static_cast<float>(stepsPerSpan);
      const float s = 1 - t;
      // Bernstein weights of the cubic. At t = 1 only b3 is 1, so the last segment ends on p3.
      const float b0 = s * s * s, b1 = 3 * t * s * s, b2 = 3 * t * t * s, b3 = t * t * t;
      const Vec2 b{b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y};
      out.push_back({{previous.x, previous.y, b.x, b.y}, color});
      previous = b;
    }
  }
}

void BezierScene::buildSegments() {
  segments_.clear();
  for (const Curve& curve : curves_) {
    // The history entries plus the current points.
    const size_t n = curve.history.size() + 1;
    for (size_t k = 1; k <= n; ++k) {
      const float f = static_cast<float>(k) / static_cast<float>(n);
      // Older outlines lag behind in the colour cycle, only while it cycles.
      const float q = cycle_ ? curve.hue - 0.15f * (1 - f) : curve.hue;
      const Float3 c = rainbow(q);
      // The current shape is opaque and trails fade toward 0.25. With 3 history entries (n = 4), k
      // = 1 gives alpha 0.28125 and k = 3 gives 0.53125.
      const float alpha = k == n ? 1.0f : 0.5f * f * f + 0.25f;
      appendCurve(segments_, k == n ? curve.points : curve.history[k - 1], {c.x, c.y, c.z, alpha});
    }
  }
}

LineUniforms BezierScene::uniforms() const { return lines_.uniforms(lineWidth_); }

void BezierScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  gpu::RenderCommandEncoder* encoder = lines_.begin(pass, commandBuffer, {0, 0, 0, 1});
  // Without an encoder, for example without a device, nothing is built or drawn.
  if (!encoder) return;
  buildSegments();
  lines_.draw(*encoder, segments_, lineWidth_);
}

} // namespace noctivar::scenes
