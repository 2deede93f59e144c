// The pixel-invaders model: the march, bombs, the cannon, bunker erosion, the order of the hit tests,
// waves and games, replay by seed, and the picture.
#include "scenes/pixel-invaders/PixelInvadersGame.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace noctivar::scenes;
using noctivar::engine::PixelCanvas;
using noctivar::engine::SceneRandom;
using noctivar::engine::SceneSettings;
using noctivar::engine::SettingValue;
using Vec = PixelInvadersGame::Vec;
using Shot = PixelInvadersGame::Shot;

namespace {

constexpr float dt = 1.0f / 120;

PixelInvadersGame::Config config(float march = 1, bool bunkers = true, std::string colors = "overlay") {
  PixelInvadersGame::Config c;
  c.marchSpeed = march;
  c.showBunkers = bunkers;
  c.colorMode = std::move(colors);
  return c;
}

int solidCells(const PixelInvadersGame& g) {
  int n = 0;
  for (const auto& b : g.bunkers())
    for (bool cell : b) n += cell;
  return n;
}

void killAll(PixelInvadersGame& g) {
  for (int i = 0; i < 55; ++i) g.killAlien(i);
}

} // namespace

TEST(PixelInvadersGame, SettingsPickMarchColoursBunkersAndCrt) {
  SceneSettings s;
  s.values() = {{"march", SettingValue::number(2)}, {"colors", SettingValue::choice("rainbow")},
                {"bunkers", SettingValue::boolean(false)}, {"crt", SettingValue::number(0)}};
  auto c = PixelInvadersGame::Config::from(s);
  EXPECT_FLOAT_EQ(c.marchSpeed, 2);
  EXPECT_EQ(c.colorMode, "rainbow");
  EXPECT_FALSE(c.showBunkers);
  EXPECT_FLOAT_EQ(c.crt, 0);
  s.values()["colors"] = SettingValue::number(3);
  EXPECT_EQ(PixelInvadersGame::Config::from(s).colorMode, "") << "not a choice";
}

TEST(PixelInvadersGame, StartsAGameWithEverythingAtRest) {
  PixelInvadersGame g(config(), 96624215);
  EXPECT_EQ(g.score(), 0);
  EXPECT_EQ(g.hiScore(), 0);
  EXPECT_EQ(g.wave(), 1);
  EXPECT_EQ(g.marchTimer(), 0);
  EXPECT_EQ(g.frame(), 0);
  EXPECT_EQ(g.cannonDead(), 0);
  EXPECT_EQ(g.lives(), 3);
  EXPECT_EQ(g.cannonX(), 160);
  EXPECT_EQ(g.origin(), (Vec{72, 36}));
  EXPECT_EQ(g.marchDir(), 1);
  EXPECT_EQ(g.aimColumn(), 5);
  EXPECT_EQ(g.ufoX(), -40);
  EXPECT_EQ(g.ufoTimer(), 15);
  EXPECT_EQ(g.living(), 55);
  EXPECT_EQ(g.aliens()[10].type, 0);
  EXPECT_EQ(g.aliens()[11].type, 1);
  EXPECT_EQ(g.aliens()[32].type, 1);
  EXPECT_EQ(g.aliens()[33].type, 2);
  EXPECT_EQ(g.alienPosition(54), (Vec{72 + 160, 36 + 52}));
  EXPECT_EQ(solidCells(g), 4 * (12 + 14 + 16 + 18 + 5 * 20 + 12 + 10 + 8));
  EXPECT_EQ(g.random(), SceneRandom(96624215)) << "nothing drawn yet";
}

TEST(PixelInvadersGame, TheMarchSpeedsUpAsTheFormationThins) {
  // Living aliens and march speed -> seconds between steps.
  const std::tuple<int, float, float> intervals[] = {
      {55, 1, 0.55f}, {27, 1, 0.27f}, {3, 1, 0.03f}, {1, 1, 0.03f}, {0, 1, 0.03f}, {55, 2, 0.275f}, {1, 0.5f, 0.06f}};
  for (auto [n, speed, seconds] : intervals)
    EXPECT_FLOAT_EQ(PixelInvadersGame(config(speed), 1).marchInterval(n), seconds) << n << " at " << speed;

  // A full formation steps once 0.55 s have gathered: 3 pixels along, the other frame.
  PixelInvadersGame g(config(), 1);
  g.setMarchTimer(0.55f - dt - 1e-4f);
  g.marchNow(dt);
  EXPECT_EQ(g.origin(), (Vec{72, 36}));
  g.marchNow(dt);
  EXPECT_EQ(g.origin(), (Vec{75, 36}));
  EXPECT_EQ(g.frame(), 1);
  EXPECT_EQ(g.marchTimer(), 0);
}

TEST(PixelInvadersGame, TheFormationStepsDownAtTheEdgesOfItsLivingColumns) {
  struct Case {
    float x, dir;
    int deadColumns; // columns emptied from the side the formation heads to
    Vec origin;
    float dirAfter;
  };
  const Case cases[] = {
      {139, 1, 0, {142, 36}, 1},  // rightmost left x 299: 299 + 15 = 314 is not past 314
      {140, 1, 0, {140, 42}, -1}, // 300 + 15 > 314: down and back
      {155, 1, 1, {158, 36}, 1},  // column 10 gone: the rightmost is column 9 at 299
      {9, -1, 0, {6, 36}, -1},    // 9 - 3 = 6 is not below 6
      {8, -1, 0, {8, 42}, 1},
      {-7, -1, 1, {-10, 36}, -1}, // column 0 gone: the leftmost is column 1 at 9
  };
  for (const Case& c : cases) {
    PixelInvadersGame g(config(), 1);
    g.setOrigin({c.x, 36}, c.dir);
    for (int k = 0; k < c.deadColumns; ++k)
      for (int r = 0; r < 5; ++r) g.killAlien(r * 11 + (c.dir > 0 ? 10 - k : k));
    g.setMarchTimer(1);
    g.marchNow(dt);
    EXPECT_EQ(g.origin(), c.origin) << c.x << " " << c.dir;
    EXPECT_EQ(g.marchDir(), c.dirAfter) << c.x << " " << c.dir;
  }
  // No living alien: either way the formation counts as at the edge (no undefined extremes).
  for (float dir : {1.0f, -1.0f}) {
    PixelInvadersGame g(config(), 1);
    killAll(g);
    g.setOrigin({72, 36}, dir);
    g.setMarchTimer(1);
    g.marchNow(dt);
    EXPECT_EQ(g.origin(), (Vec{72, 42}));
    EXPECT_EQ(g.marchDir(), -dir);
  }
}

TEST(PixelInvadersGame, ShotsErodeBunkersAroundTheirPixel) {
  struct Case {
    Vec p;
    bool bunkers, hit;
    int draws;
  };
  const Case cases[] = {
      {{50, 156}, true, true, 21},       // inside bunker 0: the 5 × 5 square without corners
      {{50.9f, 156.9f}, true, true, 21}, // fractions dropped
      {{44, 150}, true, true, 13},       // the top row: only the cells inside the grid draw
      {{262, 161}, true, true, 8},       // the bottom-left corner of bunker 3
      {{40, 150}, true, false, 0},       // an empty cell of the art
      {{45, 160}, true, false, 0},       // the arch
      {{100, 156}, true, false, 0},      // between bunkers
      {{50, 156}, false, false, 0},      // bunkers off
  };
  for (const Case& c : cases) {
    PixelInvadersGame g(config(1, c.bunkers), 31);
    const auto before = g.bunkers();
    SceneRandom r = g.random();
    EXPECT_EQ(g.bunkerHit(c.p, 2), c.hit) << c.p.x << ", " << c.p.y;
    std::vector<double> draws;
    for (int i = 0; i < c.draws; ++i) draws.push_back(r.unit());
    EXPECT_EQ(g.random(), r) << c.p.x << ", " << c.p.y << ": " << c.draws << " draws";
    if (!c.hit) {
      EXPECT_EQ(g.bunkers(), before);
      continue;
    }
    // The cells around the hit, in row order, each emptied when its draw was below 0.8.
    const size_t b = size_t(c.p.x) < 114 ? 0 : 3;
    const int col = int(c.p.x) - PixelInvadersGame::bunkerLeft[b], row = int(c.p.y) - 150;
    auto expected = before[b];
    size_t k = 0;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int x = col + dx, y = row + dy;
        if (dx * dx + dy * dy > 5 || x < 0 || x >= 20 || y < 0 || y >= 12) continue;
        if (draws[k++] < 0.8) expected[size_t(y * 20 + x)] = false;
      }
    EXPECT_EQ(g.bunkers()[b], expected);
  }
}

TEST(PixelInvadersGame, HitTestsRunInTheirOrder) {
  // A bomb about to hit the cannon, and a bullet that hits something first.
  const Shot deadly{{160, 180}, 70};
  auto game = [&](Shot bullet) {
    auto g = std::make_unique<PixelInvadersGame>(config(), 8);
    g->setCannon(160, 0, 3);
    g->setBullet(bullet);
    g->setBombs({deadly});
    return g;
  };

  // A bullet stopped by a bunker ends the pass: the bomb is tested in the next step.
  auto g = game({{50, 156}, -220});
  g->collideNow();
  EXPECT_FALSE(g->bullet());
  EXPECT_EQ(g->bombs().size(), 1u);
  EXPECT_EQ(g->lives(), 3);
  g->collideNow();
  EXPECT_EQ(g->lives(), 2);
  EXPECT_FLOAT_EQ(g->cannonDead(), 1.4f);
  EXPECT_EQ(g->booms().back(), (PixelInvadersGame::Boom{154, 178, 1, true}));

  // So does a bullet that kills an alien (alien 50 at (168, 88): row 4, 10 points).
  g = game({{170, 90}, -220});
  g->collideNow();
  EXPECT_FALSE(g->aliens()[50].alive);
  EXPECT_EQ(g->living(), 54);
  EXPECT_EQ(g->score(), 10);
  EXPECT_EQ(g->booms().back(), (PixelInvadersGame::Boom{168, 88, 0.25f, false}));
  EXPECT_EQ(g->lives(), 3);
  EXPECT_EQ(g->bombs().size(), 1u);

  // A saucer hit does not: the bomb is tested in the same pass.
  g = game({{100, 25}, -220});
  g->setUfo(95, 10);
  SceneRandom r = g->random();
  const int points[] = {50, 100, 150, 300};
  const int expected = points[r.next() & 3];
  g->collideNow();
  EXPECT_EQ(g->score(), expected);
  EXPECT_EQ(g->ufoX(), 360);
  EXPECT_EQ(g->booms().front(), (PixelInvadersGame::Boom{95, 24, 0.5f, false}));
  EXPECT_EQ(g->lives(), 2);

  // Bombs: off the bottom before the bunkers; bunkers before the cannon; the cannon before the bullet.
  g = game({{160, 178}, -220});
  g->setBombs({{{50, 201}, 70}, {{50, 156}, 70}, {{160, 180}, 70}, {{200, 100}, 70}});
  g->setBullet(Shot{{161, 181}, -220});
  g->collideNow();
  EXPECT_EQ(g->lives(), 2) << "the cannon took the bomb the bullet would have met";
  EXPECT_TRUE(g->bullet());
  EXPECT_EQ(g->bombs(), (std::vector<Shot>{{{200, 100}, 70}}));
  g->setBombs({{{200, 100}, 70}});
  g->setBullet(Shot{{202, 104}, -220});
  g->collideNow();
  EXPECT_FALSE(g->bullet()) << "a bomb and the bullet cancel out";
  EXPECT_TRUE(g->bombs().empty());
  // A dead cannon lets bombs through.
  g = game({{0, 0}, 0});
  g->setBullet(std::nullopt);
  g->setCannon(160, 0.5f, 2);
  g->collideNow();
  EXPECT_EQ(g->lives(), 2);
  EXPECT_EQ(g->bombs().size(), 1u);
}

TEST(PixelInvadersGame, BombsFallThroughTheGroundAndAreDroppedBelowTheCanvas) {
  PixelInvadersGame g(config(), 4);
  g.setCannon(40, 0, 3);
  g.setBombs({{{200, 188}, 120}});
  int steps = 0;
  while (!g.bombs().empty() && steps < 120) {
    EXPECT_LE(g.bombs()[0].p.y, 200 + 1);
    g.collideNow();
    if (!g.bombs().empty()) {
      auto b = g.bombs();
      b[0].p.y += 1;
      g.setBombs(b);
    }
    ++steps;
  }
  EXPECT_EQ(steps, 14) << "dropped once past y = 200, not at the ground line";
}

TEST(PixelInvadersGame, TheCannonDodgesAimsAheadAndFires) {
  // Dodging: a low bomb within 10 pixels pushes the target 20 pixels away; no aiming, no firing.
  PixelInvadersGame g(config(), 12);
  g.setCannon(160, 0, 3);
  g.setBombs({{{165, 140}, 70}});
  SceneRandom r = g.random();
  g.updateCannonNow(dt);
  EXPECT_FLOAT_EQ(g.cannonX(), 160 - 70 * dt);
  EXPECT_EQ(g.random(), r);
  g.setBombs({{{150, 140}, 70}, {{160, 130}, 70}});
  g.updateCannonNow(dt);
  EXPECT_GT(g.cannonX(), 160 - 70 * dt) << "the first low bomb (at the left) sends it right";

  // Aiming: column 5 of the formation at 72, one 6-pixel step ahead: 72 + 80 + 6 + 6 = 164.
  g = PixelInvadersGame(config(), 12);
  g.setCannon(163, 0, 3);
  g.setBombs({});
  r = g.random();
  const double u = r.unit();
  g.updateCannonNow(dt);
  EXPECT_FLOAT_EQ(g.cannonX(), 163 + 70 * dt);
  EXPECT_EQ(g.bullet().has_value(), u < 6 * double(dt));
  // A column that emptied is replaced by a living one, drawn by index among the living columns.
  for (int row = 0; row < 5; ++row) g.killAlien(row * 11 + 5);
  r = g.random();
  const std::vector<int> live{0, 1, 2, 3, 4, 6, 7, 8, 9, 10};
  const int column = live[size_t(r.integer(10))];
  g.updateCannonNow(dt);
  EXPECT_EQ(g.aimColumn(), column);
  // Firing: within 2 pixels of the target it tries about six times a second.
  PixelInvadersGame f(config(), 99);
  int shots = 0;
  const int tries = 100000;
  for (int i = 0; i < tries; ++i) {
    f.setBullet(std::nullopt);
    f.setCannon(164, 0, 3);
    f.setAimColumn(5);
    f.updateCannonNow(dt);
    shots += f.bullet().has_value();
    if (f.bullet()) { ASSERT_EQ(f.bullet()->p, (Vec{164, 176})); }
  }
  EXPECT_NEAR(double(shots) / tries, 0.05, 0.005);
}

TEST(PixelInvadersGame, WavesStartLowerDownToTheFifth) {
  PixelInvadersGame g(config(), 3);
  const float tops[] = {42, 48, 54, 60, 60, 60};
  for (float top : tops) {
    killAll(g);
    g.simulate(dt);
    EXPECT_EQ(g.origin().y, top) << "wave " << g.wave();
    EXPECT_EQ(g.living(), 55);
  }
  EXPECT_EQ(g.wave(), 7);
  EXPECT_EQ(g.games(), 1);
}

TEST(PixelInvadersGame, AGameEndsAfterTheLastDeathOrAnInvasionAndKeepsTheHighScore) {
  PixelInvadersGame g(config(), 3);
  g.setScore(1230);
  g.setCannon(100, dt * 1.5f, 0); // the last life's death is about to end
  g.updateCannonNow(dt);
  EXPECT_EQ(g.games(), 1) << "still dying";
  g.updateCannonNow(dt);
  EXPECT_EQ(g.games(), 2);
  EXPECT_EQ(g.hiScore(), 1230);
  EXPECT_EQ(g.score(), 0);
  EXPECT_EQ(g.lives(), 3);
  EXPECT_EQ(g.wave(), 1);

  g.setScore(700);
  g.setOrigin({72, 113}, 1); // the bottom row at 113 + 52 = 165
  g.simulate(dt);
  EXPECT_EQ(g.games(), 3);
  EXPECT_EQ(g.hiScore(), 1230) << "a lower score keeps the record";
  EXPECT_EQ(g.booms().back().big, true);
  EXPECT_EQ(g.booms().back().y, 182);
}

TEST(PixelInvadersGame, LongPlayCyclesThroughGamesKeepingTheBestScore) {
  PixelInvadersGame g(config(2.5f), 96624215);
  int best = 0, lastGames = 1, lastScore = 0;
  for (int i = 0; i < 120 * 60 * 30 && g.games() < 4; ++i) {
    g.simulate(dt);
    if (g.games() != lastGames) {
      // The record is the best final score (a last kill may land in the step that ends the game).
      const int floor = std::max(best, lastScore);
      ASSERT_GE(g.hiScore(), floor);
      ASSERT_LE(g.hiScore(), floor + 300);
      best = g.hiScore();
      lastGames = g.games();
      ASSERT_EQ(g.lives(), 3);
      ASSERT_EQ(g.wave(), 1);
    }
    lastScore = g.score();
    ASSERT_LE(g.bombs().size(), 3u);
    ASSERT_GE(g.cannonX(), 12);
    ASSERT_LE(g.cannonX(), 308);
  }
  EXPECT_GE(g.games(), 3);
  EXPECT_GT(best, 0);
}

TEST(PixelInvadersGame, SameSeedPlaysTheSameGame) {
  PixelInvadersGame a(config(), 77), b(config(), 77), c(config(), 78);
  bool differs = false;
  for (int i = 0; i < 120 * 90; ++i) {
    a.update(dt);
    b.update(dt);
    c.update(dt);
    ASSERT_EQ(a.bombs(), b.bombs());
    ASSERT_EQ(a.bullet(), b.bullet());
    ASSERT_EQ(a.cannonX(), b.cannonX());
    ASSERT_EQ(a.bunkers(), b.bunkers());
    ASSERT_EQ(a.random(), b.random());
    differs = differs || a.cannonX() != c.cannonX();
  }
  EXPECT_GT(a.score(), 0);
  EXPECT_TRUE(differs);
}

TEST(PixelInvadersGame, TintsFollowTheColourMode) {
  struct Case {
    std::string mode;
    float y;
    int row;
    uint32_t color;
  };
  const Case cases[] = {{"overlay", 33, 3, 0xFFFF4F6A}, {"overlay", 34, 0, 0xFFF2F2F2}, {"overlay", 140, 0, 0xFFF2F2F2},
                        {"overlay", 141, 0, 0xFF5CFF7A}, {"", 190, 0, 0xFF5CFF7A},       {"white", 10, 2, 0xFFF2F2F2},
                        {"rainbow", 10, 0, 0xFFFF5A6E},  {"rainbow", 100, 4, 0xFF5AC8FF}, {"rainbow", 100, 7, 0xFFFFE45C}};
  for (const Case& c : cases) EXPECT_EQ(PixelInvadersGame(config(1, true, c.mode), 1).tint(c.y, c.row), c.color);
  EXPECT_EQ(PixelInvadersGame(config(1, true, "rainbow"), 1).bunkerColor(), 0xFFFF5A6Eu);
  EXPECT_EQ(PixelInvadersGame(config(1, true, "white"), 1).bunkerColor(), 0xFFF2F2F2u);
}

TEST(PixelInvadersGame, DrawsScoresLivesAndThePlayfieldOnlyWhenTheyChange) {
  PixelInvadersGame g(config(), 5);
  g.setScore(120);
  g.draw();
  const PixelCanvas& c = g.canvas();
  auto region = [](const PixelCanvas& canvas, int x0, int y0, int w, int h) {
    std::vector<uint32_t> out;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) out.push_back(canvas.pixel(x, y));
    return out;
  };
  PixelCanvas expected(320, 200, 0xFF040406);
  expected.text("SCORE 00120", 8, 6, 1, 0xFFF2F2F2, 1);
  expected.text("HI 00120", 160 - 31 / 2, 6, 1, 0xFFF2F2F2, 1); // the running score beats the record
  expected.text("3", 8, 193, 1, 0xFFF2F2F2, 1);
  EXPECT_EQ(region(c, 0, 0, 320, 12), region(expected, 0, 0, 320, 12));
  EXPECT_EQ(region(c, 0, 193, 12, 5), region(expected, 0, 193, 12, 5));
  // Two life icons for three lives, the ground, the cannon and the top-left alien in its frame.
  EXPECT_EQ(c.pixel(25, 192), 0xFF5CFF7Au);
  EXPECT_EQ(c.pixel(41, 192), 0xFF5CFF7Au);
  EXPECT_EQ(c.pixel(57, 192), 0xFF040406u);
  EXPECT_EQ(c.pixel(0, 190), 0xFF5CFF7Au);
  EXPECT_EQ(c.pixel(319, 190), 0xFF5CFF7Au);
  EXPECT_EQ(c.pixel(159, 178), 0xFF5CFF7Au) << "the cannon's tip at 160 - 6 + 5";
  EXPECT_EQ(c.pixel(76, 36), 0xFFF2F2F2u) << "type 0 at (72, 36): '....##....'";
  EXPECT_EQ(c.pixel(40, 150), 0xFF040406u);
  EXPECT_EQ(c.pixel(44, 150), 0xFF5CFF7Au) << "bunker 0";
  EXPECT_EQ(g.redraws(), 1);
  g.draw();
  EXPECT_EQ(g.redraws(), 1);

  // The last life shows no icon; a count that went below zero shows 0.
  for (int lives : {1, 0, -1}) {
    g.setCannon(160, 0, lives);
    g.draw();
    EXPECT_EQ(c.pixel(25, 192), 0xFF040406u) << lives;
    PixelCanvas digit(320, 200, 0xFF040406);
    digit.text(std::to_string(std::max(lives, 0)), 8, 193, 1, 0xFFF2F2F2, 1);
    EXPECT_EQ(region(c, 0, 193, 12, 5), region(digit, 0, 193, 12, 5)) << lives;
  }
}

TEST(PixelInvadersGame, PositionsOutOfAnyRangeDrawNothingOffTheCanvas) {
  PixelInvadersGame g(config(), 1);
  g.setBombs({{{std::nanf(""), 1e30f}, 70}, {{-1e30f, 50}, 70}});
  g.setBullet(Shot{{1e30f, -1e30f}, -220});
  g.setCannon(std::nanf(""), 0, 3);
  g.draw();
  EXPECT_EQ(g.canvas().pixel(4, 182), 0xFF5CFF7Au) << "a NaN cannon is drawn at 0 - 6";
  EXPECT_EQ(g.canvas().pixel(5, 182), 0xFF040406u);
  EXPECT_FALSE(g.bunkerHit({std::nanf(""), 1e30f}, 2));
}
