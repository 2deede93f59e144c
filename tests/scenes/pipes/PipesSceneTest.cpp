/*
 * Tests PipesScene, which turns SceneSettings into a PipesSimulation config plus a look (radius,
 * material, palette, camera mode), advances that simulation in fixed steps from update, and builds
 * per-frame data: uniforms from makeUniforms and cylinder and sphere instance lists from
 * buildInstances. The static helpers are checked directly against hand-computed numbers. Several
 * tests rebuild the expected state on their own, by stepping a separate PipesSimulation or
 * replaying a SceneRandom, and compare for equality, so they depend on the scene drawing numbers
 * in exactly that order. Instance lists reflect the simulation only as of the last buildInstances
 * call.
 */
#include "scenes/pipes/PipesScene.h"

#include "engine/SceneRandom.h"
#include "engine/SceneRegistry.h"
#include "scenes/Catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

using noctivar::engine::Float3;
using noctivar::engine::Float4;
using noctivar::engine::Float4x4;
using noctivar::engine::SceneRandom;
using noctivar::engine::SceneSettings;
using noctivar::engine::SettingValue;
using noctivar::scenes::JointStyle;
using noctivar::scenes::PipeInstance;
using noctivar::scenes::PipesPalette;
using noctivar::scenes::PipesScene;
using noctivar::scenes::PipesSimulation;

namespace {

// Resolves the stored values against the scene's own descriptor, so any key left out comes back
// with its default. The raw SceneSettings built later in this file skips this step and so leaves
// those keys absent.
SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(PipesScene::descriptor().settings, stored);
}

// Multiplies the point with w = 1 and divides by the resulting w, which gives the projected
// position. For the affine model matrices w stays 1, so this is then a plain transform.
Float3 transform(const Float4x4& m, Float3 p) {
  Float4 r = m * Float4{p.x, p.y, p.z, 1};
  return {r.x / r.w, r.y / r.w, r.z / r.w};
}

// Checks each axis on its own with the same absolute tolerance, so a failure names the axis that
// differs.
void expectNear(Float3 a, Float3 b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}


} // namespace

TEST(PipesScene, IsFirstInTheCatalogue) {
  auto all = noctivar::scenes::catalogue();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].descriptor().id, "pipes");
  // The registry lookup must return a pointer to the first entry of this same vector, not to a
  // copy of it.
  EXPECT_EQ(noctivar::engine::SceneRegistry::type(all, "pipes"), &all[0]);
}

TEST(PipesScene, SettingsBecomeSimulationConfigAndLook) {
  PipesScene defaults(nullptr, settings(), 1);
  PipesSimulation::Config c = defaults.simulation().config();
  EXPECT_EQ(c.gridSize, 11);
  EXPECT_EQ(c.concurrentPipes, 3);
  EXPECT_EQ(c.speed, 5);
  EXPECT_EQ(c.turnChance, 0.3);
  EXPECT_EQ(c.jointStyle, JointStyle::mixed);
  EXPECT_EQ(c.paletteSize, 8);
  EXPECT_EQ(c.fillLimit, 0.45);
  EXPECT_EQ(c.fadeDuration, 1.6);
  // Radius is half the thickness setting; the custom case below shows 0.45 becoming 0.225.
  EXPECT_FLOAT_EQ(defaults.radius(), 0.15f);
  EXPECT_EQ(defaults.material(), (std::array<float, 2>{0.35f, 0.45f}));
  EXPECT_EQ(defaults.palette(), PipesPalette::named("graphite"));
  EXPECT_EQ(defaults.cameraMode(), "orbit");
  EXPECT_EQ(defaults.aspect(), 16.0f / 9.0f);

  PipesScene custom(nullptr,
                    settings({{"density", SettingValue::number(6.4)}, {"pipeCount", SettingValue::number(7.6)},
                              {"joints", SettingValue::choice("elbow")}, {"material", SettingValue::choice("metal")},
                              {"palette", SettingValue::choice("signal")}, {"thickness", SettingValue::number(0.45)},
                              {"camera", SettingValue::choice("still")}}),
                    1);
  // Numbers are rounded before they become counts: density 6.4 gives a grid of 6, and pipeCount
  // 7.6 gives 8 pipes.
  EXPECT_EQ(custom.simulation().config().gridSize, 6);
  EXPECT_EQ(custom.simulation().config().concurrentPipes, 8);
  EXPECT_EQ(custom.simulation().config().jointStyle, JointStyle::elbow);
  // The metal choice maps to the pair {1.0, 0.28}; makeUniforms later places this pair in
  // material.x and material.y.
  EXPECT_EQ(custom.material(), (std::array<float, 2>{1.0f, 0.28f}));
  EXPECT_EQ(custom.palette(), PipesPalette::named("signal"));
  EXPECT_FLOAT_EQ(custom.radius(), 0.225f);

  // Settings that did not pass resolution: unknown choices fall back, missing numbers read 0.
  SceneSettings raw;
  // values() is assigned directly, so no descriptor fills in defaults and every key not listed
  // here is simply absent.
  raw.values() = {{"material", SettingValue::choice("chrome")}, {"joints", SettingValue::choice("zig")}};
  PipesScene fallback(nullptr, raw, 1);
  EXPECT_EQ(fallback.material(), (std::array<float, 2>{0.35f, 0.45f}));
  EXPECT_EQ(fallback.simulation().config().jointStyle, JointStyle::mixed);
  EXPECT_EQ(fallback.simulation().config().turnChance, 0);
  EXPECT_EQ(fallback.radius(), 0);
  EXPECT_EQ(fallback.palette(), PipesPalette::named("graphite"));
  // An absent camera choice is not replaced by orbit; it reads back as an empty mode.
  EXPECT_EQ(fallback.cameraMode(), "");
}

TEST(PipesScene, Palettes) {
  PipesPalette graphite = PipesPalette::named("graphite");
  EXPECT_NE(PipesPalette::named("signal"), graphite);
  // Names that are not found, here the empty name and Slate, resolve to graphite.
  EXPECT_EQ(PipesPalette::named(""), graphite);
  EXPECT_EQ(PipesPalette::named("Slate"), graphite);

  // Index 7 of 8 is the accent; 0-3 and 4-6 map onto the four bases.
  auto color = [&](int i) { return PipesScene::pipeColor(i, graphite); };
  EXPECT_EQ(color(7), (Float4{graphite.accent.x, graphite.accent.y, graphite.accent.z, 1}));
  EXPECT_EQ(color(0), color(4));
  EXPECT_EQ(color(2), color(6));
  EXPECT_EQ(color(3), (Float4{graphite.bases[3].x, graphite.bases[3].y, graphite.bases[3].z, 1}));
  // Index 15 gives the same colour as 7, so indices past the palette wrap around. Every colour has
  // alpha 1.
  EXPECT_EQ(color(15), color(7));
}

TEST(PipesScene, CameraUsesItsOwnGeneratorSoPipesFollowTheSeedAlone) {
  const uint64_t seed = 1234;
  PipesScene a(nullptr, settings(), seed), b(nullptr, settings(), seed);
  SceneRandom r(seed ^ 0xCAFE);
  // Compared exactly, so the scene must form the phase in float from a single unit draw, taken
  // from a generator seeded with the scene seed XORed with a fixed constant. Because the camera
  // uses its own stream, the simulation below equals one built from the config and the seed alone.
  EXPECT_EQ(a.cameraPhase(), 6.283185f * static_cast<float>(r.unit()));
  EXPECT_EQ(a.cameraPhase(), b.cameraPhase());
  EXPECT_EQ(a.simulation(), PipesSimulation(PipesScene::config(settings()), seed));
  PipesScene other(nullptr, settings(), seed + 1);
  EXPECT_NE(a.cameraPhase(), other.cameraPhase());
}

// Aspect is width over height, and a zero side counts as 1: 1920×1080 gives 16/9, 0×0 gives 1/1,
// and 0×50 gives 1/50 = 0.02. Changing the second argument from 2 to 1 leaves the ratio unchanged.
TEST(PipesScene, ResizeSetsAspectAndZeroCountsAsOne) {
  PipesScene s(nullptr, settings(), 1);
  s.resize({1920, 1080}, 2);
  EXPECT_FLOAT_EQ(s.aspect(), 16.0f / 9.0f);
  s.resize({0, 0}, 1);
  EXPECT_EQ(s.aspect(), 1.0f);
  s.resize({0, 50}, 1);
  EXPECT_FLOAT_EQ(s.aspect(), 0.02f);
}

TEST(PipesScene, UpdateStepsTheSimulationAtAFixedRate) {
  PipesScene s(nullptr, settings(), 9);
  PipesSimulation expected(PipesScene::config(settings()), 9);
  s.update(1.0); // limited to 0.25 s: 30 steps
  for (int i = 0; i < 30; ++i) expected.step(1.0 / 120);
  EXPECT_EQ(s.simulation(), expected);
  // time() advances by the clamped amount, not by the 1.0 s that was passed in.
  EXPECT_NEAR(s.time(), 0.25, 1e-12);
  // A negative delta adds nothing. Then 0.004 s is less than one step of about 0.00833 s, so
  // nothing moves, but the time is kept: the next 0.005 s brings the total to 0.009 s and releases
  // exactly one step.
  s.update(-1);
  s.update(0.004); // less than a step
  EXPECT_EQ(s.simulation(), expected);
  s.update(0.005);
  expected.step(1.0 / 120);
  EXPECT_EQ(s.simulation(), expected);
}

TEST(PipesScene, CameraModesAndLongRunningTime) {
  const float phase = 0.7f;
  const int grid = 11;
  // Every mode keeps the eye at a distance of grid × 1.55 + 4 from the centre, which is 21.05 for
  // a grid of 11.
  const float dist = 11 * 1.55f + 4;
  for (const char* mode : {"orbit", "drift", "still", "spin"}) {
    Float3 eye = PipesScene::cameraEye(mode, phase, 0, grid);
    EXPECT_NEAR(std::sqrt(eye.x * eye.x + eye.y * eye.y + eye.z * eye.z), dist, 1e-4) << mode;
  }
  // Still (and unknown modes) never move.
  EXPECT_EQ(PipesScene::cameraEye("still", phase, 5000, grid), PipesScene::cameraEye("still", phase, 0, grid));
  EXPECT_EQ(PipesScene::cameraEye("spin", phase, 5000, grid), PipesScene::cameraEye("still", phase, 0, grid));

  // Ten days in, the orbit is where exact arithmetic puts it.
  const double time = 10 * 86400 + 0.123456;
  // Orbit turns at 0.035 rad/s at a fixed elevation of 0.42. Each rate × time product is reduced
  // modulo 2π in double before the phase is added. At ten days that product is about 30240 rad,
  // too large for float to hold to a milliradian, so the 1e-3 match needs the angle reduced before
  // it reaches float.
  const double angle = phase + std::fmod(0.035 * time, 2 * M_PI);
  const double el = 0.42;
  Float3 expected{static_cast<float>(dist * std::cos(el) * std::cos(angle)), static_cast<float>(dist * std::sin(el)),
                  static_cast<float>(dist * std::cos(el) * std::sin(angle))};
  expectNear(PipesScene::cameraEye("orbit", phase, time, grid), expected, 1e-3f);

  const double driftAngle = phase + std::fmod(0.05 * time, 2 * M_PI);
  // Drift turns at 0.05 rad/s, while its elevation swings by 0.25 around 0.42 at 0.07 rad/s.
  const double driftEl = 0.42 + 0.25 * std::sin(std::fmod(0.07 * time, 2 * M_PI));
  Float3 drift{static_cast<float>(dist * std::cos(driftEl) * std::cos(driftAngle)),
               static_cast<float>(dist * std::sin(driftEl)),
               static_cast<float>(dist * std::cos(driftEl) * std::sin(driftAngle))};
  expectNear(PipesScene::cameraEye("drift", phase, time, grid), drift, 1e-3f);
}

TEST(PipesScene, UniformsLookAtTheGridCentreAndFadeLinearly) {
  // With the still camera the eye does not move, so the grid centre projects to the middle of the
  // screen at a depth strictly between 0 and 1.
  PipesScene s(nullptr, settings({{"camera", SettingValue::choice("still")}}), 5);
  s.resize({1280, 720}, 1);
  auto u = s.makeUniforms();
  Float3 centre = transform(u.viewProjection, {0, 0, 0});
  EXPECT_NEAR(centre.x, 0, 1e-5);
  EXPECT_NEAR(centre.y, 0, 1e-5);
  EXPECT_GT(centre.z, 0);
  EXPECT_LT(centre.z, 1);
  EXPECT_EQ(u.eye.w, 1);
  expectNear(u.eye.xyz(), PipesScene::cameraEye("still", s.cameraPhase(), 0, 11));
  expectNear(u.light.xyz(), noctivar::engine::normalize(Float3{0.45f, 0.8f, 0.35f}));
  // The first two components are the default material pair. The third is the fade factor, which is
  // 1 while the picture is growing.
  EXPECT_EQ(u.material, (Float4{0.35f, 0.45f, 1, 0}));
  EXPECT_EQ(u.backgroundTop, (Float4{s.palette().backgroundTop.x, s.palette().backgroundTop.y,
                                     s.palette().backgroundTop.z, 1}));

  // Depth runs 0 at the near plane (0.5) to 1 at the far plane (3 × distance).
  Float3 eye = u.eye.xyz();
  Float3 forward = noctivar::engine::normalize(Float3{0, 0, 0} - eye);
  EXPECT_NEAR(transform(u.viewProjection, eye + forward * 0.5f).z, 0, 1e-4);
  EXPECT_NEAR(transform(u.viewProjection, eye + forward * (3 * (11 * 1.55f + 4))).z, 1, 1e-4);

  // Run until the picture fades, then follow the fade down to 0 over 1.6 s.
  while (!s.simulation().phase().isFading()) s.update(0.25);
  float last = s.makeUniforms().material.z;
  EXPECT_LE(last, 1);
  double start = s.simulation().phase().elapsed;
  // The loop also stops when the generation ticks over, because the reset happens inside a step.
  // Until then material.z must fall along 1 − elapsed / 1.6 at every 0.1 s update.
  while (s.simulation().phase().isFading() && s.simulation().generation() == 0) {
    float f = s.makeUniforms().material.z;
    EXPECT_LE(f, last);
    EXPECT_NEAR(f, 1 - s.simulation().phase().elapsed / 1.6, 1e-6);
    last = f;
    s.update(0.1);
  }
  EXPECT_LT(start, 0.25);
  // After exactly one reset, the new picture shows at full strength again.
  EXPECT_EQ(s.simulation().generation(), 1);
  EXPECT_EQ(s.makeUniforms().material.z, 1);
}

TEST(PipesScene, SegmentAndBallInstances) {
  Float4 c{0.1f, 0.2f, 0.3f, 1};
  // segment maps a unit cylinder (y from −0.5 to 0.5, radius 1 in x and z) onto the line between
  // the two points. For up, y is scaled by the length 2 and centred at 1, while x is scaled by the
  // radius 0.5.
  PipeInstance up = PipeInstance::segment({0, 0, 0}, {0, 2, 0}, 0.5f, c);
  expectNear(transform(up.model, {0, -0.5f, 0}), {0, 0, 0});
  expectNear(transform(up.model, {0, 0.5f, 0}), {0, 2, 0});
  expectNear(transform(up.model, {1, 0, 0}), {0.5f, 1, 0});
  // The normal columns hold the reciprocal scales: 1/0.5 = 2 across the pipe and 1/2 = 0.5 along
  // it.
  EXPECT_EQ(up.normal0, (Float4{2, 0, 0, 0}));
  EXPECT_EQ(up.normal1, (Float4{0, 0.5f, 0, 0}));
  EXPECT_EQ(up.color, c);

  PipeInstance side = PipeInstance::segment({1, 1, 1}, {2, 1, 1}, 0.25f, c);
  expectNear(transform(side.model, {0, -0.5f, 0}), {1, 1, 1});
  expectNear(transform(side.model, {0, 0.5f, 0}), {2, 1, 1});
  PipeInstance down = PipeInstance::segment({0, 0, 0}, {0, 0, -3}, 0.25f, c);
  expectNear(transform(down.model, {0, 0.5f, 0}), {0, 0, -3});

  PipeInstance still = PipeInstance::segment({1, 2, 3}, {1, 2, 3}, 0.25f, c);
  // A zero-length segment still gets a length of 0.0001, since its top lands 0.00005 above the
  // point. As a result, no scale and no reciprocal is zero or infinite.
  expectNear(transform(still.model, {0, 0.5f, 0}), {1, 2.00005f, 3});

  PipeInstance ball = PipeInstance::ball({1, 2, 3}, 0.4f, c);
  expectNear(transform(ball.model, {1, 0, 0}), {1.4f, 2, 3});
  // A ball scales uniformly by its radius and moves to its centre. Its normal columns stay unit
  // length, because a uniform scale does not change the direction of normals.
  EXPECT_EQ(ball.normal2, (Float4{0, 0, 1, 0}));
}

TEST(PipesScene, InstancesFollowThePipes) {
  PipesScene s(nullptr, settings({{"pipeCount", SettingValue::number(1)}}), 21);
  s.buildInstances();
  // A fresh pipe with one cell and no next: an r sphere and a 1.25 r sphere at its start.
  ASSERT_EQ(s.simulation().pipes().size(), 1u);
  EXPECT_TRUE(s.cylinderInstances().empty());
  ASSERT_EQ(s.sphereInstances().size(), 2u);
  const float h = 5; // (11 − 1) / 2
  auto cell = s.simulation().pipes()[0].cells[0];
  // Cells map to world space by subtracting half the span, so a grid of 11 runs from −5 to 5
  // around the origin.
  Float3 start{cell.x - h, cell.y - h, cell.z - h};
  expectNear(transform(s.sphereInstances()[0].model, {0, 0, 0}), start);
  expectNear(transform(s.sphereInstances()[1].model, {0, 0, 0}), start);
  expectNear(transform(s.sphereInstances()[0].model, {1, 0, 0}), start + Float3{0.15f, 0, 0});
  // The first sphere has radius r = 0.15 and the second 1.25 × 0.15 = 0.1875.
  expectNear(transform(s.sphereInstances()[1].model, {1, 0, 0}), start + Float3{0.1875f, 0, 0});

  // Over a long run the counts always match the pipes, and rebuilding reuses the lists.
  PipesScene busy(nullptr, settings({{"twist", SettingValue::number(0.8)}, {"joints", SettingValue::choice("ball")}}),
                  77);
  for (int frame = 0; frame < 400; ++frame) {
    busy.update(1.0 / 30);
    busy.buildInstances();
    size_t cylinders = 0, spheres = 0;
    for (const auto& p : busy.simulation().pipes()) {
      // Each link between consecutive cells gives one cylinder, plus one more for the cell being
      // entered once progress passes 0.001. Each pipe gives two end spheres plus one sphere per
      // joint.
      cylinders += p.cells.size() - 1 + (p.next && p.progress > 0.001 ? 1 : 0);
      spheres += 2 + p.joints.size();
    }
    ASSERT_EQ(busy.cylinderInstances().size(), cylinders) << frame;
    ASSERT_EQ(busy.sphereInstances().size(), spheres) << frame;
  }
  // Ball joints are 1.55 r.
  for (const auto& p : busy.simulation().pipes()) {
    if (p.joints.empty()) continue;
    busy.buildInstances();
    size_t index = 0;
    for (const auto& q : busy.simulation().pipes()) {
      index += 2;
      if (&q == &p) break;
      index += q.joints.size();
    }
    Float3 centre = transform(busy.sphereInstances()[index].model, {0, 0, 0});
    Float3 edge = transform(busy.sphereInstances()[index].model, {1, 0, 0});
    EXPECT_NEAR(edge.x - centre.x, 1.55f * busy.radius(), 1e-5);
    break;
  }
}

TEST(PipesScene, TwoInstancesWithTheSameSeedStayIdentical) {
  PipesScene a(nullptr, settings(), 31), b(nullptr, settings(), 31), c(nullptr, settings(), 32);
  for (int i = 0; i < 600; ++i) {
    // Frame times cycle from 1/240 to 7/240 s, so updates often leave part of a step to carry
    // over.
    double dt = (i % 7 + 1) / 240.0;
    a.update(dt);
    b.update(dt);
    c.update(dt);
  }
  a.buildInstances();
  b.buildInstances();
  c.buildInstances();
  EXPECT_EQ(a.simulation(), b.simulation());
  EXPECT_EQ(a.cylinderInstances().size(), b.cylinderInstances().size());
  // The cylinder lists are compared byte for byte, so the same seed and the same updates must give
  // bit-identical matrices and colours.
  EXPECT_EQ(0, std::memcmp(a.cylinderInstances().data(), b.cylinderInstances().data(),
                           a.cylinderInstances().size() * sizeof(PipeInstance)));
  EXPECT_NE(a.simulation().pipes(), c.simulation().pipes());
}

TEST(PipesScene, FacingMeshesAreUnitHalvesWithOutwardFaces) {
  struct Case {
    const char* name;
    noctivar::engine::MeshData data;
    bool sphere;
    size_t rimVertices; // on z = 0, where the silhouette falls
  };
  // A half cylinder always has 4 rim vertices, the two seam edges at top and bottom, whatever its
  // facet count. A hemisphere has one rim vertex per segment.
  const Case cases[] = {
      {"half cylinder of 6", PipesScene::halfCylinderData(6), false, 4},
      {"half cylinder of 2", PipesScene::halfCylinderData(2), false, 4},
      {"hemisphere 3 x 20", PipesScene::hemisphereData(3, 20), true, 20},
      {"hemisphere 1 x 3", PipesScene::hemisphereData(1, 3), true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.data.indices.empty());
    ASSERT_EQ(c.data.indices.size() % 3, 0u);
    size_t rim = 0;
    for (const auto& v : c.data.vertices) {
      Float3 p = v.position.xyz();
      // The cylinder's radius is measured in xz only, because its vertices also spread along y at
      // ±0.5, the same span that segment expects.
      Float3 radial = c.sphere ? p : Float3{p.x, 0, p.z};
      EXPECT_NEAR(noctivar::engine::length(radial), 1, 1e-5);
      EXPECT_GE(p.z, -1e-6f) << "only the half towards +Z";
      if (!c.sphere) {
        EXPECT_NEAR(std::abs(p.y), 0.5f, 1e-6);
      }
      expectNear(v.normal.xyz(), radial);
      if (std::abs(p.z) < 1e-6f) ++rim;
    }
    EXPECT_EQ(rim, c.rimVertices);
    for (size_t i = 0; i < c.data.indices.size(); i += 3) {
      ASSERT_LT(c.data.indices[i + 2], c.data.vertices.size());
      Float3 a = c.data.vertices[c.data.indices[i]].position.xyz();
      Float3 b = c.data.vertices[c.data.indices[i + 1]].position.xyz();
      Float3 d = c.data.vertices[c.data.indices[i + 2]].position.xyz();
      Float3 centroid = (a + b + d) / 3;
      Float3 out = c.sphere ? centroid : Float3{centroid.x, 0, centroid.z};
      // Counter-clockwise seen from outside, as the engine's own meshes: kept by back-face culling.
      EXPECT_GT(noctivar::engine::dot(noctivar::engine::cross(b - a, d - a), out), 0) << "triangle " << i / 3;
    }
  }
  // Degenerate counts yield an empty mesh: zero cylinder facets, zero rings, or fewer than 3
  // segments; three segments is enough.
  EXPECT_TRUE(PipesScene::halfCylinderData(0).vertices.empty());
  EXPECT_TRUE(PipesScene::hemisphereData(0, 20).vertices.empty());
  EXPECT_TRUE(PipesScene::hemisphereData(3, 2).vertices.empty());
}

namespace {

// Runs a fixed seed for 14 s at 60 updates per second, marks the tiles that the instances cover at
// the given tile size, and then checks that sampled surface points all fall inside marked tiles.
void marksHoldEveryPixelThePipesCover(int tile) {
  const int w = 1280, h = 720;
  PipesScene s(nullptr, settings(), 96624215);
  s.resize({double(w), double(h)}, 1);
  for (int i = 0; i < 14 * 60; ++i) s.update(1.0 / 60);
  s.buildInstances();
  const Float4x4 vp = s.makeUniforms().viewProjection;
  noctivar::gpu::TileResolve tiles(nullptr, tile);
  tiles.begin(w, h);
  PipesScene::markInstances(vp, s.cylinderInstances(), s.sphereInstances(), tiles);
  EXPECT_GT(tiles.coverage(), 0.0);
  EXPECT_LT(tiles.coverage(), 0.5) << "most of the backdrop needs no resolve";

  // Points all over each cylinder and sphere land in marked tiles.
  auto check = [&](const PipeInstance& p, Float3 local) {
    Float4 c = vp * (p.model * Float4{local.x, local.y, local.z, 1});
    ASSERT_GT(c.w, 0);
    // Converts clip space to pixels: x runs from −1..1 to 0..w, and y is flipped so that +1 is the
    // top row.
    const double px = (c.x / c.w + 1) / 2 * w, py = (1 - c.y / c.w) / 2 * h;
    // Points that project off screen have no tile to check.
    if (px < 0 || py < 0 || px >= w || py >= h) return;
    EXPECT_TRUE(tiles.marked(int(px) / tile, int(py) / tile)) << px << "," << py;
  };
  // Takes 24 angles around each shape. Cylinders are sampled at both ends and the middle; spheres
  // at five elevations up to ±1.2 rad, which leaves out the poles.
  for (int k = 0; k < 24; ++k) {
    const float a = float(k) * 6.2831853f / 24;
    for (const auto& p : s.cylinderInstances())
      for (float y : {-0.5f, 0.0f, 0.5f}) check(p, {std::cos(a), y, std::sin(a)});
    for (const auto& p : s.sphereInstances())
      for (float e : {-1.2f, -0.6f, 0.0f, 0.6f, 1.2f})
        check(p, {std::cos(e) * std::cos(a), std::sin(e), std::cos(e) * std::sin(a)});
  }

  // A sphere in front of the eye but off to the side marks nothing; one around the eye every tile.
  const Float3 eye = s.makeUniforms().eye.xyz();
  // The direction to the right of the view, perpendicular to the line from the eye to the centre
  // and to world up.
  const Float3 right = noctivar::engine::normalize(noctivar::engine::cross(-eye, {0, 1, 0}));
  PipeInstance far = PipeInstance::ball(right * 30, 0.2f, {1, 1, 1, 1});
  tiles.begin(w, h);
  PipesScene::markInstances(vp, {}, {far}, tiles);
  EXPECT_EQ(tiles.coverage(), 0.0);
  // A ball of radius 1 centred on the eye surrounds it, so every tile must be marked.
  PipeInstance around = PipeInstance::ball(eye, 1.0f, {1, 1, 1, 1});
  tiles.begin(w, h);
  PipesScene::markInstances(vp, {}, {around}, tiles);
  EXPECT_EQ(tiles.coverage(), 1.0);
}

} // namespace

TEST(PipesScene, MarkedTilesHoldEveryPixelThePipesCover) {
  for (int tile : {8, 16, 64}) {
    SCOPED_TRACE(tile);
    marksHoldEveryPixelThePipesCover(tile);
  }
}

TEST(PipesScene, MeshDetailKeepsFacetsWithinAPixelOfTheSurface) {
  // Small pictures keep the smallest meshes; larger radii get more facets, up to the last step.
  EXPECT_EQ(PipesScene::meshDetail(0, 0), (PipesScene::MeshDetail{4, 2, 20}));
  EXPECT_EQ(PipesScene::meshDetail(2, 2), (PipesScene::MeshDetail{4, 2, 20}));
  EXPECT_EQ(PipesScene::meshDetail(1e6f, 1e6f), (PipesScene::MeshDetail{32, 16, 96}));
  for (float r : {5.0f, 12.6f, 19.6f, 30.0f, 57.0f, 88.0f, 120.0f, 300.0f}) {
    SCOPED_TRACE(r);
    const auto d = PipesScene::meshDetail(r, r);
    // How far a facet's middle lies inside the surface, in pixels: half a turn over the cylinder's
    // facets, a quarter over the sphere's rings, a whole turn over its segments.
    auto sag = [r](double angle) { return r * (1 - std::cos(angle / 2)); };
    EXPECT_LE(sag(M_PI / d.cylinderFacets), 0.7);
    EXPECT_LE(sag(M_PI / 2 / d.sphereRings), 0.7);
    EXPECT_LE(sag(2 * M_PI / d.sphereSegments), 0.7);
    EXPECT_GE(d.cylinderFacets, PipesScene::meshDetail(r / 2, r / 2).cylinderFacets);
  }
}

TEST(PipesScene, ProjectedRadiusFollowsDistanceAndHeight) {
  PipesScene s(nullptr, settings(), 96624215);
  s.resize({1280, 720}, 1);
  const Float4x4 vp = s.makeUniforms().viewProjection;
  const Float3 eye = s.makeUniforms().eye.xyz();
  // Radius × 2.904 (the projection's y scale) × half the height / distance, for balls and pipes;
  // behind the near plane the near plane's distance holds.
  const Float3 ahead = -noctivar::engine::normalize(eye);
  const PipeInstance ball = PipeInstance::ball(eye + ahead * 10, 0.5f, {1, 1, 1, 1});
  // For example, 0.5 × 2.904211 × 360 / 10 ≈ 52.3 px, and doubling the height to 1440 doubles the
  // result.
  EXPECT_NEAR(PipesScene::projectedRadius(vp, ball, 720), 0.5f * 2.904211f * 360 / 10, 0.2f);
  EXPECT_NEAR(PipesScene::projectedRadius(vp, ball, 1440), 0.5f * 2.904211f * 720 / 10, 0.4f);
  const PipeInstance pipe = PipeInstance::segment(eye + ahead * 5, eye + ahead * 6, 0.1f, {1, 1, 1, 1});
  // A pipe is measured at its midpoint, 5.5 units away: 0.1 × 2.904211 × 360 / 5.5 ≈ 19.0 px.
  EXPECT_NEAR(PipesScene::projectedRadius(vp, pipe, 720), 0.1f * 2.904211f * 360 / 5.5f, 0.2f);
  const PipeInstance behind = PipeInstance::ball(eye - ahead, 0.5f, {1, 1, 1, 1});
  // One unit behind the eye, the near plane's 0.5 replaces the distance: 1.4521 × 720 ≈ 1045.5 px.
  EXPECT_NEAR(PipesScene::projectedRadius(vp, behind, 720), 0.5f * 2.904211f * 360 / 0.5f, 1.0f);
}
