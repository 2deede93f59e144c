// The brick-breaker model: layouts, serving, the paddle's prediction and angles, brick hits, debris,
// replay by seed, and the picture.
#include "scenes/brick-breaker/BrickBreakerGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace noctivar::scenes;
using noctivar::engine::SceneRandom;
using noctivar::engine::SceneSettings;
using noctivar::engine::SettingValue;
using Vec = BrickBreakerGame::Vec;

namespace {

constexpr float dt = 1.0f / 240;

BrickBreakerGame::Config config(float speed = 1, bool particles = true) {
  BrickBreakerGame::Config c;
  c.speed = speed;
  c.showParticles = particles;
  return c;
}

std::array<int, 112> wall(int layout) {
  std::array<int, 112> b{};
  for (int i = 0; i < 112; ++i) b[size_t(i)] = BrickBreakerGame::layoutHas(layout, i / 14, i % 14) ? i / 14 + 1 : 0;
  return b;
}

} // namespace

TEST(BrickBreakerGame, SettingsPickSpeedPaletteParticlesAndCrt) {
  SceneSettings s;
  s.values() = {{"ballSpeed", SettingValue::number(1.5)},
                {"palette", SettingValue::choice("classic")},
                {"particles", SettingValue::boolean(false)},
                {"crt", SettingValue::number(0.25)}};
  auto c = BrickBreakerGame::Config::from(s);
  EXPECT_FLOAT_EQ(c.speed, 1.5f);
  EXPECT_EQ(c.palette, BrickBreakerGame::classic());
  EXPECT_FALSE(c.showParticles);
  EXPECT_FLOAT_EQ(c.crt, 0.25f);
  s.values()["palette"] = SettingValue::choice("neon");
  EXPECT_EQ(BrickBreakerGame::Config::from(s).palette[3], 0xFF00FF85u);
  s.values()["palette"] = SettingValue::choice("sepia");
  EXPECT_EQ(BrickBreakerGame::Config::from(s).palette, BrickBreakerGame::rainbow()) << "unknown palettes are rainbow";
}

TEST(BrickBreakerGame, LayoutsHoldTheirBricksPerRow) {
  struct Case {
    int layout;
    std::array<int, 8> perRow;
  };
  const Case cases[] = {{0, {14, 14, 14, 14, 14, 14, 14, 14}},
                        {1, {2, 4, 6, 8, 10, 12, 14, 14}},
                        {2, {14, 14, 7, 7, 7, 7, 7, 7}},
                        {3, {8, 10, 12, 14, 14, 12, 10, 8}}};
  for (const Case& c : cases) {
    auto b = wall(c.layout);
    for (int r = 0; r < 8; ++r) {
      int n = 0;
      for (int col = 0; col < 14; ++col) n += b[size_t(r * 14 + col)] != 0;
      EXPECT_EQ(n, c.perRow[size_t(r)]) << "layout " << c.layout << " row " << r;
    }
  }
  // The pyramid and the diamond are centred; the checkerboard starts on an even square.
  EXPECT_TRUE(BrickBreakerGame::layoutHas(1, 0, 6) && BrickBreakerGame::layoutHas(1, 0, 7));
  EXPECT_FALSE(BrickBreakerGame::layoutHas(1, 0, 5));
  EXPECT_TRUE(BrickBreakerGame::layoutHas(2, 2, 0));
  EXPECT_FALSE(BrickBreakerGame::layoutHas(2, 2, 1));
  EXPECT_FALSE(BrickBreakerGame::layoutHas(3, 0, 2));
  EXPECT_TRUE(BrickBreakerGame::layoutHas(3, 0, 3));
}

TEST(BrickBreakerGame, StartsLevelOneWithTheBallOnThePaddle) {
  BrickBreakerGame g(config(), 96624215);
  EXPECT_EQ(g.level(), 1);
  EXPECT_EQ(g.score(), 0);
  EXPECT_EQ(g.bricks(), wall(g.layout()));
  EXPECT_FLOAT_EQ(g.pause(), 0.8f);
  EXPECT_EQ(g.ball(), (Vec{160, 180}));
  // The launch: upward within 0.6 rad of vertical at the level's speed.
  const Vec v = g.velocity();
  EXPECT_NEAR(std::hypot(v.x, v.y), 158, 1e-3);
  EXPECT_LT(v.y, 0);
  EXPECT_LE(std::abs(std::atan2(v.x, -v.y)), 0.6f + 1e-6f);
  // The ball rides on the paddle while the serve waits.
  for (int i = 0; i < 100; ++i) g.simulate(dt);
  EXPECT_FLOAT_EQ(g.ball().x, g.paddle());
  EXPECT_FLOAT_EQ(g.ball().y, 180);
}

TEST(BrickBreakerGame, ServeSpeedGrowsUntilLevelEight) {
  const std::pair<int, float> cases[] = {{0, 150}, {1, 158}, {7, 206}, {8, 214}, {9, 214}, {40, 214}};
  for (auto [level, speed] : cases) EXPECT_FLOAT_EQ(BrickBreakerGame::serveSpeed(level), speed) << level;
}

TEST(BrickBreakerGame, PredictionFoldsWallBounces) {
  // x' (the unfolded landing less 2) -> landing x of the ball's left edge.
  const std::pair<float, float> cases[] = {{0, 2},     {100, 102}, {313, 315}, {320, 308},
                                           {626, 2},   {700, 76},  {-10, 12},  {-630, 6}};
  for (auto [x, landing] : cases) EXPECT_FLOAT_EQ(BrickBreakerGame::foldLanding(x), landing) << x;

  // A falling ball heading for the right wall: x' = 250 + 86 / 86 * 86 - 2 = 334 folds to a landing
  // at 294, so the paddle waits at 295.5 (its centre under the ball's).
  BrickBreakerGame g(config(), 3);
  g.setBall({250, 100}, {86, 86});
  float before = 0;
  while (g.velocity().y > 0 && g.ball().y < 185) {
    before = g.paddle();
    g.simulate(dt);
  }
  // Within one step's travel (0.36 px): the side wall puts the ball back at 315 instead of mirroring it.
  EXPECT_NEAR(before, 295.5f, 0.36f);
  EXPECT_LT(g.velocity().y, 0) << "the paddle returned the ball";
}

TEST(BrickBreakerGame, PaddleAnglesFollowTheHitPoint) {
  // Offset of the ball's centre from the paddle's centre -> angle from vertical (positive: right).
  const std::pair<float, std::optional<float>> cases[] = {
      {0, 0.0f}, {7.5f, 0.5f}, {-7.5f, -0.5f}, {15, 1.0f}, {-16, -1.0f}, {17, 1.0f}, {-17, -1.0f}, {17.5f, {}}};
  for (auto [offset, angle] : cases) {
    BrickBreakerGame g(config(0.001f), 5); // a paddle that barely moves
    g.setLevel(8);
    g.setPaddle(160);
    g.setBall({160 - 1.5f + offset, 184}, {0, 10});
    g.simulate(dt);
    if (!angle) {
      EXPECT_GT(g.velocity().y, 0) << offset << ": beyond the paddle's reach";
      continue;
    }
    const Vec v = g.velocity();
    EXPECT_FLOAT_EQ(g.ball().y, 183) << offset;
    EXPECT_NEAR(std::atan2(v.x, -v.y), *angle, 1e-4) << offset;
    EXPECT_NEAR(std::hypot(v.x, v.y), 0.001f * 214, 1e-6) << offset;
  }
}

TEST(BrickBreakerGame, AimsAtTheFullestColumnWithJitter) {
  BrickBreakerGame g(config(), 11);
  g.setBricks(wall(0));
  g.setPaddle(160);
  SceneRandom next = g.random();
  const float u = float(next.unit());
  g.chooseAimNow();
  // All columns equal: column 0, centre 23.5; (160 - 23.5) * 0.08 = 10.92.
  EXPECT_FLOAT_EQ(g.aimOffset(), 10.92f + (u * 6 - 3));
  EXPECT_EQ(g.random(), next);

  std::array<int, 112> b{};
  b[3] = b[17] = 1;               // column 3: two bricks
  b[12] = b[26] = b[40] = 1;      // column 12: three bricks
  b[13] = b[27] = b[41] = 1;      // column 13: three, but a tie goes to the lower index
  g.setBricks(b);
  g.setPaddle(20);
  const float target = 12.5f * 21 + 13;
  next = g.random();
  const float u2 = float(next.unit());
  g.chooseAimNow();
  EXPECT_FLOAT_EQ(g.aimOffset(), -12 + (u2 * 6 - 3)) << "the lean is clamped (" << (20 - target) * 0.08f << ")";
}

TEST(BrickBreakerGame, BricksBounceTheBallOffTheSideItIsNearest) {
  // A brick at row 3, column 5: cell (118, 49), centre (128.5, 52.5). Ball centre offsets from
  // the brick's centre and the velocity before -> the velocity after.
  struct Case {
    float dx, dy;
    Vec before, after;
  };
  const Case cases[] = {
      {0, 3, {10, -10}, {10, 10}},       // from below: turned down
      {0, -3, {10, 10}, {10, -10}},      // from above: turned up
      {-9, 0, {10, 10}, {-10, 10}},      // from the left: turned left
      {9, 0, {-10, 10}, {10, 10}},       // from the right: turned right
      {2, 3, {10, 10}, {10, 10}},        // inside near the bottom, already going down: keeps going down
      {-10, 3, {-10, -10}, {-10, -10}},  // |dx| 10/21 > |dy| 3/7: a side hit on the left, keeps going left
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    BrickBreakerGame g(config(1, false), 9);
    std::array<int, 112> b{};
    b[3 * 14 + 5] = 4;
    b[0] = 1; // another brick, so the wall is not cleared
    g.setBricks(b);
    g.setBall({128.5f + c.dx - 1.5f, 52.5f + c.dy - 1.5f}, c.before);
    g.simulate(dt);
    EXPECT_EQ(g.bricks()[3 * 14 + 5], 0) << i;
    EXPECT_EQ(g.score(), 50) << i;
    EXPECT_EQ(g.velocity(), c.after) << i;
  }
}

TEST(BrickBreakerGame, OnlyTheCellUnderTheBallsCentreBreaks) {
  // Ball centres -> whether the full wall loses a brick (rows span y 28 to 84, columns x 13 to 307).
  const std::tuple<float, float, bool> cases[] = {
      {160, 27.9f, false}, {160, 28.1f, true}, {160, 83.9f, true}, {160, 84, false},
      {12.9f, 50, false},  {13.1f, 50, true},  {306.9f, 50, true}, {307.1f, 50, false}};
  for (auto [x, y, breaks] : cases) {
    BrickBreakerGame g(config(), 2);
    g.setBricks(wall(0));
    g.setBall({x - 1.5f, y - 1.5f}, {0, 0});
    g.simulate(dt);
    EXPECT_EQ(g.bricksLeft(), breaks ? 111 : 112) << x << ", " << y;
  }
  // One step breaks one brick even with the ball on a corner of four.
  BrickBreakerGame g(config(), 2);
  g.setBricks(wall(0));
  g.setBall({34 - 1.5f, 35 - 1.5f}, {0, 0});
  g.simulate(dt);
  EXPECT_EQ(g.bricksLeft(), 111);
  EXPECT_EQ(g.score(), 70);
}

TEST(BrickBreakerGame, DebrisSpendsThreeDrawsPerParticleOnlyWhenShown) {
  for (bool shown : {true, false}) {
    BrickBreakerGame g(config(1, shown), 21);
    std::array<int, 112> b = wall(0);
    g.setBricks(b);
    g.setBall({128.5f - 1.5f, 52.5f - 1.5f}, {0, -1});
    SceneRandom expected = g.random();
    std::vector<BrickBreakerGame::Particle> particles;
    if (shown)
      for (int i = 0; i < 8; ++i) {
        float u1 = float(expected.unit()), u2 = float(expected.unit()), u3 = float(expected.unit());
        particles.push_back({{128.5f, 52.5f}, {u1 * 120 - 60, u2 * 90 - 80}, u3 * 0.5f + 0.3f, 0xFF8FD16A});
      }
    g.simulate(dt);
    EXPECT_EQ(g.particles(), particles) << shown;
    EXPECT_EQ(g.random(), expected) << shown;
  }
  // Debris falls, fades and is gone within 0.8 s.
  BrickBreakerGame g(config(), 21);
  g.setBricks(wall(0));
  g.setBall({128.5f - 1.5f, 52.5f - 1.5f}, {0, -1});
  g.simulate(dt);
  const auto first = g.particles()[0];
  g.simulate(dt);
  EXPECT_FLOAT_EQ(g.particles()[0].v.y, first.v.y + 220 * dt);
  EXPECT_FLOAT_EQ(g.particles()[0].p.y, first.p.y + g.particles()[0].v.y * dt);
  for (int i = 0; i < 240; ++i) g.simulate(dt);
  EXPECT_TRUE(g.particles().empty());
}

TEST(BrickBreakerGame, AClearedWallBringsTheNextLevelAndAMissAServe) {
  BrickBreakerGame g(config(1, false), 4);
  std::array<int, 112> b{};
  b[0] = 1;
  g.setBricks(b);
  g.setBall({23.5f - 1.5f, 31.5f - 1.5f}, {0, -50});
  g.setPaddle(100);
  g.simulate(dt);
  EXPECT_EQ(g.level(), 2);
  EXPECT_EQ(g.score(), 80);
  EXPECT_EQ(g.bricks(), wall(g.layout()));
  EXPECT_FLOAT_EQ(g.pause(), 0.8f);
  EXPECT_NEAR(std::hypot(g.velocity().x, g.velocity().y), 166, 1e-3);

  g.setBall({50, 199.9f}, {0, 200}); // far from the paddle at 100
  g.simulate(dt);
  EXPECT_FLOAT_EQ(g.pause(), 0.6f);
  EXPECT_FLOAT_EQ(g.ball().y, 180);
  EXPECT_EQ(g.level(), 2);
  EXPECT_EQ(g.score(), 80);
}

TEST(BrickBreakerGame, SameSeedPlaysTheSameGame) {
  BrickBreakerGame a(config(), 77), b(config(), 77), c(config(), 78);
  bool differs = false;
  for (int i = 0; i < 240 * 60; ++i) {
    a.update(dt);
    b.update(dt);
    c.update(dt);
    ASSERT_EQ(a.ball(), b.ball());
    ASSERT_EQ(a.bricks(), b.bricks());
    ASSERT_EQ(a.particles(), b.particles());
    ASSERT_EQ(a.random(), b.random());
    differs = differs || a.ball() != c.ball();
  }
  EXPECT_GT(a.score(), 0);
  EXPECT_TRUE(differs);
}

TEST(BrickBreakerGame, LongPlayKeepsTheBallInsideAndClearsWalls) {
  BrickBreakerGame g(config(2.5f), 96624215);
  int lastScore = 0;
  for (int i = 0; i < 30 * 60 * 10; ++i) { // ten minutes at 30 updates a second
    g.update(1.0 / 30);
    ASSERT_GE(g.ball().x, 2);
    ASSERT_LE(g.ball().x, 315);
    ASSERT_GE(g.ball().y, 14);
    ASSERT_LE(g.paddle(), 305);
    ASSERT_GE(g.paddle(), 15);
    ASSERT_GE(g.score(), lastScore);
    lastScore = g.score();
  }
  EXPECT_GT(g.level(), 1);
}

TEST(BrickBreakerGame, DrawsTheWallPaddleBallAndScoresOnlyWhenTheyChange) {
  BrickBreakerGame g(config(), 96624215);
  g.setBricks(wall(0));
  g.draw();
  const auto& c = g.canvas();
  EXPECT_EQ(c.width(), 320);
  EXPECT_EQ(c.height(), 200);
  const uint32_t red = 0xFFE85D75;
  // Brick (row 0, column 0) at (13, 28): highlight row, body, shadow row, then a dark gap.
  EXPECT_EQ(c.pixel(13, 28), noctivar::engine::scaled(red, 1.25f));
  EXPECT_EQ(c.pixel(20, 30), red);
  EXPECT_EQ(c.pixel(32, 33), noctivar::engine::scaled(red, 0.7f));
  EXPECT_EQ(c.pixel(33, 30), 0xFF07070Cu);
  EXPECT_EQ(c.pixel(20, 34), 0xFF07070Cu);
  EXPECT_EQ(c.pixel(13, 35), noctivar::engine::scaled(0xFFF08A4B, 1.25f)) << "row 1 in the next colour";
  EXPECT_EQ(c.pixel(100, 12), 0xFF3A3A4Au);
  // "SCORE 0" from (6, 4) (the S's top row is ".##"); "LEVEL 1" ends at x = 313.
  EXPECT_EQ(c.pixel(6, 4), 0xFF07070Cu);
  EXPECT_EQ(c.pixel(7, 4), 0xFFF2F2F2u);
  EXPECT_EQ(c.pixel(313, 8), 0xFFF2F2F2u) << "the 1's foot";
  EXPECT_EQ(c.pixel(314, 8), 0xFF07070Cu);
  // The paddle at 160: x 145 to 174, rows 186 (bright) to 189; the ball at (160, 180).
  EXPECT_EQ(c.pixel(145, 186), 0xFFF2F2F2u);
  EXPECT_EQ(c.pixel(174, 189), 0xFFD8DCE6u);
  EXPECT_EQ(c.pixel(175, 187), 0xFF07070Cu);
  EXPECT_EQ(c.pixel(162, 182), 0xFFF2F2F2u);
  EXPECT_EQ(g.redraws(), 1);
  g.draw();
  EXPECT_EQ(g.redraws(), 1) << "nothing changed";
  g.update(0.25);
  g.draw();
  EXPECT_EQ(g.redraws(), 1) << "the ball waits on a paddle that stays put";
  for (int i = 0; i < 3; ++i) g.update(0.25);
  g.draw();
  EXPECT_EQ(g.redraws(), 2) << "the ball is in play";
}

TEST(BrickBreakerGame, PositionsOutOfAnyRangeDrawNothingOffTheCanvas) {
  BrickBreakerGame g(config(), 1);
  g.setBricks({});
  g.setBall({std::nanf(""), 1e30f}, {0, 0});
  g.setPaddle(-1e30f);
  g.draw();
  noctivar::engine::PixelCanvas expected(320, 200, 0xFF07070C);
  expected.text("SCORE 0", 6, 4, 1, 0xFFF2F2F2, 1);
  expected.text("LEVEL 1", 314 - 27, 4, 1, 0xFFF2F2F2, 1);
  expected.fillRect(0, 12, 320, 1, 0xFF3A3A4A);
  EXPECT_TRUE(std::ranges::equal(g.canvas().pixels(), expected.pixels())) << "the paddle and ball are off the canvas";
}
