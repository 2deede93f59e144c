#include "scenes/morph-box/MorphBoxScene.h"

#include "engine/SceneRandom.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace noctivar::scenes {

using engine::Float3;
using engine::Float4;
using engine::Float4x4;
using engine::SettingSpec;
using engine::SettingValue;

namespace {

constexpr double twoPi = 6.283185307179586;

SettingSpec slider(const char* key, const char* title, double min, double max, double step, double value) {
  return {key, title, SettingSpec::Kind::slider(min, max, step), SettingValue::number(value), std::nullopt};
}

struct Face {
  Float3 c, u, v;
  Float3 color;
};

constexpr Face faces[6] = {
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0.95f, 0.3f, 0.3f}},
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0.3f, 0.8f, 0.4f}},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0.3f, 0.5f, 0.95f}},
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {0.98f, 0.85f, 0.25f}},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0.8f, 0.4f, 0.9f}},
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, {0.3f, 0.85f, 0.9f}},
};

// y²(3 − 2y) of x clamped to [0, 1].
float smooth(float x) {
  const float y = std::clamp(x, 0.0f, 1.0f);
  return y * y * (3 - 2 * y);
}

// An angle of many turns, wrapped in double before it becomes float.
float wrapped(double angle) { return static_cast<float>(std::fmod(angle, twoPi)); }

} // namespace

const engine::SceneDescriptor& MorphBoxScene::descriptor() {
  static const engine::SceneDescriptor d{
      "morph-box",
      "Morph Box",
      "NOCTIVAR",
      "1.0",
      "A spinning cube that blooms into a flower and back again.",
      {
          engine::playbackSpeedSpec(),
          slider("spin", "Spin speed", 0.1, 3, 0.05, 1),
          slider("morph", "Morph speed", 0.1, 3, 0.05, 1),
          slider("petals", "Petals", 2, 8, 1, 4),
          {"pattern", "Pattern",
           SettingSpec::Kind::choice({{"checker", "Checkerboard"}, {"faces", "Coloured faces"}, {"rainbow", "Rainbow"}}),
           SettingValue::choice("checker"), std::nullopt},
          {"bounce", "Bounce around", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
      },
      4.2,
  };
  return d;
}

MorphBoxScene::MorphBoxScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : spin_(static_cast<float>(settings.number("spin"))),
      morphSpeed_(static_cast<float>(settings.number("morph"))),
      petals_(static_cast<float>(settings.integer("petals"))),
      bounce_(settings.boolean("bounce")),
      device_(device),
      pass_(device, "morph_vertex", "morph_fragment", "morph-box"),
      tiles_(device),
      vertexRing_(device, 4) {
  engine::SceneRandom random(seed);
  velocity_.x = random.unit() < 0.5 ? 0.35f : -0.35f;
  velocity_.y = random.unit() < 0.5 ? 0.27f : -0.27f;
  time_ = 3 * random.unit();

  const std::string pattern = settings.choice("pattern");
  base_.reserve(pointCount);
  colors_.reserve(pointCount);
  indices_.reserve(indexCount);
  for (int f = 0; f < 6; ++f) {
    const Face& face = faces[f];
    const uint32_t first = static_cast<uint32_t>(base_.size());
    for (int j = 0; j <= n; ++j)
      for (int k = 0; k <= n; ++k) {
        const float a = 2.0f * static_cast<float>(j) / static_cast<float>(n) - 1;
        const float b = 2.0f * static_cast<float>(k) / static_cast<float>(n) - 1;
        base_.push_back(face.c + face.v * a + face.u * b);
        Float3 c;
        if (pattern == "faces") {
          c = face.color;
        } else if (pattern == "rainbow") {
          const float ff = static_cast<float>(f);
          c = {0.5f + 0.5f * std::cos(3 * b + ff), 0.5f + 0.5f * std::cos(3 * a + ff + 2),
               0.5f + 0.5f * std::cos(3 * (a + b) + 4)};
        } else {
          // Squares of 7 grid steps (whole-number division), the last row and column narrower.
          c = (k / 7 + j / 7) % 2 == 0 ? face.color : faces[(f + 3) % 6].color;
        }
        colors_.push_back({c.x, c.y, c.z, 1});
      }
    for (int r = 0; r < n; ++r)
      for (int e = 0; e < n; ++e) {
        const uint32_t q = first + static_cast<uint32_t>((n + 1) * r + e);
        indices_.insert(indices_.end(), {q, q + 1, q + n + 1, q + 1, q + n + 2, q + n + 1});
      }
  }
  if (device_) indexBuffer_ = device_->makeBuffer(indices_.data(), indices_.size() * sizeof(uint32_t));
  vertices_.assign(pointCount, Vertex{});
}

void MorphBoxScene::resize(platform::Size size, double) {
  aspect_ = static_cast<float>(std::max(size.width, 1.0) / std::max(size.height, 1.0));
}

void MorphBoxScene::update(double dt) {
  clock_.advance(dt, [this](double step) {
    time_ += step;
    if (!bounce_) return;
    const float h = static_cast<float>(step);
    position_.x += velocity_.x * h;
    position_.y += velocity_.y * h;
    auto bounceAxis = [](float& p, float& v, float bound) {
      if (p > bound) {
        p = bound;
        v = -std::abs(v);
      } else if (p < -bound) {
        p = -bound;
        v = std::abs(v);
      }
    };
    bounceAxis(position_.x, velocity_.x, 0.55f * aspect_);
    bounceAxis(position_.y, velocity_.y, 0.45f);
  });
}

MorphBoxScene::Weights MorphBoxScene::weights() const {
  // The cycle's phase comes from double time, so it stays exact however long the scene runs.
  const double c = static_cast<double>(morphSpeed_) * (time_ * 0.12);
  const float p = static_cast<float>(c - std::trunc(c));
  return {smooth(p / 0.2f) * (1 - smooth((p - 0.8f) / 0.2f)),
          smooth((p - 0.3f) / 0.15f) * (1 - smooth((p - 0.6f) / 0.15f))};
}

Float3 MorphBoxScene::morph(Float3 p, float sphere, float flower) const {
  const Float3 d = p / engine::length(p);
  Float3 q = p + (d * 1.25f - p) * sphere;
  if (flower > 0) {
    const float theta = std::atan2(d.y, d.x);
    const float phi = std::acos(std::clamp(d.z, -1.0f, 1.0f));
    const float w = std::abs(std::sin(petals_ * theta) * std::sin(petals_ * phi));
    q = q + d * (w * w * w * 0.9f * flower);
  }
  return q;
}

void MorphBoxScene::buildVertices() {
  const Weights w = weights();
  for (size_t i = 0; i < base_.size(); ++i) {
    const Float3 p = base_[i];
    const Float3 m = morph(p, w.sphere, w.flower);
    const Float3 d = p / engine::length(p);
    const Float3 h = std::abs(p.x) > 0.999f ? Float3{0, 1, 0} : Float3{1, 0, 0};
    const Float3 t1 = engine::normalize(engine::cross(d, h));
    const Float3 t2 = engine::normalize(engine::cross(d, t1));
    const Float3 m1 = morph(p + t1 * 0.02f, w.sphere, w.flower);
    const Float3 m2 = morph(p + t2 * 0.02f, w.sphere, w.flower);
    Float3 normal = engine::normalize(engine::cross(m1 - m, m2 - m));
    if (engine::dot(m, normal) < 0) normal = -normal;
    vertices_[i] = {{m.x, m.y, m.z, 1}, {normal.x, normal.y, normal.z, 0}, colors_[i]};
  }
}

MorphBoxScene::Uniforms MorphBoxScene::uniforms() const {
  const double a = static_cast<double>(spin_) * time_;
  const Float4x4 model = Float4x4::translation({4 * position_.x, 4 * position_.y, 0}) *
                         Float4x4::rotation({0, 1, 0}, wrapped(0.7 * a)) *
                         Float4x4::rotation({1, 0, 0}, wrapped(0.45 * a)) * Float4x4::scale({0.9f, 0.9f, 0.9f});
  const Float4x4 view = Float4x4::lookAt({0, 0, 9}, {0, 0, 0}, {0, 1, 0});
  // Vertical field of view 0.75 rad, near 0.5, far 30, depth 0...1.
  const Float4x4 projection{{{2.5404789f / aspect_, 0, 0, 0},
                             {0, 2.5404789f, 0, 0},
                             {0, 0, -1.0169492f, -1},
                             {0, 0, -0.5084746f, 0}}};
  return {projection * view * model, model};
}

void MorphBoxScene::markBounds(gpu::TileResolve& tiles, const Uniforms& u) const {
  // The screen box of the corners of the vertices' bounding box holds the whole shape.
  Float3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const Vertex& v : vertices_) {
    lo = {std::min(lo.x, v.position.x), std::min(lo.y, v.position.y), std::min(lo.z, v.position.z)};
    hi = {std::max(hi.x, v.position.x), std::max(hi.y, v.position.y), std::max(hi.z, v.position.z)};
  }
  std::array<std::array<float, 4>, 8> corners;
  for (int k = 0; k < 8; ++k) {
    const engine::Float4 c =
        u.modelViewProjection * engine::Float4{k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z, 1};
    corners[size_t(k)] = {c.x, c.y, c.z, c.w};
  }
  tiles.markClipHull(corners);
}

void MorphBoxScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  buildVertices();
  const Uniforms u = uniforms();
  if (const gpu::Texture* drawable = pass.colorAttachments[0].texture) {
    tiles_.begin(drawable->width(), drawable->height());
    markBounds(tiles_, u);
  }
  gpu::RenderCommandEncoder* encoder = pass_.begin(pass, commandBuffer, indexBuffer_ != nullptr, "Morph Box", tiles_);
  if (!encoder) return;
  if (auto upload = vertexRing_.upload(vertices_)) {
    encoder->setVertexBuffer(upload->buffer, upload->offset, 0);
    encoder->setVertexBytes(&u, sizeof u, 1);
    encoder->drawIndexedPrimitives(gpu::PrimitiveType::triangle, static_cast<int>(indices_.size()),
                                   gpu::IndexType::uint32, *indexBuffer_, 0);
  }
  pass_.end(*encoder, commandBuffer);
}

} // namespace noctivar::scenes
