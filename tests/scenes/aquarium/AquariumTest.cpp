// The aquarium: what the seed builds and in which order, swimming and turning, the quads of a frame,
// and the painted pictures.
#include "scenes/aquarium/Aquarium.h"
#include "scenes/aquarium/AquariumScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

using namespace noctivar::scenes;
using noctivar::engine::SceneRandom;
using noctivar::engine::SceneSettings;
using noctivar::engine::SettingValue;
using noctivar::engine::SpriteQuad;
using Fish = Aquarium::Fish;

namespace {

// Defaults to three fish, with bubbles and rays, in the reef water. The four values fill Config in
// this order.
Aquarium::Config config(int fish = 3, bool bubbles = true, bool rays = true, std::string water = "reef") {
  return {fish, bubbles, rays, std::move(water)};
}

// Builds a species-1 fish at height and depth 0 with size 0.12, for tests that need a known
// position, direction and speed.
Fish fishAt(float x, float dir, float speed = 0.2f) {
  Fish f;
  f.species = 1;
  f.p = {x, 0, 0};
  f.speed = speed;
  f.dir = dir;
  f.size = 0.12f;
  return f;
}

} // namespace

TEST(Aquarium, ConstructionDrawsFishBubblesThenPlantsInOrder) {
  Aquarium tank(config(3), 2024);
  // A SceneRandom with the same seed replays every construction draw. For each fish it draws
  // species, position, speed, direction, phase and size; then each of the 24 bubbles; then each of
  // the 14 plants. The final equality shows that nothing else was drawn.
  SceneRandom r(2024);
  ASSERT_EQ(tank.fish().size(), 3u);
  for (const Fish& f : tank.fish()) {
    EXPECT_EQ(f.species, int(r.integer(5)));
    EXPECT_EQ(f.p[0], r.range(-1.6f, 1.6f));
    EXPECT_EQ(f.p[1], r.range(-0.6f, 0.5f));
    EXPECT_EQ(f.p[2], r.range(0, 1));
    EXPECT_EQ(f.speed, r.range(0.12f, 0.25f) * (f.species == 4 ? 1.3f : 1));
    EXPECT_EQ(f.dir, r.unit() < 0.5 ? 1 : -1);
    EXPECT_EQ(f.turn, 1);
    EXPECT_EQ(f.phase, double(r.range(0, 6.28f)));
    EXPECT_EQ(f.size, r.range(0.8f, 1.25f) * (f.species == 4 ? 0.06f : 0.12f));
  }
  ASSERT_EQ(tank.bubbles().size(), 24u);
  for (const auto& b : tank.bubbles()) {
    EXPECT_EQ(b.p[0], r.range(-1.7f, 1.7f));
    EXPECT_EQ(b.p[1], 2 * float(r.unit()) - 1);
    EXPECT_EQ(b.r, r.range(0.004f, 0.012f));
    EXPECT_EQ(b.wobble, double(r.range(0, 6.28f)));
  }
  ASSERT_EQ(tank.plants().size(), 14u);
  int red = 0;
  for (const auto& p : tank.plants()) {
    EXPECT_EQ(p.x, r.range(-1.7f, 1.7f));
    EXPECT_EQ(p.height, r.range(0.25f, 0.6f));
    EXPECT_EQ(p.width, r.range(0.05f, 0.1f));
    // A plant draws its colour choice first. A red plant (unit below 0.3) takes a fixed colour and
    // draws nothing more; a green one draws its green channel as well.
    if (r.unit() < 0.3) {
      EXPECT_EQ(p.hue, (Aquarium::RGB{0.75f, 0.3f, 0.35f}));
      ++red;
    } else {
      EXPECT_EQ(p.hue, (Aquarium::RGB{0.2f, r.range(0.55f, 0.75f), 0.25f}));
    }
    EXPECT_EQ(p.phase, r.range(0, 6.28f));
  }
  EXPECT_EQ(tank.random(), r);

  // Only the water is stored here, so the fish count of 16 and both toggles are the descriptor's
  // defaults. "tea" resolves to the same Water entry as "reef".
  SceneSettings s(AquariumScene::descriptor().settings, {{"water", SettingValue::choice("tea")}});
  auto c = Aquarium::Config::from(s);
  EXPECT_EQ(c.fish, 16);
  EXPECT_TRUE(c.bubbles && c.rays);
  EXPECT_EQ(&Aquarium::Water::named(c.water), &Aquarium::Water::named("reef"));
  EXPECT_FLOAT_EQ(Aquarium::Water::named("lagoon").haze[0], 0.12f);
}

TEST(Aquarium, FishDrawOnlyWhileSwimmingStraightInsideTheBounds) {
  Aquarium tank(config(3), 7);
  // A height of 0 keeps every bubble from restarting, so any draw in these steps comes from the
  // fish.
  for (auto& b : tank.bubbles()) b.p[1] = 0; // no bubble restarts in these steps
  tank.fish() = {fishAt(0, 1)};
  SceneRandom r = tank.random();
  tank.step();
  r.next();
  EXPECT_EQ(tank.random(), r) << "one draw for a fish swimming straight";
  // A turn of 0.5 puts the fish in the middle of a reversal.
  tank.fish()[0].turn = 0.5f;
  tank.step();
  EXPECT_EQ(tank.random(), r) << "none while reversing";
  // The fish starts so close to the right edge that one step of 0.2 / 60 carries it past the
  // bound. That reverses it without a draw.
  tank.fish() = {fishAt(16.0f / 9 + 0.2499f, 1)};
  tank.step();
  EXPECT_EQ(tank.random(), r) << "none when passing the bound, which reverses it";
  EXPECT_EQ(tank.fish()[0].dir, -1);
  EXPECT_EQ(tank.fish()[0].turn, 0);

  // Bubbles rise and restart at the bottom with one draw.
  tank.bubbles()[0].p[1] = -1.0999f;
  tank.step();
  // The restarted bubble is placed at 0.85 rather than continuing from where it left.
  EXPECT_FLOAT_EQ(tank.bubbles()[0].p[1], 0.85f);
  r.next();
  EXPECT_EQ(tank.random(), r);
}

TEST(Aquarium, AReversalSlowsNarrowsAndMirrorsAtItsMidpoint) {
  // With no bubbles or rays, the fish is the only thing that can draw or move.
  Aquarium tank(config(3, false, false), 1);
  tank.fish() = {fishAt(16.0f / 9 + 0.2499f, 1)};
  Aquarium::Frame frame;
  tank.step();
  ASSERT_EQ(tank.fish()[0].turn, 0);
  tank.build(frame);
  const SpriteQuad start = frame.fish[0];
  // uv.x below uv.z means the texture is unmirrored; swapped values mean it is mirrored.
  EXPECT_LT(start.uv.x, start.uv.z) << "still facing right: unmirrored";
  float x = tank.fish()[0].p[0];
  tank.step();
  // While reversing, the fish moves back at 30 % of 0.2 per 1/60 s, which is 0.001 a step.
  EXPECT_NEAR(x - tank.fish()[0].p[0], 0.2f / 60 * 0.3f, 1e-6) << "30 % speed, the other way";
  float narrowest = 1e9f;
  bool mirroredAfterMidpoint = true;
  int steps = 1;
  // Each step of the reversal records the narrowest quad width. It also checks that the texture is
  // mirrored exactly from turn 0.5 onwards.
  while (tank.fish()[0].turn < 1) {
    tank.build(frame);
    narrowest = std::min(narrowest, frame.fish[0].rect.z);
    if (tank.fish()[0].turn >= 0.5f) mirroredAfterMidpoint &= frame.fish[0].uv.x > frame.fish[0].uv.z;
    else mirroredAfterMidpoint &= frame.fish[0].uv.x < frame.fish[0].uv.z;
    tank.step();
    ++steps;
  }
  EXPECT_NEAR(steps, 40, 1) << "1 / 1.5 s";
  EXPECT_TRUE(mirroredAfterMidpoint);
  // The fish's height in pixels at depth 0 on a 1080-pixel frame is 0.12 × 1080 = 129.6. Its
  // narrowest quad is expected near 2 × 129.6 × 0.05 ≈ 13.
  const float h = (1 - 0.55f * 0) * 0.12f * 1080;
  EXPECT_NEAR(narrowest, 2 * h * 0.05f, 1) << "5 % of its width at mid-reversal";
}

TEST(Aquarium, FrameQuadsAndTheBackgroundCrop) {
  Aquarium tank(config(3), 5);
  Aquarium::Frame frame;
  tank.build(frame);
  // At the 1920 × 1080 viewport the 16:9 background fills the frame exactly.
  ASSERT_EQ(frame.background.size(), 1u);
  EXPECT_EQ(frame.background[0].rect, (noctivar::engine::Float4{0, 0, 1920, 1080}));
  // With the default config there are 7 rays, three quads per plant (14 × 3 = 42), and one quad
  // per fish and per bubble.
  EXPECT_EQ(frame.rays.size(), 7u);
  EXPECT_EQ(frame.plants.size(), 42u);
  EXPECT_EQ(frame.fish.size(), 3u);
  EXPECT_EQ(frame.bubbles.size(), 24u);
  // The first ray starts 0.15 of the height above the top. Its extra.x at time 0 is 0.25 + 0.05 ×
  // sin 0.
  EXPECT_FLOAT_EQ(frame.rays[0].rect.y, -0.15f * 1080);
  EXPECT_FLOAT_EQ(frame.rays[0].extra.x, 0.25f + 0.05f * std::sin(0.0f));
  // A blade: centred above its base along its angle, cut to the leaf's middle of the texture.
  {
    const auto& p = tank.plants()[0];
    const SpriteQuad& blade = frame.plants[1]; // j = 1, the upright one
    // Blade j = 1 leans by a = 0.12 × sin(phase + 1), and its size in pixels is the plant's width
    // and height times 540. Its centre sits half a blade height from the base at 0.89 × 1080,
    // along that angle. Model x across ±16/9 maps onto 0 to 1920.
    const float a = 0.12f * std::sin(float(p.phase) + 1), w = p.width * 540, h = p.height * 540;
    const float cx = 1920 * (p.x / (16.0f / 9) + 1) / 2 + h / 2 * std::sin(a);
    EXPECT_NEAR(blade.rect.x + blade.rect.z / 2, cx, 1e-2);
    EXPECT_NEAR(blade.rect.y + blade.rect.w / 2, 0.89f * 1080 - h / 2 * std::cos(a), 1e-2);
    // The quad keeps texture columns 12 to 52, 40 of the 64, so its width is w × 40/64.
    EXPECT_FLOAT_EQ(blade.rect.z, w * 40 / 64);
    EXPECT_FLOAT_EQ(blade.rect.w, h);
    EXPECT_FLOAT_EQ(blade.uv.x, 12.0f / 64);
    EXPECT_FLOAT_EQ(blade.uv.z, 52.0f / 64);
    EXPECT_FLOAT_EQ(blade.extra.x, a);
    // The blade's green is 85 % of the plant's green.
    EXPECT_FLOAT_EQ(blade.color.y, p.hue[1] * 0.85f);
  }

  // Taller than 16:9: cropped left and right; wider: top and bottom.
  tank.setViewport(1000, 1000);
  tank.build(frame);
  EXPECT_FLOAT_EQ(frame.background[0].rect.z, 1000 * 16.0f / 9);
  EXPECT_FLOAT_EQ(frame.background[0].rect.w, 1000);
  EXPECT_FLOAT_EQ(frame.background[0].rect.x, (1000 - 1000 * 16.0f / 9) / 2);
  // On 3000 × 1000 the background keeps width 3000 and is 3000 × 9/16 = 1687.5 tall, so y =
  // −343.75.
  tank.setViewport(3000, 1000);
  tank.build(frame);
  EXPECT_FLOAT_EQ(frame.background[0].rect.z, 3000);
  EXPECT_FLOAT_EQ(frame.background[0].rect.y, (1000 - 3000 / (16.0f / 9)) / 2);

  // Far fish first, a stable order for equal depths; the model keeps its own order.
  tank.setViewport(1920, 1080);
  // Fish b, at depth 0.8, is drawn first. Fish a and c share depth 0.2 and keep their model order,
  // so a (x = −1) is left of c. Species 3 selects the texture row at uv.y = 3/5.
  Fish a = fishAt(-1, 1), b = fishAt(0, 1), c = fishAt(1, 1);
  a.p[2] = 0.2f;
  b.p[2] = 0.8f;
  c.p[2] = 0.2f;
  c.species = 3;
  tank.fish() = {a, b, c};
  tank.build(frame);
  ASSERT_EQ(frame.fish.size(), 3u);
  // A depth of 0.8 scales the fish by 1 − 0.44 = 0.56, so the quad height is 1.25 × 0.56 × 0.12 ×
  // 1080 ≈ 90.7.
  EXPECT_FLOAT_EQ(frame.fish[0].rect.w, 1.25f * (1 - 0.55f * 0.8f) * 0.12f * 1080);
  EXPECT_LT(frame.fish[1].rect.x, frame.fish[2].rect.x);
  EXPECT_FLOAT_EQ(frame.fish[2].uv.y, 3.0f / 5);
  // At depth 0.8 the blue channel moves 40 % of the way from 1 towards 0.55, giving 0.82.
  EXPECT_FLOAT_EQ(frame.fish[0].color.z, 1 - 0.4f + 0.55f * 0.4f) << "hazed towards the reef's haze";
  // Sorting reorders only the frame's quads; tank.fish() is left untouched.
  EXPECT_EQ(tank.fish()[1].p[2], 0.8f);

  // The same seed without bubbles or rays still builds the plants.
  Aquarium bare(config(3, false, false), 5);
  bare.build(frame);
  EXPECT_TRUE(frame.rays.empty());
  EXPECT_TRUE(frame.bubbles.empty());
  EXPECT_FALSE(frame.plants.empty());
}

TEST(Aquarium, PhasesKeepGrowingAfterDays) {
  // A month in: a float phase would no longer grow by 1/60 a step.
  Aquarium tank(config(3, false, false), 3);
  // Thirty days is 2,592,000 s. A float of that size has a spacing of 0.25, so adding 1/60 to it
  // would round away.
  const double month = 30 * 86400.0;
  tank.setTime(month);
  for (auto& f : tank.fish()) f.phase = month;
  tank.fish()[0].turn = 0; // no draws, no reversal
  const double y0 = tank.fish()[0].p[1];
  std::set<int> frames;
  for (int i = 0; i < 60; ++i) {
    tank.step();
    // Recording the animation frame every step of one second should show all four frames.
    frames.insert(Aquarium::animationFrame(tank.fish()[0]));
  }
  EXPECT_NEAR(tank.fish()[0].phase - month, 1.0, 1e-6);
  EXPECT_EQ(frames.size(), 4u) << "all four swimming frames in a second";
  EXPECT_NE(tank.fish()[0].p[1], y0) << "still swaying";

  Fish f;
  f.speed = 0.1f;
  f.phase = 0.3;
  EXPECT_EQ(Aquarium::animationFrame(f), 1) << "(10 × 0.1 + 3) × 0.3 = 1.2";
  // By the same formula, 4 × 1.1 = 4.4 wraps to frame 0, and 4 × 0.7 = 2.8 gives frame 2.
  f.phase = 1.1;
  EXPECT_EQ(Aquarium::animationFrame(f), 0);
  f.phase = 0.7;
  EXPECT_EQ(Aquarium::animationFrame(f), 2);
}

TEST(AquariumPictures, SandDunesBladeAndFish) {
  SceneRandom r(41120);
  // A 1600-wide picture splits into eight dunes, 200 wide each. Each control point is at the
  // centre of its dune, the last dune ends at the full width, and every end height falls between
  // 0.82 and 0.87 of the height.
  const auto dunes = AquariumScene::sandOutline(1600, 900, r);
  ASSERT_EQ(dunes.size(), 8u);
  EXPECT_EQ(dunes.back().endX, 1600);
  for (size_t i = 0; i < dunes.size(); ++i) {
    EXPECT_DOUBLE_EQ(dunes[i].controlX, 100 + 200.0 * double(i));
    EXPECT_GE(dunes[i].endY, 0.82 * 900);
    EXPECT_LT(dunes[i].endY, 0.87 * 900);
  }
  SceneRandom expected(41120);
  for (int i = 0; i < 16; ++i) expected.next();
  EXPECT_EQ(r, expected) << "two draws per dune";
  SceneRandom odd(1);
  // A width of 1000/3 does not divide evenly by 8, yet there are still eight dunes.
  EXPECT_EQ(AquariumScene::sandOutline(1000.0 / 3, 7, odd).size(), 8u) << "whatever the rounding of w / 8";

  auto blade = AquariumScene::bladeBitmap();
  int widest = 0;
  // Alpha is the top byte. Counting texels above 128 on row 128, the middle of 256 rows, measures
  // the widest part of the blade; row 2, near the tip, must have at most 2.
  for (int x = 0; x < 64; ++x) widest += (blade.pixel(x, 128) >> 24) > 128;
  EXPECT_NEAR(widest, 38, 2);
  int tip = 0;
  for (int x = 0; x < 64; ++x) tip += (blade.pixel(x, 2) >> 24) > 128;
  EXPECT_LE(tip, 2) << "pointed at the top";
  int outside = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 64; ++x) outside += (x < 12 || x >= 52) && (blade.pixel(x, y) >> 24) != 0;
  EXPECT_EQ(outside, 0) << "the quads leave out texels outside 12 to 52";

  // The atlas has four animation frames 256 wide and five species rows 160 tall.
  auto fish = AquariumScene::fishAtlasBitmap();
  ASSERT_EQ(fish.width(), 1024);
  ASSERT_EQ(fish.height(), 800);
  // The clownfish (row 0): orange body, a white band at 0.55 of the body, an eye near the head.
  const uint32_t body = fish.pixel(int(0.2 * 256 + 0.4 * 0.62 * 256), 80);
  EXPECT_GT(body >> 16 & 0xFF, 0xE0u);
  EXPECT_LT(body & 0xFF, 0x60u);
  // ORing in 0x0F0F0F ignores the low four bits of each colour channel. The test therefore passes
  // when alpha is 0xFF and every channel is at least 0xF0.
  EXPECT_EQ(fish.pixel(int(0.2 * 256 + 0.55 * 0.62 * 256), 80) | 0x0F0F0F, 0xFFFFFFFFu);
  for (int s = 0; s < 5; ++s)
    for (int f = 0; f < 4; ++f) {
      int ink = 0;
      for (int y = 0; y < 160; y += 4)
        for (int x = 0; x < 256; x += 4) ink += (fish.pixel(f * 256 + x, s * 160 + y) >> 24) > 0;
      EXPECT_GT(ink, 300) << "species " << s << " frame " << f;
    }

  // Painting twice with the same water and seed must give identical bytes.
  auto deep = AquariumScene::backgroundBitmap(Aquarium::Water::named("deep"), 9);
  auto again = AquariumScene::backgroundBitmap(Aquarium::Water::named("deep"), 9);
  ASSERT_EQ(deep.width(), 1600);
  EXPECT_EQ(0, memcmp(deep.data(), again.data(), deep.byteCount())) << "the same seed paints the same tank";
  const uint32_t top = deep.pixel(800, 2), sand = deep.pixel(800, 890);
  EXPECT_GT(top & 0xFF, top >> 16 & 0xFF) << "blue water at the top";
  EXPECT_GT(sand >> 16 & 0xFF, sand & 0xFF) << "sand at the bottom";
}
