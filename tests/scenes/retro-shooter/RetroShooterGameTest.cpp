// The shooter model: settings, replay, level generation, the firing table, demon life cycles, the
// events' bounds, long runs, textures and the canvas.
#include "scenes/retro-shooter/RetroShooterGame.h"

#include "scenes/shared/GridMaze.h"
#include "scenes/shared/TexGen.h"

#include "../support/CountingNew.h"
#include "../support/RayMapText.h"
#include "../support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

using namespace noctivar::scenes;
using scenetest::parseRayMap;
using noctivar::engine::SettingValue;
using Demon = RetroShooterGame::Demon;
using State = Demon::State;

namespace {

// Builds a default Config and changes only the demon count, so every other field keeps its Config
// default.
RetroShooterGame::Config config(int demons = 10) {
  RetroShooterGame::Config c;
  c.demonCount = demons;
  return c;
}

// Compares widths and then a's pixels in order against b's; heights are not compared, and the
// canvases here are always 200 high.
bool samePixels(const noctivar::engine::PixelCanvas& a, const noctivar::engine::PixelCanvas& b) {
  return a.width() == b.width() && std::equal(a.pixels().begin(), a.pixels().end(), b.pixels().begin());
}

} // namespace

TEST(RetroShooterGame, SettingsAreReadAsTheyStand) {
  auto c = RetroShooterGame::Config::from(scenetest::rawSettings({{"walk", SettingValue::number(2)},
                                                                 {"demons", SettingValue::number(3.5)},
                                                                 {"statusBar", SettingValue::boolean(false)},
                                                                 {"crt", SettingValue::number(0.5)}}));
  EXPECT_FLOAT_EQ(c.walk, 2);
  // 3.5 becomes 4, so the count is rounded rather than truncated.
  EXPECT_EQ(c.demonCount, 4) << "rounded";
  // A false that is read overrides the default, which is on.
  EXPECT_FALSE(c.showStatus) << "the default is on: only the read turns it off";
  // The raw settings have no "weapon" entry, so showWeapon ends up false.
  EXPECT_FALSE(c.showWeapon) << "missing reads as false";
  EXPECT_FLOAT_EQ(c.crt, 0.5f);
  // A negative count comes out as 0 demons.
  EXPECT_EQ(RetroShooterGame::Config::from(scenetest::rawSettings({{"demons", SettingValue::number(-3)}})).demonCount,
            0);
}

TEST(RetroShooterGame, SameSeedAndStepsReplayExactlyAndAnotherSeedDiffers) {
  RetroShooterGame a(config(), 21), b(config(), 21), c(config(), 22);
  // The steps include a zero and a negative step, so replay has to hold for those too; 600 updates
  // cycle through the eight values 75 times.
  const double steps[] = {0.016, 0.033, 0.25, 0.0, 0.1, 0.4, -1, 0.017};
  for (int i = 0; i < 600; ++i)
    for (RetroShooterGame* g : {&a, &b, &c}) g->update(steps[i % 8]);
  EXPECT_EQ(a.position(), b.position());
  EXPECT_EQ(a.angle(), b.angle());
  EXPECT_EQ(a.demons(), b.demons());
  EXPECT_EQ(a.ammo(), b.ammo());
  EXPECT_EQ(a.health(), b.health());
  EXPECT_EQ(a.random(), b.random());
  a.draw();
  b.draw();
  EXPECT_TRUE(samePixels(a.canvas(), b.canvas()));
  // For the game with the other seed, only the generated map is compared.
  EXPECT_NE(a.map(), c.map());
}

TEST(RetroShooterGame, BuildsABraidedLevelWithRoomsPoolsDemonsAndProps) {
  // The seeds include a 48-bit value, so the level builder is run with large seeds as well.
  for (uint64_t seed : {1ull, 2ull, 96624215ull, 0xFFFFFFFFFFFFull}) {
    SCOPED_TRACE(seed);
    RetroShooterGame g(config(10), seed);
    const RayMap& m = g.map();
    // 19 is 2 × 9 + 1, the width GridMaze gives a maze 9 cells wide.
    ASSERT_EQ(m.width, 19);
    ASSERT_EQ(m.height, 19);
    EXPECT_EQ(g.position(), (Float2{1.5f, 1.5f}));
    EXPECT_EQ(g.angle(), 0);
    std::set<int> kinds;
    int open = 0;
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 19; ++x) {
        const int c = m.cell(x, y);
        if (x == 0 || y == 0 || x == 18 || y == 18) {
          // The outer ring of squares is never open.
          ASSERT_GT(c, 0) << "closed border";
        }
        if (c > 0) kinds.insert(c);
        // Wall kinds run from 1 to 3, and 0 means open.
        ASSERT_TRUE(c >= 0 && c <= 3);
        // A floor value of 1 (slime) may sit only on an open square; every other square has floor
        // 0.
        ASSERT_TRUE(m.floor[size_t(y * 19 + x)] == 0 || (m.floor[size_t(y * 19 + x)] == 1 && c == 0)) << "slime on open floor";
        if (c == 0) {
          ++open;
          // Each open square, including those in rooms and braids, must be reachable by a route
          // from the start square (1, 1).
          ASSERT_TRUE(GridMaze::path(m, {1, 1}, {x, y})) << "every open square is reachable";
        }
      }
    EXPECT_EQ(kinds, (std::set<int>{1, 2, 3}));
    // A 9 × 9 maze has 2 × 81 − 1 = 161 open squares, so any extra open square comes from braids
    // or rooms.
    EXPECT_GT(open, 161) << "more open than the bare maze: braids and rooms";
    ASSERT_EQ(g.demons().size(), 10u);
    for (const Demon& d : g.demons()) {
      EXPECT_EQ(d.state, State::idle);
      // This is the Manhattan distance from the start at (1.5, 1.5), which must exceed 4.
      EXPECT_GT(std::fabs(d.position.x - 1.5f) + std::fabs(d.position.y - 1.5f), 4) << "away from the start";
      EXPECT_EQ(m.cell(int(d.position.x), int(d.position.y)), 0);
      // Demons sit at the centre of a square, so their x has a fractional part of exactly 0.5.
      EXPECT_EQ(d.position.x - std::floor(d.position.x), 0.5f);
      EXPECT_TRUE(d.phase >= 0 && d.phase < 6);
    }
    ASSERT_EQ(g.props().size(), 10u);
    int lamps = 0;
    for (size_t i = 0; i < 10; ++i) {
      const RaySprite& p = g.props()[i];
      EXPECT_EQ(m.cell(int(p.position.x), int(p.position.y)), 0);
      // Props 0, 3, 6 and 9 have scale 0.9 and the rest 0.45, which gives the 4 lamps counted
      // below.
      EXPECT_EQ(p.scale, i % 3 == 0 ? 0.9f : 0.45f);
      lamps += p.scale == 0.9f;
    }
    EXPECT_EQ(lamps, 4);
    // Demons are drawn after the level and its pools: their number leaves the map alone.
    RetroShooterGame none(config(0), seed);
    // A level built with zero demons is identical to the one built with ten.
    EXPECT_EQ(none.map(), m);
    EXPECT_TRUE(none.demons().empty());
  }
}

namespace {

// A straight corridor along y = 1.5 with the marine at its west end, facing east, about to fire.
struct Range {
  // The game starts with zero demons, so the only demons are those each test puts in through
  // fire().
  RetroShooterGame game{config(0), 3};
  explicit Range(std::vector<std::string> rows = {"##############", "#............#", "##############"}) {
    game.setMap(parseRayMap(rows));
    // The route holds only the start point, so the update inside fire() neither turns nor moves
    // the marine.
    game.setPose({1.5f, 1.5f}, 0, {{1.5f, 1.5f}}); // a route that ends where it starts: no turn, no step
    // The cooldown is almost spent, so the single 1/120 s tick in fire() is enough to make the
    // game shoot.
    game.setFireCooldown(0.001f);
  }
  // Replaces the demon list, then runs one tick, in which the shot is decided.
  void fire(std::vector<Demon> demons) {
    game.demonsForTest() = std::move(demons);
    game.update(1.0 / 120);
  }
};

// Creates an idle demon whose two numeric fields are both 0.
Demon idleAt(float x, float y = 1.5f) { return {{x, y}, State::idle, 0, 0}; }

} // namespace

TEST(RetroShooterGame, FiringTable) {
  struct Case {
    const char* what;
    std::vector<Demon> demons;
    // The map defaults to the straight corridor that Range uses.
    int shot; // index of the demon shot, or -1
    std::vector<std::string> map = {"##############", "#............#", "##############"};
  };
  // Distances are measured from the marine at x = 1.5: 4.5 is 3 away, 1.9 is 0.4, 8.5 is exactly 7
  // and 8.4 is 6.9, so a hit needs at least 0.5 and less than 7. Demons in pain or dead are passed
  // over.
  const Case cases[] = {
      {"straight ahead", {idleAt(4.5f)}, 0},
      {"closer than 0.5", {idleAt(1.9f)}, -1},
      {"at 7", {idleAt(8.5f)}, -1},
      {"just within 7", {idleAt(8.4f)}, 0},
      {"off to the side", {idleAt(4.5f, 2.4f)}, -1},
      {"behind the marine", {idleAt(0.9f)}, -1},
      {"first in list order, not the nearest", {idleAt(6.5f), idleAt(3.5f)}, 0},
      {"only idle demons", {{{3.5f, 1.5f}, State::pain, 0.1f, 0}, {{4.0f, 1.5f}, State::dead, 19, 0}, idleAt(5.5f)}, 2},
      {"behind a wall", {idleAt(5.5f)}, -1, {"##############", "#...#........#", "##############"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Range range(c.map);
    // Keeps a copy of the starting states so that every demon that was not shot can be checked for
    // being unchanged.
    const std::vector<Demon> before = c.demons;
    range.fire(c.demons);
    const auto& after = range.game.demons();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      if (int(i) == c.shot) {
        // The demon that was shot goes into pain with a timer of 0.15 s.
        EXPECT_EQ(after[i].state, State::pain);
        EXPECT_FLOAT_EQ(after[i].timer, 0.15f);
      } else {
        EXPECT_EQ(after[i].state, before[i].state) << i;
      }
    }
    EXPECT_EQ(range.game.flash(), c.shot >= 0 ? 0.12f : 0.0f);
    // A round is spent only when a demon is hit, so a miss leaves 50.
    EXPECT_EQ(range.game.ammo(), c.shot >= 0 ? 49 : 50);
    // Whether or not a demon is hit, the cooldown is drawn again within [0.8, 2.2).
    EXPECT_GE(range.game.fireCooldown(), 0.8f);
    EXPECT_LT(range.game.fireCooldown(), 2.2f);
  }
  Range last;
  last.game.setAmmo(1);
  last.fire({idleAt(4.5f)});
  // Spending the last round refills the magazine to 50.
  EXPECT_EQ(last.game.ammo(), 50) << "the last round brings a full magazine";
  Range empty;
  empty.fire({});
  // With no demons there is no flash and no round is spent.
  EXPECT_EQ(empty.game.flash(), 0);
  EXPECT_EQ(empty.game.ammo(), 50);
}

TEST(RetroShooterGame, AShotDemonSuffersDiesLiesFiveSecondsAndRespawns) {
  Range range;
  range.fire({idleAt(4.5f)});
  auto demon = [&] { return range.game.demons()[0]; };
  // Finds the demon's sprite by its scale of 0.75, which differs from the props' 0.9 and 0.45;
  // only one demon is present here.
  auto frameOf = [&]() -> const RayTexture* {
    for (const RaySprite& s : range.game.sprites())
      if (s.scale == 0.75f) return s.texture;
    return nullptr;
  };
  ASSERT_EQ(demon().state, State::pain);
  EXPECT_EQ(frameOf(), &range.game.demonFrames()[2]);
  // Splits the time into 1/120 s ticks; for example 0.2 s becomes lround(24.0) = 24 ticks.
  auto run = [&](double seconds) {
    for (int i = 0; i < int(std::lround(seconds * 120)); ++i) range.game.update(1.0 / 120);
  };
  // 0.2 s is longer than the 0.15 s pain timer, so the demon is dying by the end.
  run(0.2);
  ASSERT_EQ(demon().state, State::dying);
  EXPECT_EQ(frameOf(), &range.game.deathFrames()[0]);
  // At 0.5 s after the shot the second death frame shows, and at 0.8 s the demon is dead on the
  // third.
  run(0.3);
  EXPECT_EQ(frameOf(), &range.game.deathFrames()[1]);
  run(0.3);
  ASSERT_EQ(demon().state, State::dead);
  EXPECT_EQ(frameOf(), &range.game.deathFrames()[2]);
  // 5.1 s after the demon dies, it has no sprite at all.
  run(5.1);
  EXPECT_EQ(frameOf(), nullptr) << "the corpse is gone after five seconds";
  // After 20.9 s in total the demon is idle again, with timer 0 and its clock restarted, on an
  // open square.
  run(15);
  ASSERT_EQ(demon().state, State::idle);
  EXPECT_EQ(demon().timer, 0);
  EXPECT_LT(demon().phase, 0.5f) << "the clock restarts";
  EXPECT_EQ(range.game.map().cell(int(demon().position.x), int(demon().position.y)), 0);
}

TEST(RetroShooterGame, TheWalkFramesAlternateEveryFourTenthsOfASecondAcrossTheClockWrap) {
  Range range;
  // With the cooldown this large the marine never fires, so the walker is never shot and stays in
  // its walk cycle.
  range.game.setFireCooldown(1e9f);
  Demon walker = idleAt(8.5f);
  // The clock starts 1.1 short of its wrap, so it wraps early in the three-second run.
  walker.phase = RetroShooterGame::demonClockWrap - 1.1f;
  range.game.demonsForTest() = {walker};
  auto frame = [&]() -> const RayTexture* {
    for (const RaySprite& s : range.game.sprites())
      if (s.scale == 0.75f) return s.texture;
    return nullptr;
  };
  std::vector<int> changes; // ticks of 1/120 s at which the frame changed
  const RayTexture* last = frame();
  bool wrapped = false;
  for (int tick = 1; tick <= 3 * 120; ++tick) {
    const float before = range.game.demons()[0].phase;
    range.game.update(1.0 / 120);
    // A wrap shows up as the phase going down from one tick to the next.
    wrapped = wrapped || range.game.demons()[0].phase < before;
    // While walking, only walk frames 0 and 1 are ever shown.
    ASSERT_TRUE(frame() == &range.game.demonFrames()[0] || frame() == &range.game.demonFrames()[1]);
    if (frame() != last) changes.push_back(tick);
    last = frame();
  }
  EXPECT_TRUE(wrapped) << "the clock wrapped in these three seconds";
  ASSERT_GE(changes.size(), 5u);
  for (size_t i = 1; i < changes.size(); ++i)
    EXPECT_NEAR(changes[i] - changes[i - 1], 48, 1) << "a walk frame lasts 0.4 s, change " << i;
}

TEST(RetroShooterGame, LongRunsStayWithinTheirBounds) {
  // Half an hour of play: health between 20 and 100, clocks wrapped, the marine on open floor.
  RetroShooterGame g(config(24), 8);
  int lowest = 100, shots = 0, lastAmmo = g.ammo();
  std::set<int> healths;
  // 7,200 updates of 0.25 s make 1,800 s, which is half an hour.
  for (int i = 0; i < 30 * 60 * 4; ++i) {
    g.update(0.25);
    lowest = std::min(lowest, g.health());
    healths.insert(g.health());
    // Any change in ammo counts as one shot, including a refill to a full magazine.
    shots += g.ammo() != lastAmmo;
    lastAmmo = g.ammo();
    ASSERT_LE(g.health(), 100);
    ASSERT_LE(g.armor(), 100);
    ASSERT_EQ(g.map().cell(int(g.position().x), int(g.position().y)), 0) << "walks only on open floor";
    // Both clocks must stay below their wrap constants for the whole run.
    ASSERT_LT(g.walkPhase(), RetroShooterGame::fourPi);
    for (const Demon& d : g.demons()) ASSERT_LT(d.phase, RetroShooterGame::demonClockWrap);
  }
  EXPECT_GE(lowest, 20);
  EXPECT_GT(healths.size(), 3u) << "events change the health";
  EXPECT_GT(shots, 10);
  EXPECT_GT(g.armor(), 0);
}

TEST(RetroShooterGame, WithoutDemonsTheMarineStillPatrols) {
  RetroShooterGame g(config(0), 4);
  std::set<std::pair<int, int>> visited;
  // 2,400 updates of 0.25 s make ten minutes of patrol.
  for (int i = 0; i < 600 * 4; ++i) {
    g.update(0.25);
    visited.insert({int(g.position().x), int(g.position().y)});
  }
  EXPECT_TRUE(g.demons().empty());
  EXPECT_EQ(g.ammo(), 50);
  EXPECT_EQ(g.flash(), 0);
  // The marine must visit more than 40 distinct squares.
  EXPECT_GT(visited.size(), 40u);
}

TEST(RetroShooterGame, AngleDifferencesWrapWithoutHanging) {
  const float pi = RetroShooterGame::pi, nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(RetroShooterGame::wrapAngle(1.0f), 1.0f);
  EXPECT_EQ(RetroShooterGame::wrapAngle(pi), pi);
  // The expected value is computed with the same float subtraction, so one full turn is removed
  // exactly.
  EXPECT_EQ(RetroShooterGame::wrapAngle(1.0f + 6.283185f), 1.0f + 6.283185f - 6.283185f);
  EXPECT_NEAR(RetroShooterGame::wrapAngle(-1.0f - 3 * 6.283185f), -1.0f, 1e-5f);
  // Huge inputs must still land in [−π, π] and return without hanging.
  for (float huge : {1e30f, -1e30f, 3e38f, 1e7f}) {
    const float w = RetroShooterGame::wrapAngle(huge);
    EXPECT_TRUE(w >= -pi && w <= pi) << huge;
  }
  // NaN and infinity both come out as 0.
  EXPECT_EQ(RetroShooterGame::wrapAngle(nan), 0);
  EXPECT_EQ(RetroShooterGame::wrapAngle(std::numeric_limits<float>::infinity()), 0);
}

TEST(RetroShooterGame, LineOfSightTestsTheSquaresBetween) {
  RetroShooterGame g(config(0), 1);
  g.setMap(parseRayMap({"#######", "#.....#", "#.#...#", "#.....#", "#######"}));
  g.setPose({1.5f, 1.5f}, 0, {});
  EXPECT_TRUE(g.lineOfSight({5.5f, 1.5f}));
  // The line from (1.5, 1.5) to (3.5, 3.5) passes over the wall square at (2, 2).
  EXPECT_FALSE(g.lineOfSight({3.5f, 3.5f})) << "through the pillar at (2, 2)";
  EXPECT_TRUE(g.lineOfSight({1.5f, 3.5f}));
  EXPECT_FALSE(g.lineOfSight({-3.5f, 1.5f})) << "out of the map";
  // (6, 1) is a wall square, but only the squares between the two ends are checked, so the line is
  // clear.
  EXPECT_TRUE(g.lineOfSight({6.0f, 1.5f})) << "the end points are not tested: this one is in the wall";
}

TEST(RetroShooterGame, SlimeHasEightDistinctFramesThatAnimateThePools) {
  RetroShooterGame g(config(0), 1);
  const auto& frames = g.slimeFrames();
  ASSERT_EQ(frames.size(), 8u);
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = i + 1; j < 8; ++j) EXPECT_NE(frames[i], frames[j]) << i << " " << j;
  // Frame 2 has the phase π/2.
  const float p = RetroShooterGame::pi / 2;
  // Recomputes texel (9, 5) of the 64-wide frame 2 from the slime formula at phase π/2.
  const float v = (std::sin(0.23f * 5 - p) + std::sin(p + 0.2f * 9) + std::sin(2 * p + 0.11f * 14)) * 0.15f + 0.55f;
  // The colour is packed opaque, with red, green and blue scaled from v by 40, 220 and 60.
  EXPECT_EQ(frames[2].pixels[5 * 64 + 9], 0xFF000000u | uint32_t(v * 40) << 16 | uint32_t(v * 220) << 8 | uint32_t(v * 60));
  // Floor texture slot 1 starts on slime frame 0, and after 50 ticks it shows frame 3.
  EXPECT_EQ(g.raycaster().floorTextures[1], frames[0]);
  for (int i = 0; i < 50; ++i) g.update(1.0 / 120); // 0.42 s
  EXPECT_EQ(g.raycaster().floorTextures[1], frames[3]);
  EXPECT_EQ(g.raycaster().wallTextures.size(), 3u);
  EXPECT_EQ(g.raycaster().fogColor, 0xFF07080Au);
  EXPECT_EQ(g.raycaster().fogDistance, 6);
}

TEST(RetroShooterGame, SpritesAreThirtyTwoTexelsFromTheArt) {
  // Each art character fills a 2 × 2 block of texels. 'r' covers (0..1, 0..1); '.' covers (2..3,
  // 0..1) and is transparent; '?' has no palette colour, so its block stays 0; 'R' covers (2..3,
  // 2..3).
  const RayTexture t = RetroShooterGame::sprite({"r.", "?R"});
  ASSERT_EQ(t.size, 32);
  EXPECT_EQ(t.pixels[0], 0xFF8A3B22u);
  EXPECT_EQ(t.pixels[1 * 32 + 1], 0xFF8A3B22u);
  EXPECT_EQ(t.pixels[2], 0u);
  EXPECT_EQ(t.pixels[2 * 32 + 0], 0u) << "not in the palette";
  EXPECT_EQ(t.pixels[3 * 32 + 3], 0xFFB4562Fu);
  EXPECT_EQ(t.pixels[31 * 32 + 31], 0u) << "rows that do not exist";
  RetroShooterGame g(config(0), 1);
  // The pain frame is demon A flashing pale where it is red or yellow.
  const RayTexture& a = g.demonFrames()[0];
  const RayTexture& pain = g.demonFrames()[2];
  // The pain frame is frame A with its red and yellow texels turned pale; every other texel stays
  // the same.
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (a.pixels[i] == 0xFFB4562F || a.pixels[i] == 0xFFFFE04A)
      ASSERT_EQ(pain.pixels[i], 0xFFFFF6D0u);
    else
      ASSERT_EQ(pain.pixels[i], a.pixels[i]);
}

TEST(RetroShooterGame, CanvasWidthFollowsTheAspectBetween240And560) {
  struct Case {
    double w, h;
    int columns;
  };
  // The height is fixed at 200, and the width is round(200 × w / h) clamped to [240, 560]. For
  // example, 1920 × 1080 gives 355.6, which becomes 356; 1000 × 1000 gives 200, raised to 240;
  // 2900 × 1000 gives 580, lowered to 560. Zero or NaN sizes give 240, and an infinite width gives
  // 560.
  for (Case c : {Case{1920, 1080, 356}, Case{1000, 1000, 240}, Case{1190, 1000, 240}, Case{2000, 1000, 400},
                 Case{2900, 1000, 560}, Case{1, 1, 240}, Case{16, 4096, 240}, Case{4096, 16, 560}, Case{0, 0, 240},
                 Case{NAN, NAN, 240}, Case{INFINITY, 1, 560}}) {
    RetroShooterGame g(config(), 1);
    // Before any resize the canvas is 320 wide.
    EXPECT_EQ(g.canvas().width(), 320);
    g.resize(c.w, c.h);
    EXPECT_EQ(g.canvas().width(), c.columns) << c.w << "x" << c.h;
    EXPECT_EQ(g.canvas().height(), 200);
    g.draw();
  }
}

TEST(RetroShooterGame, StatusBarAndWeaponFollowTheirSettings) {
  auto drawn = [](bool status, bool weapon) {
    auto c = config();
    c.showStatus = status;
    c.showWeapon = weapon;
    auto g = std::make_unique<RetroShooterGame>(c, 11);
    g->resize(1920, 1080);
    g->update(0.1);
    g->draw();
    return g;
  };
  auto full = drawn(true, true);
  // With the bar shown, the view keeps 168 rows and the bar takes the bottom 32.
  EXPECT_EQ(full->viewHeight(), 168);
  const auto& canvas = full->canvas();
  EXPECT_EQ(canvas.pixel(0, 168), 0xFF7A746Au) << "the bar's top line";
  EXPECT_EQ(canvas.pixel(0, 199), 0xFF262420u);
  EXPECT_EQ(canvas.pixel(0, 180), 0xFF4A4640u);
  // The face texel sits at x = 44 + 89 − 12 + 8 = 129 and y = 172.
  EXPECT_EQ(canvas.pixel(356 / 8 + 356 / 4 - 12 + 8, 168 + 4), 0xFF6A6E73u) << "the face";
  int red = 0;
  for (int y = 168; y < 200; ++y)
    for (int x = 0; x < 356; ++x) red += canvas.pixel(x, y) == 0xFFD8352Au;
  EXPECT_GT(red, 100) << "the numbers";

  auto bare = drawn(false, false);
  EXPECT_EQ(bare->viewHeight(), 200);
  // Without the bar and the gun the canvas is the raycaster's view alone.
  Raycaster alone = bare->raycaster();
  noctivar::engine::PixelCanvas reference(356, 200, 0xFF000000);
  alone.render(bare->map(), bare->camera(), reference, 0, 200, bare->sprites());
  EXPECT_TRUE(samePixels(bare->canvas(), reference));

  auto gunOnly = drawn(false, true);
  EXPECT_FALSE(samePixels(gunOnly->canvas(), reference));
  int grip = 0;
  for (int y = 150; y < 200; ++y)
    for (int x = 0; x < 356; ++x) grip += gunOnly->canvas().pixel(x, y) == 0xFFC98E6Au;
  EXPECT_GT(grip, 100) << "the hands hold the gun at the bottom";
}

TEST(RetroShooterGame, DrawingAllocatesNothing) {
  RetroShooterGame g(config(24), 12);
  g.resize(1920, 1080);
  // One update and one draw before counting, so that only steady-state frames are measured.
  g.update(1);
  g.draw();
  uint64_t allocations = 0;
  // Counts only the heap allocations made inside draw(), never those made by update().
  for (int i = 0; i < 120; ++i) { // long enough for shots, muzzle flashes and dying demons
    g.update(1.0 / 30);
    const uint64_t before = noctivar::scenes::scenetest::heapAllocations.load();
    g.draw();
    allocations += noctivar::scenes::scenetest::heapAllocations.load() - before;
  }
  EXPECT_EQ(allocations, 0u);
}
