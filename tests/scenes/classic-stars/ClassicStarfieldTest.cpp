// The classic starfield model: seeding, colours, flight time, roll, and where stars are drawn.
#include "scenes/classic-stars/ClassicStarfield.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace noctivar::scenes;
using noctivar::engine::SceneSettings;
using noctivar::engine::SettingValue;
using Star = ClassicStarfield::Star;

namespace {

// Builds a Config with only the star count, colour mode, roll and square flag set; every other
// field, warp among them, keeps whatever default Config gives it.
ClassicStarfield::Config config(int stars, std::string color = "white", float roll = 0, bool square = true) {
  ClassicStarfield::Config c;
  c.stars = stars;
  c.colorMode = std::move(color);
  c.roll = roll;
  c.square = square;
  return c;
}

} // namespace

TEST(ClassicStarfield, SettingsAreRead) {
  SceneSettings s;
  s.values() = {{"stars", SettingValue::number(1250)},
                {"warp", SettingValue::number(2.5)},
                {"roll", SettingValue::number(-0.5)},
                {"color", SettingValue::choice("amber")},
                {"square", SettingValue::boolean(false)}};
  auto c = ClassicStarfield::Config::from(s);
  EXPECT_EQ(c.stars, 1250);
  EXPECT_FLOAT_EQ(c.warp, 2.5f);
  EXPECT_FLOAT_EQ(c.roll, -0.5f);
  EXPECT_EQ(c.colorMode, "amber");
  EXPECT_FALSE(c.square);
  // With no values at all, Config::from yields an empty colour and square off. These are not the
  // helper's defaults ("white", square on), so tests that build Configs through config() do not
  // rely on them.
  auto empty = ClassicStarfield::Config::from(SceneSettings{});
  EXPECT_EQ(empty.colorMode, "");
  EXPECT_FALSE(empty.square);
}

// Four fields with 300 stars on seed 8 each run 600 steps of 1/60 s, ten seconds, before their
// states are compared.
TEST(ClassicStarfield, SameSeedSameFieldAndWhiteDrawsNoTint) {
  ClassicStarfield a(config(300), 8), b(config(300), 8), unknown(config(300, "sepia"), 8), blue(config(300, "blue"), 8);
  for (int i = 0; i < 600; ++i) {
    a.update(1.0 / 60);
    b.update(1.0 / 60);
    unknown.update(1.0 / 60);
    blue.update(1.0 / 60);
  }
  for (size_t i = 0; i < a.stars().size(); ++i) {
    EXPECT_EQ(a.stars()[i].p, b.stars()[i].p);
    // "sepia" lands on exactly the same positions as white, so an unknown colour consumes the same
    // random draws that white does.
    EXPECT_EQ(a.stars()[i].p, unknown.stars()[i].p) << "an unknown colour is white";
    EXPECT_EQ(a.stars()[i].tint, (std::array<float, 3>{1, 1, 1}));
  }
  // The generator state after the run shows how many values were drawn. White draws no tint, so a
  // and b match, while blue's extra draw per star leaves its state elsewhere.
  EXPECT_EQ(a.random(), b.random());
  EXPECT_NE(a.random(), blue.random()) << "blue draws one tint value per star";
  for (const Star& s : blue.stars()) {
    EXPECT_GE(s.tint[2], 0.8f);
    EXPECT_FLOAT_EQ(s.tint[0], 0.55f * s.tint[2]);
  }
  // Every seeded or respawned star keeps x in [-1, 1) and depth in (0.1, 10].
  for (const Star& s : a.stars()) {
    EXPECT_GE(s.p[0], -1);
    EXPECT_LT(s.p[0], 1);
    EXPECT_GT(s.p[2], 0.1f);
    EXPECT_LE(s.p[2], 10);
  }
}

TEST(ClassicStarfield, AStarFliesFromTheFarEndForAboutFourSeconds) {
  ClassicStarfield f(config(1), 3);
  f.setStars({{{0.5f, 0.5f, 10}, {1, 1, 1}}});
  int ticks = 0;
  // The star starts at depth exactly 10, so without the ticks == 0 test the loop would end before
  // the first step. It stops when the depth wraps back up to 10 after passing 0.1, and the
  // 1000-tick cap turns a stuck star into a failure rather than a hang.
  while (f.stars()[0].p[2] < 10 || ticks == 0) {
    f.update(1.0 / 120);
    ++ticks;
    ASSERT_LT(ticks, 1000);
  }
  // 9.9 / 2.5 = 3.96 s, which is 475.2 ticks at 120 Hz; the tolerance allows one tick either way.
  EXPECT_NEAR(ticks / 120.0, 3.96, 1.0 / 120 + 1e-9) << "(10 − 0.1) / 2.5 seconds at warp 1";
}

TEST(ClassicStarfield, RollTurnsAtPointSixRadiansASecondAndStaysWithinOneTurn) {
  // With zero stars only the roll is exercised. Four steps of 0.25 s make one second, so roll 1
  // reaches 0.6 rad and roll −1 wraps from −0.6 to 2π − 0.6.
  ClassicStarfield still(config(0, "white", 0), 1), right(config(0, "white", 1), 1), left(config(0, "white", -1), 1);
  for (int i = 0; i < 4; ++i) {
    still.update(0.25);
    right.update(0.25);
    left.update(0.25);
  }
  EXPECT_EQ(still.rollAngle(), 0);
  EXPECT_NEAR(right.rollAngle(), 0.6f, 1e-4);
  EXPECT_NEAR(left.rollAngle(), 2 * M_PI - 0.6, 1e-4);

  // Three simulated days later the camera still turns 0.6 radians a second.
  ClassicStarfield days(config(0, "white", 1), 1);
  // That is 1,036,800 steps. The angle has to stay reduced to [0, 2π) so that, at float precision,
  // one more second still adds 0.6 rad.
  for (int i = 0; i < 3 * 86400 * 4; ++i) days.update(0.25);
  float before = days.rollAngle();
  for (int i = 0; i < 4; ++i) days.update(0.25);
  // Adding 4π before the fmod undoes a wrap through zero. For example, before = 6.0 and after ≈
  // 0.317 gives 0.317 − 6.0 + 12.566 = 6.883, and fmod by 6.283 leaves 0.6.
  float turned = std::fmod(days.rollAngle() - before + 4 * float(M_PI), 2 * float(M_PI));
  EXPECT_NEAR(turned, 0.6f, 1e-3);
  EXPECT_GE(days.rollAngle(), 0);
  EXPECT_LT(days.rollAngle(), 2 * M_PI);
  // Angles set directly are reduced into one turn too, even one as large as 1e7.
  days.setRollAngle(1e7f);
  EXPECT_LT(days.rollAngle(), 2 * M_PI);
}

// The unit is not proportional to the height: doubling 1080 to 2160 takes it from 2 to 5.
TEST(ClassicStarfield, PixelUnitFollowsTheScreenHeight) {
  EXPECT_EQ(ClassicStarfield::pixelUnit(1080), 2);
  EXPECT_EQ(ClassicStarfield::pixelUnit(720), 2);
  EXPECT_EQ(ClassicStarfield::pixelUnit(600), 1);
  EXPECT_EQ(ClassicStarfield::pixelUnit(200), 1);
  EXPECT_EQ(ClassicStarfield::pixelUnit(2160), 5);
}

// The third star projects to 0.9 / 0.2 = 4.5 half-widths off centre, so it makes no sprite. The
// other three keep their input order.
TEST(ClassicStarfield, StarsGrowInWholePixelStepsAndOnlyVisibleOnesAreDrawn) {
  ClassicStarfield f(config(4), 1);
  f.setStars({{{0.1f, 0.0f, 10}, {1, 0.5f, 0.2f}},
              {{0.01f, 0.01f, 0.1001f}, {1, 1, 1}},
              {{0.9f, 0.9f, 0.2f}, {1, 1, 1}}, // far off screen
              {{0.0f, -0.2f, 5}, {1, 1, 1}}});
  std::vector<ClassicStarfield::Sprite> sprites;
  f.sprites(1920, 1080, sprites);
  ASSERT_EQ(sprites.size(), 3u);
  // Depth 10: n = u = 2, at (960 + 0.01 × 960, 540), brightness 0.25.
  EXPECT_FLOAT_EQ(sprites[0].x, std::round(960 + 0.1f / 10 * 960));
  EXPECT_FLOAT_EQ(sprites[0].y, 540);
  EXPECT_FLOAT_EQ(sprites[0].size, 2);
  EXPECT_FLOAT_EQ(sprites[0].color[0], 0.25f);
  EXPECT_FLOAT_EQ(sprites[0].color[1], 0.125f);
  EXPECT_FLOAT_EQ(sprites[1].size, 8) << "just above depth 0.1: u × 4";
  EXPECT_FLOAT_EQ(sprites[1].color[0], 1);
  // The last star, at depth 5, gives floor(0.875) + 1 = 1, times the unit 2, for a size of 2.
  EXPECT_FLOAT_EQ(sprites[2].size, 2 * (std::floor(3.5f * 0.25f) + 1));

  // With square off on a 720-high screen the unit is still 2. The round dot is drawn 4 wide and
  // shifted left by 2 so that it stays centred on 640.
  ClassicStarfield round(config(1, "white", 0, false), 1);
  round.setStars({{{0, 0, 10}, {1, 1, 1}}});
  round.sprites(1280, 720, sprites);
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_FLOAT_EQ(sprites[0].x, 640 - 2) << "round dots are centred, twice the size";
  EXPECT_FLOAT_EQ(sprites[0].size, 4);

  // A quarter turn of roll carries a star right of the centre to below it.
  ClassicStarfield rolled(config(1), 1);
  // The star sits 0.5 / 5 = 0.1 of the 500-pixel half-width right of centre, 50 pixels. A π/2 roll
  // carries it to 50 pixels below centre, (500, 550).
  rolled.setStars({{{0.5f, 0, 5}, {1, 1, 1}}});
  rolled.setRollAngle(float(M_PI / 2));
  rolled.sprites(1000, 1000, sprites);
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_NEAR(sprites[0].x, 500, 1);
  EXPECT_NEAR(sprites[0].y, 550, 1);
}
