/*
 * Renders the pipes scene. A pipe simulation, stepped on a fixed clock, is turned each frame into
 * cylinder and sphere instances. These are grouped by the mesh detail their projected size needs
 * and drawn with depth testing over a vertical gradient backdrop. A single-sample target gets
 * backdrop and pipes in one pass. A multisampled target gets the pipes over transparent black only
 * in the screen tiles the instances can reach, and those tiles are then resolved over a backdrop
 * cached per size, either blended by the fade or shaded per pixel from a table of shapes. The
 * constructor makes the pipelines, depth states and smallest meshes; canDraw gates rendering, and
 * a change in the target's sample count rebuilds the pipelines.
 */
#include "scenes/pipes/PipesScene.h"

#include "engine/ColorMath.h"
#include "engine/MetalSupport.h"
#include "engine/SceneRandom.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace noctivar::scenes {

using engine::ChoiceOption;
using engine::Float3;
using engine::Float4;
using engine::Float4x4;
using engine::SceneDescriptor;
using engine::SettingSpec;
using engine::SettingValue;

namespace {

constexpr double tick = 1.0 / 120;
constexpr double twoPi = 6.283185307179586;

SettingSpec slider(const char* key, const char* title, double min, double max, double step, double value,
                   std::optional<std::string> unit = std::nullopt) {
  return {key, title, SettingSpec::Kind::slider(min, max, step, std::move(unit)), SettingValue::number(value),
          std::nullopt};
}

SettingSpec choice(const char* key, const char* title, std::vector<ChoiceOption> options, const char* value) {
  return {key, title, SettingSpec::Kind::choice(std::move(options)), SettingValue::choice(value), std::nullopt};
}

// Saturates rather than wraps, e.g. 5e9 becomes INT_MAX.
int toInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Turns 0–255 sRGB components into linear colour for lighting.
Float3 srgbBytes(int r, int g, int b) {
  return engine::ColorMath::srgbToLinear(Float3{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                                                static_cast<float>(b) / 255.0f});
}

Float4 withW(Float3 v, float w) { return {v.x, v.y, v.z, w}; }

// Divides all four components, w included.
Float4 divided(Float4 v, float s) { return {v.x / s, v.y / s, v.z / s, v.w / s}; }

} // namespace

// A half tube of radius 1 and height 1 along y: for facets + 1 angles from -π/2 to π/2 it pushes a
// bottom and a top vertex with radial normals, so z stays at or above 0. Facet counts outside 1 …
// 1000 give empty data, and the cap keeps the largest index (2001) within uint16.
engine::MeshData PipesScene::halfCylinderData(int facets) {
  engine::MeshData data;
  if (facets < 1 || facets > 1000) return data;
  for (int i = 0; i <= facets; ++i) {
    const float theta = static_cast<float>(M_PI * (double(i) / facets - 0.5));
    const float x = std::sin(theta), z = std::cos(theta);
    data.vertices.push_back({{x, -0.5f, z, 1}, {x, 0, z, 0}});
    data.vertices.push_back({{x, 0.5f, z, 1}, {x, 0, z, 0}});
  }
  for (int i = 0; i < facets; ++i) {
    const auto b = static_cast<uint16_t>(2 * i);
    // Facet i joins bottom b, next bottom b + 2, next top b + 3 and top b + 1 as two triangles.
    data.indices.insert(data.indices.end(), {b, uint16_t(b + 2), uint16_t(b + 3), b, uint16_t(b + 3), uint16_t(b + 1)});
  }
  return data;
}

engine::MeshData PipesScene::hemisphereData(int rings, int segments) {
  engine::MeshData data;
  // A cap of the unit sphere around +z: one pole vertex, then `rings` rings down to the equator
  // with `segments` vertices each. Capping rings × segments at 60000 keeps every index within
  // uint16.
  if (rings < 1 || segments < 3 || rings * segments > 60000) return data;
  data.vertices.push_back({{0, 0, 1, 1}, {0, 0, 1, 0}});
  for (int r = 1; r <= rings; ++r) {
    const double phi = M_PI / 2 * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double theta = 2 * M_PI * s / segments;
      const engine::Float4 p{static_cast<float>(std::sin(phi) * std::cos(theta)),
                             static_cast<float>(std::sin(phi) * std::sin(theta)), static_cast<float>(std::cos(phi)), 1};
      data.vertices.push_back({p, {p.x, p.y, p.z, 0}});
    }
  }
  // The modulo closes each ring: s + 1 = segments wraps back to vertex 0 of the ring.
  auto at = [segments](int r, int s) { return static_cast<uint16_t>(1 + (r - 1) * segments + s % segments); };
  // The first ring is joined to the pole as a fan; every later pair of rings is joined as quads of
  // two triangles.
  for (int s = 0; s < segments; ++s) data.indices.insert(data.indices.end(), {0, at(1, s), at(1, s + 1)});
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < segments; ++s)
      data.indices.insert(data.indices.end(),
                          {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r, s + 1)});
  return data;
}

PipeInstance PipeInstance::segment(Float3 from, Float3 to, float radius, Float4 color) {
  Float3 d = to - from;
  float len = engine::length(d);
  // A zero-length segment gets an upward direction and a tiny length, so the scale and the normal
  // division never use zero.
  Float3 direction = len > 0 ? d / len : Float3{0, 1, 0};
  Float4x4 r = Float4x4::aligningY(direction);
  float lenClamped = std::max(len, 0.0001f);
  Float3 mid = (from + to) * 0.5f;
  PipeInstance p;
  // The unit mesh, rotated so its y axis lies along the segment and scaled to (radius, length,
  // radius), spans exactly from `from` to `to`.
  p.model = Float4x4::translation(mid) * r * Float4x4::scale({radius, lenClamped, radius});
  // The normal matrix of R·S is R·S⁻¹, so each rotation column is divided by its own scale.
  p.normal0 = divided(r.columns[0], radius);
  p.normal1 = divided(r.columns[1], lenClamped);
  p.normal2 = divided(r.columns[2], radius);
  p.color = color;
  return p;
}

PipeInstance PipeInstance::ball(Float3 at, float radius, Float4 color) {
  const Float4x4& id = Float4x4::identity();
  PipeInstance p;
  // A uniform scale leaves normal directions unchanged, so the identity's columns serve as the
  // normal matrix.
  p.model = Float4x4::translation(at) * Float4x4::scale({radius, radius, radius});
  p.normal0 = id.columns[0];
  p.normal1 = id.columns[1];
  p.normal2 = id.columns[2];
  p.color = color;
  return p;
}

PipesPalette PipesPalette::named(std::string_view name) {
  struct Bytes {
    std::string_view name;
    int c[7][3];
  };
  static constexpr Bytes table[] = {
      {"graphite", {{142, 148, 157}, {169, 174, 182}, {115, 121, 131}, {196, 200, 206}, {232, 163, 61}, {28, 30, 35}, {10, 11, 13}}},
      {"slate", {{124, 141, 163}, {154, 168, 186}, {95, 111, 132}, {179, 191, 205}, {224, 122, 95}, {26, 32, 41}, {10, 13, 18}}},
      {"sage", {{138, 154, 132}, {169, 181, 160}, {108, 122, 104}, {195, 203, 184}, {212, 167, 44}, {27, 32, 27}, {11, 13, 11}}},
      {"porcelain", {{228, 225, 218}, {201, 196, 186}, {175, 169, 158}, {240, 237, 230}, {47, 111, 222}, {42, 43, 46}, {20, 21, 23}}},
      {"signal", {{192, 57, 43}, {46, 134, 171}, {233, 196, 106}, {42, 157, 143}, {237, 237, 237}, {21, 23, 28}, {7, 8, 10}}},
  };
  // An unknown name keeps the first entry. The seven colours fill the four bases, the accent, then
  // the top and bottom of the backdrop, in that order.
  const Bytes* entry = &table[0];
  for (const auto& t : table)
    if (t.name == name) entry = &t;
  auto color = [&](int i) { return srgbBytes(entry->c[i][0], entry->c[i][1], entry->c[i][2]); };
  return PipesPalette{{color(0), color(1), color(2), color(3)}, color(4), color(5), color(6)};
}

const SceneDescriptor& PipesScene::descriptor() {
  // Built on the first call and shared afterwards, like the other scenes' descriptors.
  static const SceneDescriptor d{
      "pipes",
      "Pipes",
      "NOCTIVAR",
      "1.0",
      "Pipes grow through a 3D grid, turning at random until the space fills up.",
      {
          engine::playbackSpeedSpec(),
          slider("pipeCount", "Pipes", 1, 8, 1, 3),
          slider("speed", "Speed", 1, 20, 0.5, 5, "cells/s"),
          slider("thickness", "Thickness", 0.1, 0.45, 0.01, 0.3),
          slider("twist", "Twistiness", 0, 1, 0.05, 0.3),
          choice("joints", "Joints", {{"ball", "Ball"}, {"elbow", "Elbow"}, {"mixed", "Mixed"}}, "mixed"),
          choice("material", "Material", {{"metal", "Metal"}, {"satin", "Satin"}, {"plastic", "Plastic"}}, "satin"),
          choice("palette", "Palette",
                 {{"graphite", "Graphite"}, {"slate", "Slate"}, {"sage", "Sage"}, {"porcelain", "Porcelain"},
                  {"signal", "Signal"}},
                 "graphite"),
          slider("density", "Grid density", 6, 20, 1, 11),
          choice("camera", "Camera", {{"still", "Still"}, {"orbit", "Slow orbit"}, {"drift", "Drift"}}, "orbit"),
      },
      14,
  };
  return d;
}

PipesSimulation::Config PipesScene::config(const engine::SceneSettings& settings) {
  PipesSimulation::Config c;
  c.gridSize = toInt(settings.integer("density"));
  c.concurrentPipes = toInt(settings.integer("pipeCount"));
  c.speed = settings.number("speed");
  c.turnChance = settings.number("twist");
  std::string joints = settings.choice("joints");
  c.jointStyle = joints == "ball" ? JointStyle::ball : joints == "elbow" ? JointStyle::elbow : JointStyle::mixed;
  // These values are fixed rather than settings; fadeDuration is also what makeUniforms divides
  // the fade by. Thickness, material, palette and camera do not reach the simulation and stay with
  // the scene.
  c.paletteSize = 8;
  c.fillLimit = 0.45;
  c.fadeDuration = 1.6;
  return c;
}

PipesScene::PipesScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : device_(device),
      simulation_(config(settings), seed),
      radius_(static_cast<float>(settings.number("thickness") * 0.5)),
      palette_(PipesPalette::named(settings.choice("palette"))),
      cameraMode_(settings.choice("camera")),
      attachments_(device, engine::AttachmentSet::supportedSampleCount(device, 4), true),
      shapeRing_(device, 4), tiles_(device) {
  std::string material = settings.choice("material");
  // The pair goes into the first two components of the uniforms' material, next to the fade.
  material_ = material == "metal" ? std::array<float, 2>{1.0f, 0.28f}
              : material == "plastic" ? std::array<float, 2>{0.0f, 0.32f}
                                      : std::array<float, 2>{0.35f, 0.45f};

  // Its own generator, so the camera never shifts the pipes.
  engine::SceneRandom cameraRandom(seed ^ 0xCAFEull);
  // Gives a starting camera angle in [0, 2π) for unit() in [0, 1).
  cameraPhase_ = 6.283185f * static_cast<float>(cameraRandom.unit());

  // Without a device nothing is made, canDraw stays false and render only clears the target.
  if (!device_) return;
  makePipelines(attachments_.sampleCount());
  depthOn_ = device_->makeDepthStencilState({gpu::CompareFunction::less, true});
  depthOff_ = device_->makeDepthStencilState({gpu::CompareFunction::always, false});
  // The smallest meshes, made now so that canDraw tells whether meshes can be made at all.
  cylinderMesh(MeshDetail{}.cylinderFacets);
  sphereMesh(MeshDetail{}.sphereRings, MeshDetail{}.sphereSegments);
}

void PipesScene::makePipelines(int samples) {
  using engine::MetalSupport;
  pipelineSamples_ = samples;
  pipeline_ = MetalSupport::pipeline(device_, "pipes_vertex", "pipes_fragment", samples, true,
                                     MetalSupport::Blending::alpha, "pipes");
  // Blending only matters while the picture fades: opaque pipes skip reading every sample back.
  opaquePipeline_ = MetalSupport::pipeline(device_, "pipes_vertex", "pipes_fragment", samples, true,
                                           MetalSupport::Blending::none, "pipes-opaque");
  // Both are cleared first, so a fall to single sampling leaves them empty, and that turns the
  // per-pixel path off.
  numberPipeline_.reset();
  shadePipeline_.reset();
  if (samples > 1) {
    numberPipeline_ = MetalSupport::pipeline(device_, "pipes_vertex", "pipes_id_fragment", samples, true,
                                             MetalSupport::Blending::none, "pipes-numbers");
    // Premultiplied by the fade, over the backdrop.
    shadePipeline_ = MetalSupport::pipeline(device_, "tile_rects_vertex", "pipes_shade_fragment", 1, false,
                                            MetalSupport::Blending::premultiplied, "pipes-shade");
  }
  // The backdrop is drawn once per size into a single-sample texture when multisampling, else
  // straight into the target under the pipes.
  backgroundPipeline_ = MetalSupport::pipeline(device_, "pipes_bg_vertex", "pipes_bg_fragment", 1, samples == 1,
                                               MetalSupport::Blending::none, "pipes-bg");
}

const engine::Mesh* PipesScene::cylinderMesh(int facets) {
  // Meshes are cached per facet count. A failed make returns null and caches nothing, so the next
  // request tries again.
  if (auto it = cylinderMeshes_.find(facets); it != cylinderMeshes_.end()) return &it->second;
  const engine::MeshData data = halfCylinderData(facets);
  auto mesh = engine::Mesh::make(device_, data.vertices, data.indices);
  if (!mesh) return nullptr;
  return &cylinderMeshes_.emplace(facets, std::move(*mesh)).first->second;
}

const engine::Mesh* PipesScene::sphereMesh(int rings, int segments) {
  // Meshes are cached per (rings, segments) pair, with the same behaviour on failure as
  // cylinderMesh.
  if (auto it = sphereMeshes_.find({rings, segments}); it != sphereMeshes_.end()) return &it->second;
  const engine::MeshData data = hemisphereData(rings, segments);
  auto mesh = engine::Mesh::make(device_, data.vertices, data.indices);
  if (!mesh) return nullptr;
  return &sphereMeshes_.emplace(std::pair{rings, segments}, std::move(*mesh)).first->second;
}

PipesScene::MeshDetail PipesScene::meshDetail(float cylinderRadius, float sphereRadius) {
  // A facet spanning angle a lies r (1 - cos(a / 2)) inside the surface at most: the largest angle
  // that keeps that within 0.7 pixels, where pipes meet balls within a pixel of the true curve.
  // (Half a pixel costs a fifth more at 1280x720 on a software rasteriser.)
  auto span = [](float radius) {
    // Radii under a pixel are treated as one: 1 − 0.7 = 0.3 gives a span of about 2.53 rad, which
    // yields the smallest steps (4 facets, 2 rings, 20 segments).
    const double r = std::max(double(radius), 1.0);
    return 2 * std::acos(std::max(0.0, 1 - 0.7 / r));
  };
  auto stepUp = [](double need, std::initializer_list<int> steps) {
    for (int s : steps)
      if (s >= need) return s;
    // A need larger than every step gets the last, largest step.
    return *(steps.end() - 1);
  };
  // Worked example, both radii 10 px: acos(0.93) ≈ 0.376, so the span is about 0.753 rad. Facets
  // need π / 0.753 ≈ 4.2 and take 6; rings need 2.1 and take 3; segments need 8.3 and take 20.
  const double c = span(cylinderRadius), s = span(sphereRadius);
  MeshDetail d;
  d.cylinderFacets = stepUp(M_PI / c, {4, 6, 8, 12, 16, 24, 32});
  d.sphereRings = stepUp(M_PI / 2 / s, {2, 3, 4, 6, 8, 12, 16});
  d.sphereSegments = stepUp(2 * M_PI / s, {20, 24, 32, 40, 48, 64, 96});
  return d;
}

float PipesScene::projectedRadius(const Float4x4& viewProjection, const PipeInstance& instance, int height) {
  // Pixels per unit at distance 1: the projection's y scale times half the height.
  const Float4x4& vp = viewProjection;
  // The y row of view × projection has length ys, because the view's rotation is orthonormal. At
  // height 720 that gives a focal length of 2.904 × 360 ≈ 1045 px.
  const float focal = engine::length(Float3{vp.columns[0].y, vp.columns[1].y, vp.columns[2].y}) * 0.5f * float(height);
  const float w = std::max((vp * instance.model.columns[3]).w, 0.5f); // the near plane bounds anything drawn
  // The x column's length is the instance's radius, e.g. 0.15 at w = 20 gives about 7.8 px.
  return engine::length(instance.model.columns[0].xyz()) * focal / w;
}

void PipesScene::resize(platform::Size size, double) {
  // Both sides are held at 1 or more, so a zero-sized view never divides by zero.
  aspect_ = static_cast<float>(std::max(size.width, 1.0) / std::max(size.height, 1.0));
}

void PipesScene::update(double dt) {
  // Time is advanced in fixed ticks, so the pipes grow the same way at any frame rate; time_ also
  // drives the camera.
  clock_.advance(dt, [this](double step) {
    simulation_.step(step);
    time_ += step;
  });
}

bool PipesScene::canDraw() const {
  // Every state the pipe pass binds must exist; the mesh maps are only empty if even the smallest
  // meshes could not be made.
  return pipeline_ && backgroundPipeline_ && depthOn_ &&
         depthOff_ && !cylinderMeshes_.empty() && !sphereMeshes_.empty();
}

Float3 PipesScene::cameraEye(std::string_view mode, float phase, double time, int gridSize) {
  // For example, grid size 11 gives a distance of 21.05.
  float dist = static_cast<float>(gridSize) * 1.55f + 4.0f;
  // Scene time grows for days: the angles are wrapped in double before they become float.
  float angle = phase;
  float elevation = 0.42f;
  if (mode == "orbit") {
    // The orbit turns at 0.035 rad/s, one full circle in about 180 s; "still" keeps the starting
    // phase.
    angle += static_cast<float>(std::fmod(0.035 * time, twoPi));
  } else if (mode == "drift") {
    angle += static_cast<float>(std::fmod(0.05 * time, twoPi));
    // Drift also bobs the elevation between 0.17 and 0.67 rad.
    elevation = 0.42f + 0.25f * std::sin(static_cast<float>(std::fmod(0.07 * time, twoPi)));
  }
  return {dist * std::cos(elevation) * std::cos(angle), dist * std::sin(elevation),
          dist * std::cos(elevation) * std::sin(angle)};
}

Float4 PipesScene::pipeColor(int colorIndex, const PipesPalette& palette) {
  // The index is made non-negative modulo 8, e.g. -3 gives 5. Only 7 picks the accent; 0 … 6 cycle
  // through the four bases, so 5 picks base 1.
  int c = ((colorIndex % 8) + 8) % 8;
  return withW(c == 7 ? palette.accent : palette.bases[static_cast<size_t>(c % 4)], 1);
}

PipeUniforms PipesScene::makeUniforms() const {
  const auto& cfg = simulation_.config();
  float dist = static_cast<float>(cfg.gridSize) * 1.55f + 4.0f;
  Float3 eye = cameraEye(cameraMode_, cameraPhase_, time_, cfg.gridSize);
  Float4x4 view = Float4x4::lookAt(eye, {0, 0, 0}, {0, 1, 0});

  const float ys = 2.904211f; // 1 / tan(19°): a vertical field of view of 38°
  const float nearZ = 0.5f;
  const float farZ = 3 * dist;
  // With this column layout depth is 0 at the near plane and 1 at the far plane, matching the less
  // test and the clear depth of 1. A far plane of three camera distances keeps the whole grid
  // inside.
  Float4x4 projection{{{ys / aspect_, 0, 0, 0},
                       {0, ys, 0, 0},
                       {0, 0, farZ / (nearZ - farZ), -1},
                       {0, 0, nearZ * farZ / (nearZ - farZ), 0}}};

  const auto& phase = simulation_.phase();
  // The fade falls from 1 to 0 across fadeDuration, e.g. 0.8 s into 1.6 s gives 0.5, and never
  // drops below 0.
  float fade = phase.isFading()
                   ? static_cast<float>(std::max(0.0, 1.0 - phase.elapsed / cfg.fadeDuration))
                   : 1.0f;

  PipeUniforms u;
  u.viewProjection = projection * view;
  u.eye = withW(eye, 1);
  u.light = withW(engine::normalize(Float3{0.45f, 0.8f, 0.35f}), 1);
  u.material = {material_[0], material_[1], fade, 0};
  u.backgroundTop = withW(palette_.backgroundTop, 1);
  u.backgroundBottom = withW(palette_.backgroundBottom, 1);
  return u;
}

void PipesScene::buildInstances() {
  cylinderInstances_.clear();
  sphereInstances_.clear();
  const float r = radius_;
  // Centres the grid on the origin: size 11 gives h = 5, so cells 0 … 10 map to -5 … 5.
  const float h = static_cast<float>(simulation_.config().gridSize - 1) / 2;
  auto centred = [h](Cell c) {
    return Float3{static_cast<float>(c.x) - h, static_cast<float>(c.y) - h, static_cast<float>(c.z) - h};
  };

  for (const auto& pipe : simulation_.pipes()) {
    Float4 color = pipeColor(pipe.colorIndex, palette_);
    if (pipe.cells.empty()) continue;

    Float3 previous = centred(pipe.cells.front());
    // One cylinder for each pair of consecutive cells.
    for (size_t k = 1; k < pipe.cells.size(); ++k) {
      Float3 current = centred(pipe.cells[k]);
      cylinderInstances_.push_back(PipeInstance::segment(previous, current, r, color));
      previous = current;
    }
    Float3 last = previous;
    // A finished pipe ends with a plain ball at its last cell. A growing one gets a partial
    // segment toward its next cell, scaled by progress, and a ball at the tip; a progress of 0.001
    // or less skips the sliver.
    if (!pipe.next) {
      sphereInstances_.push_back(PipeInstance::ball(last, r, color));
    } else {
      Float3 tip = last + (centred(*pipe.next) - last) * static_cast<float>(pipe.progress);
      if (pipe.progress > 0.001) cylinderInstances_.push_back(PipeInstance::segment(last, tip, r, color));
      sphereInstances_.push_back(PipeInstance::ball(tip, r, color));
    }
    // The start gets a larger ball; ball joints get a still larger one, and other joints a ball of
    // pipe radius that rounds the bend.
    sphereInstances_.push_back(PipeInstance::ball(centred(pipe.cells.front()), 1.25f * r, color));
    for (const auto& joint : pipe.joints)
      sphereInstances_.push_back(PipeInstance::ball(centred(joint.cell), joint.isBall ? 1.55f * r : r, color));
  }
}

void PipesScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  gpu::Texture* drawable = pass.colorAttachments[0].texture;
  attachments_.configure(pass, {0, 0, 0, 1});
  // Targets of fewer samples than asked for (a size the device cannot hold at 4x) need pipelines
  // of their own count.
  if (device_ && canDraw() && attachments_.targetSampleCount() != pipelineSamples_)
    makePipelines(attachments_.targetSampleCount());
  // Without pipelines or meshes the target is still cleared, never left with stale pixels.
  if (!canDraw()) {
    commandBuffer.encodeClearOnly(pass);
    return;
  }
  PipeUniforms uniforms = makeUniforms();
  buildInstances();

  auto& color = pass.colorAttachments[0];
  // The colour texture is still the drawable (or there is none), so there is no multisample target
  // and everything goes in one pass.
  if (!drawable || color.texture == drawable) {
    // Single-sample: the backdrop covers every pixel, so clearing the colour first would only cost time.
    color.loadAction = gpu::LoadAction::dontCare;
    gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
    if (!encoder) return;
    encoder->setLabel("Pipes");
    encoder->setRenderPipelineState(*backgroundPipeline_);
    encoder->setDepthStencilState(*depthOff_);
    encoder->setFragmentBytes(&uniforms, sizeof uniforms, 0);
    encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    // The backdrop is drawn with depth off and leaves the depth buffer clear for the pipes.
    drawPipes(*encoder, uniforms, encoder->targetHeight(), false);
    encoder->endEncoding();
    return;
  }

  // Cached per size, so it is only drawn again when the drawable's size changes.
  gpu::Texture* background = backdrop(drawable->width(), drawable->height(), commandBuffer, uniforms);
  if (!background) {
    // The backdrop could not be made: the target is cleared rather than left stale.
    gpu::RenderPassDescriptor out;
    out.colorAttachments[0] = {.texture = drawable, .loadAction = gpu::LoadAction::clear,
                               .storeAction = gpu::StoreAction::store};
    commandBuffer.encodeClearOnly(out);
    return;
  }
  // The pipes go over transparent black in the tiles they can reach; those tiles are then laid
  // over the backdrop, which is static per size and so drawn once.
  tiles_.begin(drawable->width(), drawable->height());
  // Marks the tiles that any instance's projection may touch.
  markInstances(uniforms.viewProjection, cylinderInstances_, sphereInstances_, tiles_);
  gpu::Texture* samples = color.texture;
  // Drawing the clear over the marked tiles costs about as much as clearing all the samples once
  // a fifth of the target is marked (measured on a software rasteriser); past that, the whole target
  // is cleared with the pass.
  const bool fullClear = tiles_.coverage() >= 0.2;
  color.loadAction = fullClear ? gpu::LoadAction::clear : gpu::LoadAction::dontCare;
  color.clearColor = {0, 0, 0, 0};
  color.storeAction = gpu::StoreAction::store;
  // No automatic resolve: the samples are stored and the tiles resolve them afterwards over the
  // backdrop.
  color.resolveTexture = nullptr;
  pass.depthAttachment.loadAction = fullClear ? gpu::LoadAction::clear : gpu::LoadAction::dontCare;
  pass.depthAttachment.clearDepth = 1;
  // The per-pixel path needs both of its pipelines and at most shadedShapes instances, so that
  // every shape fits the table.
  const bool perPixel = perPixelShading_ && numberPipeline_ && shadePipeline_ &&
                        cylinderInstances_.size() + sphereInstances_.size() <= shadedShapes;
  // Lit as drawn, the pipes go in opaque and fade as a whole picture where they are laid over the
  // backdrop, as the per-pixel shading fades them: blended one by one, the far ones would show
  // through the near ones.
  PipeUniforms drawn = uniforms;
  // The pipes are drawn fully opaque here, and the real fade is applied when resolveOver lays them
  // over the backdrop.
  if (!perPixel) drawn.material.z = 1;
  if (gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass)) {
    encoder->setLabel("Pipes");
    // Only the marked tiles are cleared, because the pass loaded the target without clearing it.
    if (!fullClear) tiles_.clear(*encoder, {0, 0, 0, 0});
    drawPipes(*encoder, drawn, encoder->targetHeight(), perPixel);
    encoder->endEncoding();
  }
  // Blends the resolved tiles over the backdrop using the frame's fade.
  if (!perPixel) return tiles_.resolveOver(commandBuffer, *samples, *drawable, *background, uniforms.material.z);
  // The whole block, so that the bound range covers what the shader declares.
  shapes_.resize(shadedShapes);
  auto upload = shapeRing_.upload(shapes_);
  if (!upload) {
    // A failed upload: the backdrop alone for this frame.
    commandBuffer.copyTexture(*background, *drawable);
    return;
  }
  // The shade pass reads the samples unfiltered and finds each pixel's shape through the table at
  // buffer index 1.
  tiles_.resolveWithOver(commandBuffer, *drawable, *background, *shadePipeline_, [&](gpu::RenderCommandEncoder& e) {
    e.setFragmentBytes(&uniforms, sizeof uniforms, 0);
    e.setFragmentTexture(samples, 0, {.filter = gpu::SamplerFilter::nearest});
    e.setFragmentBuffer(upload->buffer, upload->offset, 1);
  });
}

PipeShape PipeShape::of(const PipeInstance& instance, bool sphere) {
  // Each colour channel is clamped to [0, 1] and kept in 10 bits, e.g. 0.5 gives lround(511.5) =
  // 512; x, y and z fill bits 0–9, 10–19 and 20–29.
  auto bits = [](float c) { return uint32_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 1023.0f)); };
  const Float4 c = instance.color;
  // The centre and radius come from the model's translation and x-column length. A cylinder also
  // gets its unit axis, while a sphere gets a zero axis.
  return {withW(instance.model.columns[3].xyz(), engine::length(instance.model.columns[0].xyz())),
          sphere ? Float3{0, 0, 0} : engine::normalize(instance.model.columns[1].xyz()),
          bits(c.x) | bits(c.y) << 10 | bits(c.z) << 20};
}

void PipesScene::markInstances(const Float4x4& viewProjection, const std::vector<PipeInstance>& cylinders,
                               const std::vector<PipeInstance>& spheres, gpu::TileResolve& tiles) {
  struct Pixel {
    float x, y;
  };
  const float w = float(tiles.width()), h = float(tiles.height());
  // Pixels from the top-left corner.
  auto toPixel = [&](Float4 c) { return Pixel{(c.x / c.w + 1) * 0.5f * w, (1 - c.y / c.w) * 0.5f * h}; };
  auto distance = [](Pixel p, Pixel a, Pixel b) {
    const float dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
    // Distance from a point to the segment ab: the projection t is clamped to the ends, and a
    // zero-length segment measures to a.
    const float t = length2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0f, 1.0f) : 0.0f;
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
  };
  // A shape lies in the hull of a few points around it (a sphere's box, octagons around a
  // cylinder's end circles), and so does its picture in the hull of their projections: within
  // `reach` of its projected axis.
  auto mark = [&](const PipeInstance& instance, bool cylinder) {
    const Float4x4 m = viewProjection * instance.model;
    std::array<Float4, 16> hull;
    int n = 0;
    if (cylinder) {
      // Eight points on each end circle, pushed out so that the octagon encloses the circle.
      const float out = 1.0823922f; // 1 / cos(22.5°): the octagon holds the circle
      for (int k = 0; k < 8; ++k)
        for (float y : {-0.5f, 0.5f})
          hull[size_t(n++)] = {out * std::cos(0.7853982f * float(k)), y, out * std::sin(0.7853982f * float(k)), 1};
    } else {
      // The eight corners of the cube ±1, which encloses the unit sphere.
      for (int corner = 0; corner < 8; ++corner)
        hull[size_t(n++)] = {corner & 1 ? 1.0f : -1.0f, corner & 2 ? 1.0f : -1.0f, corner & 4 ? 1.0f : -1.0f, 1};
    }
    // A cylinder's axis runs from y = -0.5 to 0.5. A sphere's axis collapses to its centre, so its
    // capsule becomes a disc.
    const float end = cylinder ? 0.5f : 0.0f;
    const Float4 a4 = m * Float4{0, -end, 0, 1}, b4 = m * Float4{0, end, 0, 1};
    if (!(a4.w > 1e-4f && b4.w > 1e-4f)) return tiles.markAll(); // behind the eye: no bounds from projecting
    const Pixel a = toPixel(a4), b = toPixel(b4);
    float reach = 0;
    for (int k = 0; k < n; ++k) {
      const Float4 c = m * hull[size_t(k)];
      if (!(c.w > 1e-4f)) return tiles.markAll();
      reach = std::max(reach, distance(toPixel(c), a, b));
    }
    // The capsule around the projected axis, widened by the farthest projected hull point, covers
    // the shape's whole picture.
    tiles.markCapsule(a.x, a.y, b.x, b.y, reach);
  };
  for (const auto& c : cylinders) mark(c, true);
  for (const auto& s : spheres) mark(s, false);
}

gpu::Texture* PipesScene::backdrop(int width, int height, gpu::CommandBuffer& commandBuffer,
                                   const PipeUniforms& uniforms) {
  // The backdrop is single-sample and drawn with the frame's uniforms when it is first made for a
  // size.
  return backdrop_.get(*device_, commandBuffer, width, height, false, *backgroundPipeline_, &uniforms, sizeof uniforms,
                       "Pipes backdrop");
}

void PipesScene::drawPipes(gpu::RenderCommandEncoder& encoder, const PipeUniforms& uniforms, int height,
                           bool numbers) {
  // Full opacity skips blending; without an opaque pipeline the blending one is used.
  const bool opaque = uniforms.material.z >= 1.0f && opaquePipeline_;
  encoder.setRenderPipelineState(numbers ? *numberPipeline_ : opaque ? *opaquePipeline_ : *pipeline_);
  encoder.setDepthStencilState(*depthOn_);
  encoder.setCullMode(gpu::CullMode::back);
  encoder.setVertexBytes(&uniforms, sizeof uniforms, 2);
  encoder.setFragmentBytes(&uniforms, sizeof uniforms, 0);
  // Each instance gets the detail its own projected radius needs: far ones keep few facets.
  auto radius = [&](const PipeInstance& p) { return projectedRadius(uniforms.viewProjection, p, height); };
  auto group = [&](std::vector<DetailGroup>& groups, const std::vector<PipeInstance>& instances, bool sphere) {
    for (DetailGroup& g : groups) g.instances.clear();
    for (const PipeInstance& p : instances) {
      // A fixed detail, when set, replaces the per-instance choice.
      MeshDetail d = fixedDetail_ ? *fixedDetail_ : meshDetail(radius(p), radius(p));
      // The fields that do not apply are zeroed, so groups compare only on the detail their mesh
      // needs.
      if (sphere) d.cylinderFacets = 0;
      else d.sphereRings = d.sphereSegments = 0;
      auto g = std::find_if(groups.begin(), groups.end(), [&](const DetailGroup& x) { return x.detail == d; });
      if (g == groups.end()) {
        // Groups persist across frames, each with its own ring of four instance buffers; a new
        // detail adds a group.
        groups.push_back({d, {}, std::make_unique<engine::InstanceBufferRing>(device_, 4)});
        g = groups.end() - 1;
      }
      g->instances.push_back(p);
    }
  };
  group(cylinderGroups_, cylinderInstances_, false);
  group(sphereGroups_, sphereInstances_, true);
  MeshDetail largest{0, 0, 0};
  shapes_.clear();
  // Each draw's instances get the shape numbers from the table's length on.
  auto draw = [&](DetailGroup& g, const engine::Mesh& mesh, bool sphere) {
    // The draw's first shape number goes to the vertex stage at index 3. Entries are added only
    // after a draw succeeds, so the numbers keep matching the table.
    const engine::Float4 shape{sphere ? 1.0f : 0.0f, float(shapes_.size()), 0, 0};
    encoder.setVertexBytes(&shape, sizeof shape, 3);
    if (!drawInstances(encoder, *g.ring, g.instances, mesh)) return;
    for (const PipeInstance& p : g.instances) shapes_.push_back(PipeShape::of(p, sphere));
  };
  for (DetailGroup& g : cylinderGroups_) {
    if (g.instances.empty()) continue;
    const engine::Mesh* mesh = cylinderMesh(g.detail.cylinderFacets);
    // A mesh that cannot be made: the smallest, made with the scene, stands in.
    if (!mesh) mesh = &cylinderMeshes_.begin()->second;
    largest.cylinderFacets = std::max(largest.cylinderFacets, g.detail.cylinderFacets);
    draw(g, *mesh, false);
  }
  for (DetailGroup& g : sphereGroups_) {
    if (g.instances.empty()) continue;
    const engine::Mesh* mesh = sphereMesh(g.detail.sphereRings, g.detail.sphereSegments);
    if (!mesh) mesh = &sphereMeshes_.begin()->second;
    largest.sphereRings = std::max(largest.sphereRings, g.detail.sphereRings);
    largest.sphereSegments = std::max(largest.sphereSegments, g.detail.sphereSegments);
    draw(g, *mesh, true);
  }
  // The largest detail drawn this frame, kept for inspection.
  lastDetail_ = largest;
}

bool PipesScene::drawInstances(gpu::RenderCommandEncoder& encoder, engine::InstanceBufferRing& ring,
                               const std::vector<PipeInstance>& instances, const engine::Mesh& mesh) {
  // False when there is nothing to draw or the upload fails, so that the caller adds no shapes for
  // this draw.
  if (instances.empty()) return false;
  auto upload = ring.upload(instances);
  if (!upload) return false; // skipped for this frame only
  encoder.setVertexBuffer(mesh.vertices.get(), 0, 0);
  encoder.setVertexBuffer(upload->buffer, upload->offset, 1);
  // The mesh vertices are bound at index 0 and the per-instance data at index 1; one indexed draw
  // covers every instance.
  encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, mesh.indexCount, gpu::IndexType::uint16,
                                *mesh.indices, 0, static_cast<int>(instances.size()));
  return true;
}

} // namespace noctivar::scenes
