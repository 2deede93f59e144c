/*
 * Builds a finely tessellated cube once (points, per-point colours, outward-winding triangles and
 * the list of shared edges), then every frame morphs each point towards a sphere and a petalled
 * flower and redraws it. The constructor fills base_, colors_ and indices_, then runs
 * buildMorphables and buildEdges, and sizes vertices_, screen_, facesEye_ and steps_ so that later
 * frames only rewrite them in place. update advances time_ on a fixed step and keeps the drifting
 * centre inside driftBounds. render calls buildVertices and then uniforms, draws the mesh
 * single-sampled, and passes that same vertex upload to drawSteps. drawSteps selects silhouette
 * and seam edges and draws one instanced quad per edge, reading a copy of the picture just drawn.
 */
#include "scenes/morph-box/MorphBoxScene.h"

#include "engine/MetalSupport.h"
#include "engine/SceneRandom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

namespace noctivar::scenes {

using engine::Float3;
using engine::Float4;
using engine::Float4x4;
using engine::SettingSpec;
using engine::SettingValue;

namespace {

constexpr double twoPi = 6.283185307179586;

// A slider setting with its range, step and default, and no last optional field.
SettingSpec slider(const char* key, const char* title, double min, double max, double step, double value) {
  return {key, title, SettingSpec::Kind::slider(min, max, step), SettingValue::number(value), std::nullopt};
}

// A face of the cube: the centre c and two in-plane axes u and v that span it from −1 to 1. For
// each of the six, u × v equals c, so the triangles built below wind outward.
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

constexpr float focal = 2.5404789f; // the projection's y scale, 1 / tan(0.375)
// The eye sits on +z at this distance, looking at the origin.
constexpr float eyeDistance = 9;
// The farthest any point of the shape gets from its centre: a petal's tip, 1.25 + 0.9, at scale 0.9.
constexpr float shapeReach = 0.9f * (1.25f + 0.9f);

// How far the drift (a quarter of the scene's units) may take a ball of `radius` at the box's depth
// and keep it whole in a view whose half width at unit distance is `halfTan`: as far as the plane
// through the eye along the view's edge stays clear of it.
float wholeBound(float halfTan, float radius) {
  // The result is divided by 4 because uniforms translates the model by 4 × position_. For
  // example, at aspect 1 with halfTan = 1 / focal ≈ 0.394 and radius = 1.935, this is (3.543 −
  // 1.935 × 1.075) / 4 ≈ 0.366.
  return std::max(0.0f, (eyeDistance * halfTan - radius * std::sqrt(1 + halfTan * halfTan)) / 4);
}

} // namespace

const engine::SceneDescriptor& MorphBoxScene::descriptor() {
  // Built on the first call and shared by every later one.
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
      pass_(device, "morph_vertex", "morph_fragment", "morph-box", 1),
      vertexRing_(device, 4),
      stepRing_(device, 4) {
  // The seed alone fixes the drift's initial signs and the starting time, so equal seeds give
  // equal runs.
  engine::SceneRandom random(seed);
  velocity_.x = random.unit() < 0.5 ? 0.35f : -0.35f;
  velocity_.y = random.unit() < 0.5 ? 0.27f : -0.27f;
  time_ = 3 * random.unit();

  // Any id other than "faces" or "rainbow" gets the checkerboard.
  const std::string pattern = settings.choice("pattern");
  base_.reserve(pointCount);
  colors_.reserve(pointCount);
  indices_.reserve(indexCount);
  for (int f = 0; f < 6; ++f) {
    const Face& face = faces[f];
    // Each face gets its own (n+1)² points, so rim points appear on two or three faces; buildEdges
    // joins them by position.
    const uint32_t first = static_cast<uint32_t>(base_.size());
    for (int j = 0; j <= n; ++j)
      for (int k = 0; k <= n; ++k) {
        // j = 0 gives −1, j = 14 gives 0 and j = 28 gives 1.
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
        // q is the corner of cell (r, e); its two triangles are, for r = e = 0, (0, 1, 29) and (1,
        // 30, 29).
        const uint32_t q = first + static_cast<uint32_t>((n + 1) * r + e);
        indices_.insert(indices_.end(), {q, q + 1, q + n + 1, q + 1, q + n + 2, q + n + 1});
      }
  }
  // Indices never change, so they are uploaded once, and only when there is a device.
  if (device_) indexBuffer_ = device_->makeBuffer(indices_.data(), indices_.size() * sizeof(uint32_t));
  vertices_.assign(pointCount, Vertex{});
  buildMorphables();
  buildEdges();
  screen_.assign(pointCount, Vec2{});
  // One flag per triangle: 28224 / 3 = 9408.
  facesEye_.assign(indexCount / 3, 0);
  // Eight words for every edge, so that selectSteps can never outgrow it.
  steps_.assign(8 * edges_.size(), 0);
  if (device_ && pass_.ready()) {
    // drawSteps loads pass_.depth() and tests its quads against the mesh's depth.
    pass_.setKeepsDepth(true);
    stepPipeline_ = engine::MetalSupport::pipeline(device_, "morph_edge_vertex", "morph_edge_fragment", 1, true,
                                                   engine::MetalSupport::Blending::none, "morph-box-edges");
    stepDepth_ = device_->makeDepthStencilState({gpu::CompareFunction::lessEqual, false});
    // Every slot sized for all edges once, so that no frame has to grow one.
    for (int i = 0; i < stepRing_.slotCount(); ++i) stepRing_.upload(steps_);
  }
}

// Pairs up the triangle sides that lie on the same edge, matching rim points of different faces by
// rounded position.
void MorphBoxScene::buildEdges() {
  // Points of two faces' common rim coincide (to a float step): one key per place.
  auto key = [](Float3 p) {
    // Rounds to 1e-5, so that (1, 1, −1) from face 0 and from face 2 gives the same key (100000,
    // 100000, −100000).
    return std::tuple{std::lround(p.x * 1e5f), std::lround(p.y * 1e5f), std::lround(p.z * 1e5f)};
  };
  std::map<std::tuple<long, long, long>, uint32_t> place;
  std::vector<uint32_t> placeOf(base_.size());
  for (size_t i = 0; i < base_.size(); ++i)
    placeOf[i] = place.emplace(key(base_[i]), static_cast<uint32_t>(place.size())).first->second;
  // Each triangle side under its two places, smaller first; the two sides of one edge sort together.
  struct Side {
    uint32_t lo, hi, a, b, apex, triangle;
  };
  std::vector<Side> sides;
  sides.reserve(indices_.size());
  for (size_t t = 0; t < indices_.size(); t += 3)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = indices_[t + size_t(k)], b = indices_[t + size_t((k + 1) % 3)];
      sides.push_back({std::min(placeOf[a], placeOf[b]), std::max(placeOf[a], placeOf[b]), a, b,
                       indices_[t + size_t((k + 2) % 3)], static_cast<uint32_t>(t / 3)});
    }
  // The triangle index as the final key makes the order, and so the left/right choice,
  // deterministic.
  std::sort(sides.begin(), sides.end(),
            [](const Side& x, const Side& y) { return std::tie(x.lo, x.hi, x.triangle) < std::tie(y.lo, y.hi, y.triangle); });
  edges_.clear();
  // On the closed mesh each (lo, hi) pair occurs twice in a row; each pair yields one edge.
  for (size_t i = 0; i + 1 < sides.size();) {
    const Side& x = sides[i];
    const Side& y = sides[i + 1];
    if (x.lo == y.lo && x.hi == y.hi) {
      // The other side's points in the order of this side's.
      const bool same = placeOf[x.a] == placeOf[y.a];
      const uint32_t ya = same ? y.a : y.b, yb = same ? y.b : y.a;
      auto differ = [this](uint32_t p, uint32_t q) {
        const Float4 c = colors_[p], d = colors_[q];
        return c.x != d.x || c.y != d.y || c.z != d.z;
      };
      // Inside one face both sides use the same point indices, so only edges on a rim between
      // faces can be seams.
      edges_.push_back({x.triangle, y.triangle, x.a, x.b, x.apex, ya, yb, y.apex, differ(x.a, ya) || differ(x.b, yb)});
      i += 2;
    } else {
      ++i; // an open side (none on the closed cube)
    }
  }
}

void MorphBoxScene::resize(platform::Size size, double) {
  // Both sides are clamped to at least 1, so a zero-sized view gives aspect 1 rather than a
  // division by zero.
  aspect_ = static_cast<float>(std::max(size.width, 1.0) / std::max(size.height, 1.0));
}

void MorphBoxScene::update(double dt) {
  // time_ advances even with bounce off, so spin and morph continue.
  clock_.advance(dt, [this](double step) {
    time_ += step;
    if (!bounce_) return;
    const float h = static_cast<float>(step);
    position_.x += velocity_.x * h;
    position_.y += velocity_.y * h;
    // The sign is taken from abs, so the velocity points inward even if an earlier step left it
    // pointing out.
    auto bounceAxis = [](float& p, float& v, float bound) {
      if (p > bound) {
        p = bound;
        v = -std::abs(v);
      } else if (p < -bound) {
        p = -bound;
        v = std::abs(v);
      }
    };
    // Bounds are recomputed each step, so a resize that shrinks them pulls the box back on the
    // next step.
    const DriftBounds bounds = driftBounds();
    bounceAxis(position_.x, velocity_.x, bounds.x);
    bounceAxis(position_.y, velocity_.y, bounds.y);
  });
}

float MorphBoxScene::boxScale() const { return std::min(1.0f, aspect_); }

MorphBoxScene::DriftBounds MorphBoxScene::driftBounds() const {
  // 0.55 × aspect across just keeps the full flower off the sides of a 16:9 view and anything wider.
  if (aspect_ >= 16.0f / 9.0f) return {0.55f * aspect_, 0.45f};
  const float radius = shapeReach * boxScale();
  // At aspect 1 this is min(0.55, 0.366) = 0.366.
  const float x = std::min(0.55f * aspect_, wholeBound(aspect_ / focal, radius));
  // Landscape keeps the vertical drift of 16:9, where a petal may graze the top or bottom; an upright
  // view has height to spare and keeps the box whole.
  const float y = aspect_ < 1 ? wholeBound(1 / focal, radius) : 0.45f;
  return {x, y};
}

MorphBoxScene::Weights MorphBoxScene::weights() const {
  // The cycle's phase comes from double time, so it stays exact however long the scene runs.
  const double c = static_cast<double>(morphSpeed_) * (time_ * 0.12);
  const float p = static_cast<float>(c - std::trunc(c));
  // sphere rises over p 0–0.2, holds to 0.8 and falls back by 1. flower rises over 0.3–0.45, holds
  // to 0.6 and falls by 0.75. At p = 0.5 both are 1.
  return {smooth(p / 0.2f) * (1 - smooth((p - 0.8f) / 0.2f)),
          smooth((p - 0.3f) / 0.15f) * (1 - smooth((p - 0.6f) / 0.15f))};
}

MorphBoxScene::Morphable MorphBoxScene::morphable(Float3 p) const {
  // Points lie on or just off the cube's surface, so the length is about 1 or more and never zero.
  const Float3 d = p / engine::length(p);
  const float theta = std::atan2(d.y, d.x);
  const float phi = std::acos(std::clamp(d.z, -1.0f, 1.0f));
  // Each sine factor is at most 1 in magnitude, so w lies in [0, 1]; cubing it narrows the bumps
  // into petals no taller than 0.9.
  const float w = std::abs(std::sin(petals_ * theta) * std::sin(petals_ * phi));
  return {p, d, w * w * w * 0.9f};
}

Float3 MorphBoxScene::morphed(const Morphable& m, float sphere, float flower) {
  // sphere = 0 keeps the cube point and sphere = 1 puts it on a sphere of radius 1.25. The flower
  // then pushes it out by up to 0.9, which is where shapeReach's 1.25 + 0.9 comes from.
  Float3 q = m.point + (m.direction * 1.25f - m.point) * sphere;
  if (flower > 0) q = q + m.direction * (m.petal * flower);
  return q;
}

Float3 MorphBoxScene::morph(Float3 p, float sphere, float flower) const {
  return morphed(morphable(p), sphere, flower);
}

void MorphBoxScene::buildMorphables() {
  // Only the weights change from frame to frame: directions and petal heights are worked out once.
  morphables_.clear();
  morphables_.reserve(3 * base_.size());
  for (const Float3 p : base_) {
    const Float3 d = p / engine::length(p);
    // The helper axis must not be parallel to d. That can only happen when d is along x, and then
    // |p.x| = 1.
    const Float3 h = std::abs(p.x) > 0.999f ? Float3{0, 1, 0} : Float3{1, 0, 0};
    const Float3 t1 = engine::normalize(engine::cross(d, h));
    const Float3 t2 = engine::normalize(engine::cross(d, t1));
    // The point and two beside it along the surface, whose images give the normal.
    morphables_.push_back(morphable(p));
    // Neighbours 0.02 along the two tangents. Morphed with the point, they span the surface's
    // local plane.
    morphables_.push_back(morphable(p + t1 * 0.02f));
    morphables_.push_back(morphable(p + t2 * 0.02f));
  }
}

void MorphBoxScene::buildVertices() {
  const Weights w = weights();
  for (size_t i = 0; i < base_.size(); ++i) {
    const Float3 m = morphed(morphables_[3 * i], w.sphere, w.flower);
    const Float3 m1 = morphed(morphables_[3 * i + 1], w.sphere, w.flower);
    const Float3 m2 = morphed(morphables_[3 * i + 2], w.sphere, w.flower);
    // The sign of the cross product depends on the tangents' handedness, so the next line turns
    // the normal away from the centre.
    Float3 normal = engine::normalize(engine::cross(m1 - m, m2 - m));
    if (engine::dot(m, normal) < 0) normal = -normal;
    vertices_[i] = {{m.x, m.y, m.z, 1}, {normal.x, normal.y, normal.z, 0}, colors_[i]};
  }
}

MorphBoxScene::Uniforms MorphBoxScene::uniforms() const {
  // The angle stays in double until wrapped reduces it, so long runs keep full float precision.
  const double a = static_cast<double>(spin_) * time_;
  const float scale = 0.9f * boxScale();
  const Float4x4 model = Float4x4::translation({4 * position_.x, 4 * position_.y, 0}) *
                         Float4x4::rotation({0, 1, 0}, wrapped(0.7 * a)) *
                         Float4x4::rotation({1, 0, 0}, wrapped(0.45 * a)) * Float4x4::scale({scale, scale, scale});
  const Float4x4 view = Float4x4::lookAt({0, 0, eyeDistance}, {0, 0, 0}, {0, 1, 0});
  // Vertical field of view 0.75 rad on every view, near 0.5, far 30, depth 0...1.
  const Float4x4 projection{{{focal / aspect_, 0, 0, 0},
                             {0, focal, 0, 0},
                             {0, 0, -1.0169492f, -1},
                             {0, 0, -0.5084746f, 0}}};
  // The model matrix is sent on its own too; drawSteps gives it to its fragment stage.
  return {projection * view * model, model};
}

size_t MorphBoxScene::selectSteps(const Uniforms& u) {
  for (size_t i = 0; i < vertices_.size(); ++i) {
    const engine::Float4 c = u.modelViewProjection * vertices_[i].position;
    if (!(c.w > 1e-6f)) return 0; // at or behind the eye, or NaN
    screen_[i] = {c.x / c.w, c.y / c.w};
  }
  for (size_t t = 0; t < facesEye_.size(); ++t) {
    const Vec2 a = screen_[indices_[3 * t]], b = screen_[indices_[3 * t + 1]], c = screen_[indices_[3 * t + 2]];
    // Triangles wind outward: one that faces the eye turns anticlockwise on the screen (y up).
    facesEye_[t] = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) > 0;
  }
  size_t count = 0;
  for (const Edge& e : edges_)
    if (facesEye_[e.left] != facesEye_[e.right] || (e.seam && facesEye_[e.left])) {
      // Bit 31 is free because point indices stay below pointCount (5046).
      constexpr uint32_t facing = 0x80000000u;
      // Words 3 and 7 are never written and keep the zeros set in the constructor.
      uint32_t* step = &steps_[8 * count++];
      step[0] = e.a;
      step[1] = e.b;
      step[2] = e.leftApex | (facesEye_[e.left] ? facing : 0);
      step[4] = e.rightA;
      step[5] = e.rightB;
      step[6] = e.rightApex | (facesEye_[e.right] ? facing : 0);
    }
  return count;
}

void MorphBoxScene::drawPlain(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer, const Uniforms& u) {
  // Made on first use, with 4 samples.
  if (!plainPass_) plainPass_ = std::make_unique<SolidPass>(device_, "morph_vertex", "morph_fragment", "morph-box", 4);
  gpu::RenderCommandEncoder* encoder = plainPass_->begin(pass, commandBuffer, indexBuffer_ != nullptr, "Morph Box");
  if (!encoder) return;
  drawMesh(*encoder, u);
  plainPass_->end(*encoder, commandBuffer);
}

std::optional<engine::InstanceBufferRing::Upload> MorphBoxScene::drawMesh(gpu::RenderCommandEncoder& encoder,
                                                                          const Uniforms& u) {
  auto upload = vertexRing_.upload(vertices_);
  if (!upload) return upload;
  encoder.setVertexBuffer(upload->buffer, upload->offset, 0);
  encoder.setVertexBytes(&u, sizeof u, 1);
  encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, static_cast<int>(indices_.size()), gpu::IndexType::uint32,
                                *indexBuffer_, 0);
  return upload;
}

void MorphBoxScene::drawSteps(gpu::Texture& drawable, gpu::CommandBuffer& commandBuffer, const Uniforms& u,
                              const engine::InstanceBufferRing::Upload& vertices) {
  const size_t count = selectSteps(u);
  // Nothing is drawn without selected edges and the step pipeline, depth state and kept depth.
  if (count == 0 || !stepPipeline_ || !stepDepth_ || !pass_.depth()) return;
  // Only the selected prefix, count × 8 words, is uploaded.
  auto steps = stepRing_.upload(steps_.data(), 8 * count * sizeof(uint32_t));
  if (!steps) return;
  // Recreated whenever the drawable's size changes.
  if (!picture_ || picture_->width() != drawable.width() || picture_->height() != drawable.height())
    picture_ = device_->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                     .width = drawable.width(),
                                     .height = drawable.height(),
                                     .usage = gpu::TextureUsage::shaderRead});
  // The quads read this copy while drawing into the drawable itself.
  if (!picture_ || !commandBuffer.copyTexture(drawable, *picture_)) return;
  gpu::RenderPassDescriptor pass;
  // Load keeps the mesh picture underneath; depth is loaded for testing and not stored.
  pass.colorAttachments[0] = {.texture = &drawable, .loadAction = gpu::LoadAction::load,
                              .storeAction = gpu::StoreAction::store};
  pass.depthAttachment = {.texture = pass_.depth(), .loadAction = gpu::LoadAction::load,
                          .storeAction = gpu::StoreAction::dontCare};
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  if (!encoder) return;
  encoder->setLabel("Morph Box edges");
  struct {
    Float4x4 modelViewProjection;
    float targetSize[4];
  } uniforms{u.modelViewProjection, {float(drawable.width()), float(drawable.height()), 0, 0}};
  encoder->setRenderPipelineState(*stepPipeline_);
  encoder->setDepthStencilState(*stepDepth_);
  encoder->setVertexBuffer(vertices.buffer, vertices.offset, 0);
  encoder->setVertexBuffer(steps->buffer, steps->offset, 1);
  encoder->setVertexBytes(&uniforms, sizeof uniforms, 2);
  // Nearest filtering returns stored pixels unblended.
  encoder->setFragmentTexture(picture_.get(), 0, {.filter = gpu::SamplerFilter::nearest});
  encoder->setFragmentBytes(&u.model, sizeof u.model, 0);
  // A 4-vertex strip per selected edge, one instance each.
  encoder->drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, static_cast<int>(count));
  encoder->endEncoding();
}

void MorphBoxScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  // Vertices come first: uniforms, the mesh draw and selectSteps all use this frame's positions.
  buildVertices();
  const Uniforms u = uniforms();
  // The 4× comparison path draws only the mesh, with no step pass.
  if (plainMultisampling_) return drawPlain(pass, commandBuffer, u);
  gpu::Texture* drawable = pass.colorAttachments[0].texture;
  gpu::RenderCommandEncoder* encoder = pass_.begin(pass, commandBuffer, indexBuffer_ != nullptr, "Morph Box");
  if (!encoder) return;
  const auto upload = drawMesh(*encoder, u);
  encoder->endEncoding();
  // The step pass reads the same vertex upload the mesh was drawn from.
  if (upload && drawable) drawSteps(*drawable, commandBuffer, u, *upload);
}

} // namespace noctivar::scenes
