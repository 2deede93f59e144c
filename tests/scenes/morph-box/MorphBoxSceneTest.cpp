#include "scenes/morph-box/MorphBoxScene.h"

#include "engine/SceneRandom.h"
#include "engine/SceneRegistry.h"
#include "scenes/Catalogue.h"

#include "../support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

using namespace noctivar;
namespace scenetest = noctivar::scenes::scenetest;
using engine::Float3;
using engine::Float4;
using engine::SceneRandom;
using engine::SceneSettings;
using engine::SettingSpec;
using engine::SettingValue;
using scenes::MorphBoxScene;

namespace {

SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(MorphBoxScene::descriptor().settings, stored);
}

float smooth(float x) {
  float y = std::clamp(x, 0.0f, 1.0f);
  return y * y * (3 - 2 * y);
}

// The shape on a w × h screen, seen every 0.4 s over five minutes as the thumbnails see it (seed
// 96624215, 1/60 s updates): its extent on screen (-1...1 is the screen), each sample's vertical
// extent, and the roundness of the sphere (height over width in pixels) in the sphere's part of the
// cycle.
struct Sweep {
  float left = 0, right = 0, bottom = 0, top = 0;
  std::vector<std::pair<float, float>> heights;
  float tallestSphere = 0;
};

const Sweep& sweep(int w, int h) {
  static std::map<std::pair<int, int>, Sweep> swept; // the model is pure: one sweep serves every test
  if (auto found = swept.find({w, h}); found != swept.end()) return found->second;
  MorphBoxScene scene(nullptr, settings(), 96624215);
  scene.resize({double(w), double(h)}, 1);
  Sweep& s = swept[{w, h}];
  for (int sample = 0; sample < 750; ++sample) {
    for (int i = 0; i < 24; ++i) scene.update(1.0 / 60);
    scene.buildVertices();
    const auto mvp = scene.uniforms().modelViewProjection;
    float x0 = 2, x1 = -2, y0 = 2, y1 = -2;
    for (const auto& v : scene.vertices()) {
      const Float4 c = mvp * v.position;
      x0 = std::min(x0, c.x / c.w), x1 = std::max(x1, c.x / c.w);
      y0 = std::min(y0, c.y / c.w), y1 = std::max(y1, c.y / c.w);
    }
    s.left = std::min(s.left, x0), s.right = std::max(s.right, x1);
    s.bottom = std::min(s.bottom, y0), s.top = std::max(s.top, y1);
    s.heights.emplace_back(y0, y1);
    const auto weights = scene.weights();
    if (weights.sphere == 1 && weights.flower == 0)
      s.tallestSphere = std::max(s.tallestSphere, (y1 - y0) * float(h) / ((x1 - x0) * float(w)));
  }
  return s;
}

} // namespace

TEST(MorphBoxScene, DescriptorAndSettingsSchema) {
  const auto& d = MorphBoxScene::descriptor();
  using K = SettingSpec::Kind;
  const std::vector<SettingSpec> expected{
      engine::playbackSpeedSpec(),
      {"spin", "Spin speed", K::slider(0.1, 3, 0.05), SettingValue::number(1), std::nullopt},
      {"morph", "Morph speed", K::slider(0.1, 3, 0.05), SettingValue::number(1), std::nullopt},
      {"petals", "Petals", K::slider(2, 8, 1), SettingValue::number(4), std::nullopt},
      {"pattern", "Pattern", K::choice({{"checker", "Checkerboard"}, {"faces", "Coloured faces"}, {"rainbow", "Rainbow"}}),
       SettingValue::choice("checker"), std::nullopt},
      {"bounce", "Bounce around", K::toggle(), SettingValue::boolean(true), std::nullopt},
  };
  scenetest::expectDescriptor(d, {"morph-box", "Morph Box",
                                  "A spinning cube that blooms into a flower and back again.", 4.2},
                              expected);
  EXPECT_GT(scenetest::catalogueIndex("morph-box"), scenetest::catalogueIndex("bezier"));
}

TEST(MorphBoxScene, TheSeedGivesTheStartPhaseAndDriftDirections) {
  for (uint64_t seed : {0ull, 1ull, 96624215ull, 0xFFFFFFFFFFFFull}) {
    MorphBoxScene scene(nullptr, settings(), seed);
    SceneRandom r(seed);
    float vx = r.unit() < 0.5 ? 0.35f : -0.35f;
    float vy = r.unit() < 0.5 ? 0.27f : -0.27f;
    EXPECT_EQ(scene.velocity(), (Float3{vx, vy, 0}));
    EXPECT_EQ(scene.time(), 3 * r.unit());
    EXPECT_EQ(scene.position(), (Float3{0, 0, 0}));
  }
}

TEST(MorphBoxScene, MeshCountsAndClosedSurface) {
  MorphBoxScene scene(nullptr, settings(), 1);
  ASSERT_EQ(scene.base().size(), 5046u);
  ASSERT_EQ(scene.colors().size(), 5046u);
  ASSERT_EQ(scene.indices().size(), 28224u);
  ASSERT_EQ(scene.vertices().size(), 5046u);
  for (uint32_t i : scene.indices()) ASSERT_LT(i, 5046u);
  // Every point lies on the cube; every point of a face's rim meets a point of each other face it
  // borders (to a float step), so the surface has no gaps.
  auto key = [](Float3 p) {
    return std::tuple{std::lround(p.x * 1e5f), std::lround(p.y * 1e5f), std::lround(p.z * 1e5f)};
  };
  std::map<std::tuple<long, long, long>, int> at;
  for (Float3 p : scene.base()) {
    ASSERT_NEAR(std::max({std::abs(p.x), std::abs(p.y), std::abs(p.z)}), 1.0f, 1e-6f);
    ++at[key(p)];
  }
  for (Float3 p : scene.base()) {
    int onFaces = (std::abs(p.x) == 1) + (std::abs(p.y) == 1) + (std::abs(p.z) == 1);
    EXPECT_EQ(at[key(p)], onFaces);
  }
  // Triangles wind outward: their geometric normal points away from the centre.
  const auto& idx = scene.indices();
  for (size_t t = 0; t < idx.size(); t += 3) {
    Float3 a = scene.base()[idx[t]], b = scene.base()[idx[t + 1]], c = scene.base()[idx[t + 2]];
    Float3 centroid = (a + b + c) / 3;
    ASSERT_GT(engine::dot(engine::cross(b - a, c - a), centroid), 0) << "triangle " << t / 3;
  }
}

TEST(MorphBoxScene, WeightsOverOneCycle) {
  MorphBoxScene scene(nullptr, settings(), 1); // morph speed 1: a cycle of 1 / 0.12 s
  struct Case {
    float phase, sphere, flower;
  };
  for (Case c : {Case{0, 0, 0}, Case{0.1f, 0.5f, 0}, Case{0.2f, 1, 0}, Case{0.375f, 1, 0.5f}, Case{0.5f, 1, 1},
                 Case{0.675f, 1, 0.5f}, Case{0.8f, 1, 0}, Case{0.9f, 0.5f, 0}, Case{0.999f, 0, 0}}) {
    scene.setTime(c.phase / 0.12);
    auto w = scene.weights();
    EXPECT_NEAR(w.sphere, c.sphere, 2e-3) << c.phase;
    EXPECT_NEAR(w.flower, c.flower, 2e-3) << c.phase;
  }
  // Days later the phase is as exact as at the start: the time stays double until it is reduced.
  scene.setTime(0.5 / 0.12 + 1e6 / 0.12);
  EXPECT_NEAR(scene.weights().flower, 1, 1e-4);
  scene.setTime(0.1 / 0.12 + 7e6 / 0.12);
  EXPECT_NEAR(scene.weights().sphere, smooth(0.5f), 1e-3);
}

TEST(MorphBoxScene, BothEndsOfTheCycleAreTheExactCube) {
  MorphBoxScene scene(nullptr, settings(), 1);
  for (double phase : {0.0, 0.99999, 1.0, 3.0}) {
    scene.setTime(phase / 0.12);
    scene.buildVertices();
    for (size_t i = 0; i < scene.base().size(); ++i) ASSERT_EQ(scene.vertices()[i].position.xyz(), scene.base()[i]) << phase;
  }
}

TEST(MorphBoxScene, MorphTable) {
  MorphBoxScene scene(nullptr, settings(), 1); // 4 petals
  const Float3 corner{1, 1, 1};
  EXPECT_EQ(scene.morph(corner, 0, 0), corner) << "the exact cube";
  EXPECT_NEAR(engine::length(scene.morph(corner, 1, 0)), 1.25f, 1e-5f) << "the sphere of radius 1.25";
  EXPECT_NEAR(engine::length(scene.morph({0.3f, -1, 0.2f}, 1, 0)), 1.25f, 1e-5f);
  // On the x axis sin(4 theta) is 0: no petal; on the diagonal of a petal the flower adds 0.9 w.
  EXPECT_NEAR(engine::length(scene.morph({1, 0, 0}, 1, 1)), 1.25f, 1e-5f);
  const Float3 d = engine::normalize(Float3{std::cos(0.3926991f), std::sin(0.3926991f), 0}); // theta = pi/8, phi = pi/2
  const float w = std::pow(std::abs(std::sin(4 * 0.3926991f) * std::sin(4 * 1.5707964f)), 3.0f);
  EXPECT_NEAR(engine::length(scene.morph(d, 1, 1)), 1.25f + 0.9f * w, 1e-4f);
  const Float3 petal = engine::normalize(Float3{std::cos(0.3926991f), std::sin(0.3926991f), std::cos(0.3926991f * 3)});
  EXPECT_GT(engine::length(scene.morph(petal, 1, 1)), 1.26f) << "a petal grows";
}

TEST(MorphBoxScene, NormalsPointOutwardAtEveryStage) {
  MorphBoxScene scene(nullptr, settings({{"petals", SettingValue::number(6)}}), 1);
  for (float phase : {0.0f, 0.1f, 0.3f, 0.5f, 0.7f, 0.95f}) {
    scene.setTime(phase / 0.12);
    scene.buildVertices();
    for (const auto& v : scene.vertices()) {
      Float3 n = v.normal.xyz();
      ASSERT_NEAR(engine::length(n), 1, 1e-4) << phase;
      ASSERT_GE(engine::dot(n, v.position.xyz()), 0) << phase;
      ASSERT_EQ(v.position.w, 1);
      ASSERT_EQ(v.normal.w, 0);
    }
  }
  // On the exact cube a face centre's normal is the face's direction.
  scene.setTime(0);
  scene.buildVertices();
  const auto& centre = scene.vertices()[14 * 29 + 14]; // face 0, +X
  EXPECT_NEAR(centre.normal.x, 1, 1e-5);
  EXPECT_EQ(centre.position.xyz(), (Float3{1, 0, 0}));
}

TEST(MorphBoxScene, Patterns) {
  const Float4 red{0.95f, 0.3f, 0.3f, 1}, yellow{0.98f, 0.85f, 0.25f, 1};
  MorphBoxScene checker(nullptr, settings(), 1);
  // Face 0: (j, k) = (0, 0) its own colour; k = 7 the colour of face 3; (7, 7) its own again; k = 28
  // (the narrow last column, 28 / 7 = 4) its own.
  EXPECT_EQ(checker.colors()[0], red);
  EXPECT_EQ(checker.colors()[7], yellow);
  EXPECT_EQ(checker.colors()[7 * 29 + 7], red);
  EXPECT_EQ(checker.colors()[28], red);
  EXPECT_EQ(checker.colors()[27], yellow);
  SceneSettings unknown;
  unknown.values() = {{"pattern", SettingValue::choice("stripes")}};
  EXPECT_EQ(MorphBoxScene(nullptr, unknown, 1).colors(), checker.colors()) << "unknown patterns are the checkerboard";

  MorphBoxScene faces(nullptr, settings({{"pattern", SettingValue::choice("faces")}}), 1);
  EXPECT_EQ(faces.colors()[7], red);
  EXPECT_EQ(faces.colors()[5 * 841], (Float4{0.3f, 0.85f, 0.9f, 1}));

  MorphBoxScene rainbow(nullptr, settings({{"pattern", SettingValue::choice("rainbow")}}), 1);
  // Face 2, j = 0, k = 0: a = b = -1.
  const Float4 expected{0.5f + 0.5f * std::cos(-3.0f + 2), 0.5f + 0.5f * std::cos(-3.0f + 2 + 2),
                        0.5f + 0.5f * std::cos(3 * -2.0f + 4), 1};
  EXPECT_EQ(rainbow.colors()[2 * 841], expected);
}

TEST(MorphBoxScene, DriftBouncesOffTheEdgesOnlyWhenOn) {
  MorphBoxScene still(nullptr, settings({{"bounce", SettingValue::boolean(false)}}), 1);
  for (int i = 0; i < 40; ++i) still.update(0.25);
  EXPECT_EQ(still.position(), (Float3{0, 0, 0}));

  // 16:9 and wider: x within 0.55 x aspect, y within 0.45 (narrower views: see the sweeps below).
  struct Case {
    double w, h;
    float boundX, boundY;
  };
  for (const Case c : {Case{1600, 900, 0.55f * (16.0f / 9), 0.45f}, Case{2560, 1080, 0.55f * float(2560.0 / 1080), 0.45f}}) {
    SCOPED_TRACE(std::to_string(int(c.w)) + "x" + std::to_string(int(c.h)));
    MorphBoxScene moving(nullptr, settings(), 1);
    moving.resize({c.w, c.h}, 1);
    const float vx = moving.velocity().x, vy = moving.velocity().y;
    float maxX = 0, maxY = 0;
    bool turnedX = false, turnedY = false;
    for (int i = 0; i < 100; ++i) {
      moving.update(0.25);
      maxX = std::max(maxX, std::abs(moving.position().x));
      maxY = std::max(maxY, std::abs(moving.position().y));
      turnedX |= moving.velocity().x == -vx;
      turnedY |= moving.velocity().y == -vy;
    }
    // Sampled every 0.25 s, in which the drift moves 0.0875 and 0.0675.
    EXPECT_LE(maxX, c.boundX);
    EXPECT_GT(maxX, c.boundX - 0.09f);
    EXPECT_LE(maxY, c.boundY);
    EXPECT_GT(maxY, c.boundY - 0.07f);
    EXPECT_TRUE(turnedX && turnedY) << "25 s at 0.35 and 0.27 per second reach the walls";
  }
}

TEST(MorphBoxScene, UniformsModelAndProjection) {
  MorphBoxScene scene(nullptr, settings({{"bounce", SettingValue::boolean(false)}}), 1);
  scene.setTime(0);
  scene.resize({1600, 900}, 2);
  auto u = scene.uniforms();
  EXPECT_EQ(u.model, engine::Float4x4::scale({0.9f, 0.9f, 0.9f})) << "no turn at time 0, centred";
  // The origin lands in the middle of the screen at the depth of the eye distance 9.
  Float4 clip = u.modelViewProjection * Float4{0, 0, 0, 1};
  EXPECT_NEAR(clip.x, 0, 1e-6);
  EXPECT_NEAR(clip.w, 9, 1e-5);
  EXPECT_NEAR(clip.z / clip.w, (1.0169492f * 9 - 0.5084746f) / 9, 1e-5);
  Float4 right = u.modelViewProjection * Float4{1, 0, 0, 1};
  EXPECT_NEAR(right.x / right.w, 0.9f * 2.5404789f / (16.0f / 9) / 9, 1e-5);
  Float4 up = u.modelViewProjection * Float4{0, 1, 0, 1};
  EXPECT_NEAR(up.y / up.w, 0.9f * 2.5404789f / 9, 1e-5);

  // Upright, the view is the same and the box scales by the aspect: it spans the same share of the
  // width as of a landscape view's height.
  scene.resize({900, 1600}, 1);
  u = scene.uniforms();
  EXPECT_EQ(u.model, engine::Float4x4::scale({0.9f * 0.5625f, 0.9f * 0.5625f, 0.9f * 0.5625f}));
  right = u.modelViewProjection * Float4{1, 0, 0, 1};
  EXPECT_NEAR(right.x / right.w, 0.9f * 2.5404789f / 9, 1e-5);
  up = u.modelViewProjection * Float4{0, 1, 0, 1};
  EXPECT_NEAR(up.y / up.w, 0.9f * 0.5625f * 2.5404789f / 9, 1e-5);
}

TEST(MorphBoxScene, TheSphereStaysRoundOnEveryScreen) {
  // Perspective stretches what lies far from the middle of a wide field of view; with the same field
  // of view everywhere the sphere is as round upright as on 16:9, wherever its drift takes it.
  for (const auto& [w, h] : {std::pair{1920, 1080}, {1440, 900}, {1024, 768}, {1080, 1920}, {332, 776}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const float tallest = sweep(w, h).tallestSphere;
    EXPECT_GT(tallest, 0.99f) << "sampled in the sphere's part of the cycle";
    EXPECT_LT(tallest, 1.06f);
  }
}

TEST(MorphBoxScene, OnNarrowerScreensTheDriftKeepsTheBoxWhole) {
  // 16:9's own flower never reaches the sides and grazes the top and bottom. Narrower landscape
  // views keep that box and its vertical picture sample for sample; only the sideways drift gives
  // way. Upright views keep the box off all four edges. Every view still sees it come near them.
  const Sweep& wide = sweep(1920, 1080);
  EXPECT_GT(wide.top, 1) << "16:9 grazes the top";
  struct Case {
    int w, h;
    bool upright;
  };
  for (const Case c : {Case{1440, 900, false}, Case{1024, 768, false}, Case{1000, 1000, false}, Case{1080, 1920, true},
                       Case{332, 776, true}, Case{1080, 1200, true}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Sweep& s = sweep(c.w, c.h);
    EXPECT_GE(s.left, -1);
    EXPECT_LE(s.right, 1);
    EXPECT_LT(s.left, -0.8f);
    EXPECT_GT(s.right, 0.8f);
    if (c.upright) {
      EXPECT_GE(s.bottom, -1);
      EXPECT_LE(s.top, 1);
      EXPECT_LT(s.bottom, -0.8f);
      EXPECT_GT(s.top, 0.8f);
    } else {
      ASSERT_EQ(s.heights.size(), wide.heights.size());
      int differing = 0;
      for (size_t i = 0; i < s.heights.size(); ++i) differing += s.heights[i] != wide.heights[i];
      EXPECT_EQ(differing, 0) << "samples whose top or bottom differs from 16:9's";
    }
  }
}

TEST(MorphBoxScene, EdgesJoinTheFacesAndSeamsLieOnTheirRims) {
  for (const char* pattern : {"faces", "checker"}) {
    SCOPED_TRACE(pattern);
    MorphBoxScene scene(nullptr, settings({{"pattern", SettingValue::choice(pattern)}}), 1);
    const auto& base = scene.base();
    // Every triangle side meets one other: 3 × 9408 / 2 edges, those on a face's rim across two faces.
    ASSERT_EQ(scene.edges().size(), 14112u);
    auto onRim = [&](uint32_t i) {
      const Float3 p = base[i];
      return (std::abs(p.x) == 1) + (std::abs(p.y) == 1) + (std::abs(p.z) == 1) >= 2;
    };
    auto face = [](uint32_t triangle) { return triangle / (2 * 28 * 28); };
    int acrossFaces = 0, seams = 0;
    for (const MorphBoxScene::Edge& e : scene.edges()) {
      ASSERT_NE(e.left, e.right);
      ASSERT_LT(engine::length(base[e.a] - base[e.rightA]), 1e-5f);
      ASSERT_LT(engine::length(base[e.b] - base[e.rightB]), 1e-5f);
      const auto& idx = scene.indices();
      for (auto [t, p] : {std::pair(e.left, e.leftApex), std::pair(e.right, e.rightApex)})
        ASSERT_TRUE(idx[3 * t] == p || idx[3 * t + 1] == p || idx[3 * t + 2] == p);
      if (face(e.left) != face(e.right)) {
        ++acrossFaces;
        EXPECT_TRUE(onRim(e.a) && onRim(e.b));
      }
      if (e.seam) {
        ++seams;
        EXPECT_NE(face(e.left), face(e.right));
      }
    }
    EXPECT_EQ(acrossFaces, 12 * 28);
    // Coloured faces step in colour along every rim; checker squares sometimes meet their own colour.
    if (std::string(pattern) == "faces") {
      EXPECT_EQ(seams, 12 * 28);
    } else {
      EXPECT_GT(seams, 0);
      EXPECT_LT(seams, 12 * 28);
    }
  }
}

TEST(MorphBoxScene, TheCubeSeenFaceOnStepsAlongItsFrontRim) {
  MorphBoxScene scene(nullptr, settings({{"bounce", SettingValue::boolean(false)}}), 1);
  scene.setTime(0); // the exact cube, not turned: only the face on +z faces the eye
  scene.buildVertices();
  const size_t count = scene.selectSteps(scene.uniforms());
  ASSERT_EQ(count, 4u * 28);
  constexpr uint32_t facing = 0x80000000u;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t* step = &scene.steps()[8 * i];
    for (uint32_t point : {step[0], step[1]}) {
      const Float3 p = scene.base()[point];
      EXPECT_EQ(p.z, 1);
      EXPECT_TRUE(std::abs(p.x) == 1 || std::abs(p.y) == 1);
    }
    // One side faces the eye: the front face's.
    EXPECT_NE(step[2] & facing, step[6] & facing);
  }
}
