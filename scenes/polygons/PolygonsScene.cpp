/*
 * Animates closed outlines whose corners move and bounce independently at a fixed 1/120 s step.
 * Every 1/30 s each shape's outline is appended to its trail. Each render rebuilds the segment
 * list from the trails and current outlines, with alpha rising toward the newest, and draws it in
 * one call. The colour comes from a cycling hue when the palette is "classic", otherwise from a
 * fixed four-colour palette.
 */
#include "scenes/polygons/PolygonsScene.h"

#include <algorithm>
#include <cmath>

namespace noctivar::scenes {

using engine::Float3;
using engine::SettingSpec;
using engine::SettingValue;

namespace {

SettingSpec slider(const char* key, const char* title, double min, double max, double step, double value,
                   std::optional<std::string> unit = std::nullopt) {
  return {key, title, SettingSpec::Kind::slider(min, max, step, std::move(unit)), SettingValue::number(value),
          std::nullopt};
}

// Limits counts read from settings to 0..65536 before they size loops and reservations.
int clampedCount(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 1 << 16)); }

Float3 bytes(int r, int g, int b) { return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f}; }

// Mirror reflection at the walls ±b: a corner that overshoots by d ends up d inside, moving inwards.
void reflect(float& p, float& v, float b) {
  if (p < -b) {
    // Reflects about the wall: with b = 1, p = 1.2 becomes 0.8 and v turns negative. This assumes
    // the overshoot is smaller than 2b.
    p = -2 * b - p;
    v = std::abs(v);
  }
  if (p > b) {
    p = 2 * b - p;
    v = -std::abs(v);
  }
}

} // namespace

const engine::SceneDescriptor& PolygonsScene::descriptor() {
  static const engine::SceneDescriptor d{
      "polygons",
      "Polygons",
      "NOCTIVAR",
      "1.0",
      "Bouncing outlines that trace soft, fading ribbons of light.",
      {
          engine::playbackSpeedSpec(),
          slider("shapes", "Shapes", 1, 6, 1, 2),
          slider("vertices", "Vertices", 3, 8, 1, 4),
          slider("trail", "Trail length", 2, 64, 1, 30),
          slider("speed", "Speed", 0.1, 2, 0.05, 0.55),
          slider("lineWidth", "Line width", 0.5, 4, 0.25, 1.25, "pt"),
          {"palette", "Palette",
           SettingSpec::Kind::choice({{"classic", "Classic (cycling)"},
                                      {"dusk", "Dusk"},
                                      {"ice", "Ice"},
                                      {"ember", "Ember"},
                                      {"mono", "Mono"}}),
           SettingValue::choice("classic"), std::nullopt},
      },
      6,
  };
  return d;
}

std::array<Float3, 4> PolygonsScene::palette(std::string_view name) {
  if (name == "ice") return {bytes(127, 183, 230), bytes(184, 216, 242), bytes(79, 124, 172), bytes(230, 241, 250)};
  if (name == "ember") return {bytes(232, 163, 61), bytes(217, 96, 59), bytes(242, 204, 143), bytes(156, 61, 46)};
  if (name == "mono") return {bytes(216, 216, 216), bytes(154, 154, 154), bytes(240, 240, 240), bytes(110, 110, 110)};
  return {bytes(201, 123, 132), bytes(124, 131, 201), bytes(227, 181, 135), bytes(143, 184, 176)};
}

PolygonsScene::PolygonsScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : random_(seed),
      cycling_(settings.choice("palette") == "classic"),
      trailLength_(clampedCount(settings.integer("trail"))),
      speed_(static_cast<float>(settings.number("speed"))),
      lineWidth_(static_cast<float>(settings.number("lineWidth"))),
      lines_(device, "polygons") {
  const auto colors = palette(settings.choice("palette"));
  const int n = clampedCount(settings.integer("vertices"));
  const int m = clampedCount(settings.integer("shapes"));
  for (int k = 0; k < m; ++k) {
    Shape shape;
    for (int j = 0; j < n; ++j) {
      const Corner corner = randomCorner(random_, lines_.bounds().x, 0.3f, 0.25f);
      shape.points.push_back(corner.position);
      shape.velocities.push_back(corner.velocity);
    }
    // Colours repeat every four shapes.
    shape.color = colors[static_cast<size_t>(k % 4)];
    shape.history.reserve(static_cast<size_t>(trailLength_) + 1);
    shapes_.push_back(std::move(shape));
  }
  // Room for every shape's trail plus its current outline, one segment per corner each, so
  // buildSegments need not grow the vector when histories hold up to trailLength_ outlines.
  segments_.reserve(static_cast<size_t>(m) * (static_cast<size_t>(trailLength_) + 1) * static_cast<size_t>(n));
}

void PolygonsScene::resize(platform::Size size, double scale) {
  lines_.resize(size, scale);
  // Moves corners inside the new bounds, since reflect handles only small overshoots past a wall.
  for (Shape& shape : shapes_) lines_.clampIntoBounds(shape.points);
}

void PolygonsScene::update(double dt) {
  clock_.advance(dt, [this](double h) { tick(h); });
}

void PolygonsScene::tick(double h) {
  // Wrapped, so the cycle keeps its speed however long the scene runs (a float that only grows
  // would step coarser and coarser and in the end stop).
  hueTime_ += static_cast<float>(h) * 0.06f;
  hueTime_ -= std::floor(hueTime_);
  // Scales the unit velocities by the speed setting and the step length.
  const float move = speed_ * static_cast<float>(h);
  for (Shape& shape : shapes_)
    for (size_t j = 0; j < shape.points.size(); ++j) {
      Vec2& p = shape.points[j];
      Vec2& v = shape.velocities[j];
      p.x += v.x * move;
      p.y += v.y * move;
      reflect(p.x, v.x, lines_.bounds().x);
      // x bounces between ±bounds().x and y between ±1.
      reflect(p.y, v.y, 1.0f);
    }
  sampleTimer_ += h;
  if (sampleTimer_ >= sampleInterval) {
    // Subtracting instead of zeroing keeps the remainder, so sampling stays at 30 Hz, once every
    // four 1/120 s steps.
    sampleTimer_ -= sampleInterval;
    for (Shape& shape : shapes_) appendTrail(shape.history, shape.points, trailLength_);
  }
}

void PolygonsScene::buildSegments() {
  segments_.clear();
  for (size_t s = 0; s < shapes_.size(); ++s) {
    const Shape& shape = shapes_[s];
    // In cycling mode each shape's hue is offset by half a cycle per index.
    const Float3 c = cycling_ ? rainbow(static_cast<float>(s) / 2.0f + hueTime_) : shape.color;
    const size_t n = shape.history.size() + 1;
    for (size_t k = 1; k <= n; ++k) {
      const std::vector<Vec2>& frame = k == n ? shape.points : shape.history[k - 1];
      // Alpha grows with the square of recency and earlier outlines are dimmed by 0.55. With three
      // stored outlines n is 4, so alphas run 0.034, 0.138, 0.309 and then 1 for the current
      // outline.
      const float f = static_cast<float>(k) / static_cast<float>(n);
      const float alpha = f * f * (k == n ? 1.0f : 0.55f);
      const size_t corners = frame.size();
      for (size_t j = 0; j < corners; ++j) {
        const Vec2 a = frame[j];
        // The modulo joins the last corner back to the first to close the outline.
        const Vec2 b = frame[(j + 1) % corners];
        segments_.push_back({{a.x, a.y, b.x, b.y}, {c.x, c.y, c.z, alpha}});
      }
    }
  }
}

LineUniforms PolygonsScene::uniforms() const { return lines_.uniforms(lineWidth_); }

void PolygonsScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  gpu::RenderCommandEncoder* encoder = lines_.begin(pass, commandBuffer, {0.008, 0.008, 0.012, 1});
  // Without an encoder nothing is drawn.
  if (!encoder) return;
  encoder->setLabel("Polygons");
  // Rebuilt each render from the current state, so it reflects the latest hue and trails.
  buildSegments();
  lines_.draw(*encoder, segments_, lineWidth_);
}

} // namespace noctivar::scenes
