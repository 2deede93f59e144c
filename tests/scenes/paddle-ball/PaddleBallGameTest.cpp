// The paddle-ball model: serves, walls, paddle bounces, points without the clock, replay by seed and
// the picture.
#include "scenes/paddle-ball/PaddleBallGame.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace noctivar::scenes;
using noctivar::engine::SceneRandom;
using noctivar::engine::SceneSettings;
using noctivar::engine::SettingValue;
using Vec = PaddleBallGame::Vec;
using Side = PaddleBallGame::Side;

namespace {

// Every test steps the game by this fixed 1/120 s.
constexpr float dt = 1.0f / 120;
// 10:00:00 as seconds since midnight (36000); with the clock shown, the scores start as 10 and 0.
constexpr double tenAM = 10 * 3600;

// A default Config with only the clock switch and the base speed set.
PaddleBallGame::Config config(bool clock = true, float speed = 1) {
  PaddleBallGame::Config c;
  c.showClock = clock;
  c.baseSpeed = speed;
  return c;
}

} // namespace

TEST(PaddleBallGame, SettingsPickSpeedClockPhosphorAndGlow) {
  SceneSettings s;
  s.values() = {{"ballSpeed", SettingValue::number(1.5)}, {"clock", SettingValue::boolean(false)},
                {"hour24", SettingValue::boolean(false)}, {"phosphor", SettingValue::choice("amber")},
                {"glow", SettingValue::number(0.2)}};
  // Config::from reads each value by its key; the phosphor choice selects the ink colour.
  auto c = PaddleBallGame::Config::from(s);
  EXPECT_FLOAT_EQ(c.baseSpeed, 1.5f);
  EXPECT_FALSE(c.showClock);
  EXPECT_FALSE(c.hour24);
  EXPECT_EQ(c.ink, 0xFFFFB547u);
  EXPECT_FLOAT_EQ(c.glow, 0.2f);
  s.values()["phosphor"] = SettingValue::choice("green");
  EXPECT_EQ(PaddleBallGame::Config::from(s).ink, 0xFF7CFF9Bu);
  s.values()["phosphor"] = SettingValue::choice("violet");
  // Any phosphor name other than amber or green falls back to the white ink the draw tests use.
  EXPECT_EQ(PaddleBallGame::Config::from(s).ink, 0xFFEDEFF2u) << "anything else is white";
}

// Replays the game's first two draws from a SceneRandom with the same seed: the first picks the
// serve direction (0.5 or more means rightward), the second the height 50 + 100·u1, so serves
// start at x 160 between y 50 and 150.
TEST(PaddleBallGame, ServesFromTheMiddleWithinHalfARadianOfHorizontal) {
  for (uint64_t seed = 0; seed < 200; ++seed) {
    SceneRandom r(seed);
    const bool right = r.unit() >= 0.5;
    const float u1 = float(r.unit());
    PaddleBallGame g(config(), seed, tenAM);
    EXPECT_FLOAT_EQ(g.ball().x, 160);
    EXPECT_FLOAT_EQ(g.ball().y, 50 + 100 * u1);
    EXPECT_EQ(g.velocity().x > 0, right) << seed;
    EXPECT_LE(std::abs(std::atan(g.velocity().y / g.velocity().x)), 0.5f) << seed;
    // The serve speed is 140 whatever the angle.
    EXPECT_NEAR(std::hypot(g.velocity().x, g.velocity().y), 140, 1e-3);
    EXPECT_DOUBLE_EQ(g.serveDelay(), 0.7);
    EXPECT_LE(std::abs(g.aimError()), 8);
  }
}

TEST(PaddleBallGame, TheWaitingBallBlinksThreeTimesASecond) {
  PaddleBallGame g(config(), 1, tenAM);
  const Vec start = g.ball();
  std::string pattern;
  for (int i = 0; i < 84; ++i) {
    pattern += g.ballVisible() ? '#' : '.';
    // 84 steps of 1/120 s are exactly the 0.7 s serve delay.
    g.simulate(dt);
    if (i % 10 == 9) {
      EXPECT_EQ(g.ball(), start) << "the ball waits";
    }
  }
  // 6 × delay, fraction dropped: 4 (shown) from 0.7 s, 3 (hidden) from 0.6667 s, ...
  EXPECT_EQ(pattern.substr(0, 4), "####");
  // After the first 4 steps, each blink phase lasts 1/6 s, or 20 steps: hidden 4–23, shown 24–43,
  // hidden 44–63. The checked ranges stay one step inside each phase, so rounding at a boundary
  // cannot flip them.
  EXPECT_EQ(pattern.substr(5, 15), "...............");
  EXPECT_EQ(pattern.substr(25, 15), "###############");
  EXPECT_EQ(pattern.substr(45, 15), "...............");
  // By this step the delay is used up, so the ball is shown steadily and moves on the next step.
  EXPECT_TRUE(g.ballVisible()) << "shown steadily in flight";
  g.simulate(dt);
  EXPECT_NE(g.ball(), start);
}

TEST(PaddleBallGame, WallsMirrorTheBall) {
  PaddleBallGame g(config(), 1, tenAM);
  g.setBall({160, 196.9f}, {0, 12}); // reaches 197
  g.simulate(dt);
  // The lower limit for y is 196: 196.9 + 12/120 = 197 overshoots by 1 and is mirrored to 195,
  // with the vertical speed reversed.
  EXPECT_NEAR(g.ball().y, 195, 1e-4);
  EXPECT_LT(g.velocity().y, 0);
  g.setBall({160, 0.05f}, {0, -12}); // reaches -0.05
  g.simulate(dt);
  // The upper limit is 0, so -0.05 is mirrored to 0.05.
  EXPECT_NEAR(g.ball().y, 0.05f, 1e-4);
  EXPECT_GT(g.velocity().y, 0);
}

TEST(PaddleBallGame, PaddlesReturnTheBallFasterAndAngledByTheHitPoint) {
  // The ball's centre below the paddle's centre -> the angle it leaves at.
  const std::pair<float, float> cases[] = {{0, 0}, {5.5f, 0.4f}, {-11, -0.8f}, {13, 0.9f}, {-13, -0.9f}};
  for (auto [offset, angle] : cases) {
    PaddleBallGame g(config(true, 0.001f), 3, tenAM); // paddles that barely move
    g.setPaddles(80, 80);
    // 80 + 11 is the middle row of the 22-row paddle whose top is at 80; the ball moves left into
    // the left paddle.
    g.setBall({18.5f, 80 + 11 - 2 + offset}, {-100, 0});
    g.simulate(dt);
    // The ball stops at x 18, the face of the left paddle, instead of passing it.
    EXPECT_FLOAT_EQ(g.ball().x, 18) << offset;
    EXPECT_NEAR(std::atan2(g.velocity().y, g.velocity().x), angle, 1e-3) << offset;
    // 100 × 1.03 = 103, but the cap is 260 × 0.001 = 0.26, so the speed comes out at 0.26.
    EXPECT_NEAR(std::hypot(g.velocity().x, g.velocity().y), std::min(103.0f, 0.26f), 1e-4)
        << offset << ": 3 % faster, at most 260 × the speed setting";
  }
  PaddleBallGame g(config(), 3, tenAM);
  g.setPaddles(80, 80);
  g.setBall({301, 85}, {200, 0});
  g.simulate(dt);
  // The ball is set back to x 298, in front of the right paddle.
  EXPECT_FLOAT_EQ(g.ball().x, 298);
  // 200 × 1.03 = 206.
  EXPECT_NEAR(std::hypot(g.velocity().x, g.velocity().y), 206, 1e-3);
  EXPECT_LT(g.velocity().x, 0);
  g.setBall({301, 85}, {255, 0});
  g.simulate(dt);
  // 255 × 1.03 = 262.65, cut to the cap of 260 × 1.
  EXPECT_NEAR(std::hypot(g.velocity().x, g.velocity().y), 260, 1e-3) << "capped";
}

TEST(PaddleBallGame, WithoutTheClockPointsCountAndWrapAt100) {
  PaddleBallGame g(config(false), 5, tenAM);
  EXPECT_EQ(g.leftScore(), 0);
  EXPECT_EQ(g.rightScore(), 0);
  g.setScores(99, 42);
  g.setPaddles(0, 0);
  g.setBall({327, 150}, {200, 0}); // past the right paddle
  g.simulate(dt);
  // At x 327 the ball is past the right paddle, so the left scores, and 99 + 1 wraps to 0.
  EXPECT_EQ(g.leftScore(), 0) << "99 + 1 wraps";
  EXPECT_EQ(g.rightScore(), 42);
  // The right lost the point, so the serve goes to the right.
  EXPECT_GT(g.velocity().x, 0) << "served toward the side that lost the point";
  g.setBall({-7, 150}, {-200, 0});
  g.simulate(dt);
  EXPECT_EQ(g.rightScore(), 43);
  EXPECT_LT(g.velocity().x, 0);
  // An hour of play past many minute changes never forces a miss.
  for (int i = 0; i < 120 * 3600; ++i) {
    g.simulate(dt);
    ASSERT_FALSE(g.mustMiss());
  }
}

TEST(PaddleBallGame, SameSeedPlaysTheSameRally) {
  PaddleBallGame a(config(), 77, tenAM), b(config(), 77, tenAM), c(config(), 78, tenAM);
  bool differs = false;
  // 120 × 130 steps make 130 s; a and b must agree on positions and random state at every step,
  // while c only has to differ somewhere.
  for (int i = 0; i < 120 * 130; ++i) {
    a.update(dt);
    b.update(dt);
    c.update(dt);
    ASSERT_EQ(a.ball(), b.ball());
    ASSERT_EQ(a.left(), b.left());
    ASSERT_EQ(a.right(), b.right());
    ASSERT_EQ(a.random(), b.random());
    differs = differs || a.ball() != c.ball();
  }
  EXPECT_TRUE(differs);
  // Starting from 10:00:00, the clock shows 10:02 after 130 s, so the scores read 10 and 2.
  EXPECT_EQ(a.leftScore(), 10);
  EXPECT_EQ(a.rightScore(), 2) << "two minutes later";
}

TEST(PaddleBallGame, DrawsNetScoresPaddlesAndBallOnlyWhenTheyChange) {
  // 07:05:00 makes the scores show "07" and "05".
  PaddleBallGame g(config(), 9, 7 * 3600 + 5 * 60);
  g.setBall({100.9f, 60}, {-50, 0});
  // The ball's y plus 2 plus the aim error, less half the 22-row paddle, is the left paddle's
  // target; placing the paddle there keeps it still while the scene is drawn.
  const float left = 60 + 2 + g.aimError() - 11; // where the left paddle wants to be: it stays
  g.setPaddles(left, 78);
  const int top = int(left);
  g.draw();
  const auto& c = g.canvas();
  // The net's dashes use the ink scaled by 0.55.
  const uint32_t ink = 0xFFEDEFF2, bg = 0xFF050607, dash = noctivar::engine::scaled(ink, 0.55f);
  // The net covers x 159–160: rows 2–6 are dash, row 7 is a gap, and the pattern still reaches row
  // 196.
  EXPECT_EQ(c.pixel(159, 2), dash);
  EXPECT_EQ(c.pixel(160, 6), dash);
  EXPECT_EQ(c.pixel(159, 7), bg);
  EXPECT_EQ(c.pixel(160, 196), dash);
  // "07": the 0's top-left cell is a 4 × 4 block at (98, 12); "05" from x = 194.
  EXPECT_EQ(c.pixel(98, 12), ink);
  EXPECT_EQ(c.pixel(101, 15), ink);
  EXPECT_EQ(c.pixel(97, 12), bg);
  EXPECT_EQ(c.pixel(194, 12), ink);
  // The left paddle fills x 14–17 from row top through row top + 21.
  EXPECT_EQ(c.pixel(14, top), ink);
  EXPECT_EQ(c.pixel(17, top + 21), ink);
  EXPECT_EQ(c.pixel(17, top + 22), bg);
  EXPECT_EQ(c.pixel(13, top), bg);
  // The right paddle fills x 302–305 from row 78 through row 99.
  EXPECT_EQ(c.pixel(305, 78), ink);
  EXPECT_EQ(c.pixel(302, 99), ink);
  EXPECT_EQ(c.pixel(302, 100), bg);
  EXPECT_EQ(c.pixel(103, 63), ink);
  EXPECT_EQ(c.pixel(104, 63), bg);
  EXPECT_EQ(g.redraws(), 1);
  g.draw();
  // Drawing again without any change does not redraw.
  EXPECT_EQ(g.redraws(), 1);
  g.simulate(dt);
  g.draw();
  // One step moves the ball 50/120 ≈ 0.42 px, from 100.9 to about 100.48, which is still pixel
  // column 100.
  EXPECT_EQ(g.redraws(), 1) << "moved less than a pixel";
  for (int i = 0; i < 4; ++i) g.simulate(dt);
  g.draw();
  // After five steps the ball is at about 98.82, a new column, so the canvas is redrawn.
  EXPECT_EQ(g.redraws(), 2);
}

// NaN and far-off positions must not draw outside the canvas.
TEST(PaddleBallGame, PositionsOutOfAnyRangeDrawNothingOffTheCanvas) {
  PaddleBallGame g(config(), 1, tenAM);
  g.setBall({std::nanf(""), -1e30f}, {0, 0});
  g.setPaddles(1e30f, std::nanf(""));
  g.draw();
  // The right paddle's NaN top counts as 0; the left paddle and the ball are off the canvas.
  EXPECT_EQ(g.canvas().pixel(302, 0), 0xFFEDEFF2u);
  // A left paddle top of 1e30 puts the paddle below the canvas, so its column stays background
  // even in the bottom row.
  EXPECT_EQ(g.canvas().pixel(14, 199), 0xFF050607u);
}
