// The maze walk: settings, replay, the wall follower's rules on hand-made maps, the goal, the
// celebration cycle, the five-minute limit, the canvas sizes and the goal marker.
#include "scenes/maze-3d/MazeWalk.h"

#include "scenes/shared/TexGen.h"

#include "../support/CountingNew.h"
#include "../support/RayMapText.h"
#include "../support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace noctivar::scenes;
using scenetest::parseRayMap;
using noctivar::engine::SettingValue;

namespace {

// A walk config with the given walking speed; every other field keeps its default.
MazeWalk::Config config(float walk = 1.2f) {
  MazeWalk::Config c;
  c.walk = walk;
  return c;
}

// One observable walk state. A turn shows up as the same cell with a new heading.
struct Action {
  Int2 cell;
  int heading;
  friend bool operator==(const Action&, const Action&) = default;
};

// Steps the walk and records every new (cell, heading) until the celebration starts.
std::vector<Action> actionsUntilCelebration(MazeWalk& w, int maxSteps = 100000) {
  std::vector<Action> out;
  Action last{w.cell(), w.heading()};
  // Advances 1/120 s per step and records only changes, so long moves give one entry each. It
  // stops at the celebration or after maxSteps.
  for (int i = 0; i < maxSteps && w.celebrate() == 0; ++i) {
    w.update(1.0 / 120);
    Action now{w.cell(), w.heading()};
    if (!(now == last)) out.push_back(now);
    last = now;
  }
  return out;
}

} // namespace

TEST(MazeWalk, SettingsChooseSpeedSizeWallsAndLook) {
  struct Case {
    const char* size;
    int side;
  };
  // The side grows with the size choice; the unknown "huge" falls back to the medium side of 19.
  for (Case c : {Case{"small", 13}, Case{"medium", 19}, Case{"large", 29}, Case{"huge", 19}}) {
    MazeWalk w(MazeWalk::Config::from(scenetest::rawSettings({{"size", SettingValue::choice(c.size)}})), 1);
    EXPECT_EQ(w.map().width, c.side) << c.size;
    EXPECT_EQ(w.map().height, c.side) << c.size;
  }
  auto c = MazeWalk::Config::from(scenetest::rawSettings({{"walk", SettingValue::number(2.5)},
                                                         {"walls", SettingValue::choice("hedge")},
                                                         {"pixelated", SettingValue::boolean(false)}}));
  EXPECT_FLOAT_EQ(c.walk, 2.5f);
  EXPECT_FALSE(c.pixelated) << "the default is on: only the read turns it off";
  EXPECT_EQ(c.walls, "hedge");

  const uint64_t seed = 0x1234ABCD;
  const RayTexture brick = TexGen::bricks(64, 0xFFA4472E, 0xFFC9B9A0, 8, 0xABCD);
  for (const char* walls : {"brick", "marble"}) {
    MazeWalk::Config k;
    k.walls = walls;
    // The unknown "marble" gets the same generated brick texture as "brick".
    EXPECT_EQ(MazeWalk(k, seed).raycaster().wallTextures, std::vector<RayTexture>{brick}) << walls;
  }
  // Hedge: green leaves of 2 × 2 texels, each shaded by the hash of its leaf.
  const MazeWalk h(c, seed);
  ASSERT_EQ(h.raycaster().wallTextures.size(), 1u);
  const RayTexture& hedge = h.raycaster().wallTextures[0];
  // Texels are grouped in 2×2 leaves, so texel (5, 9) belongs to leaf (2, 4) = (5/2, 9/2). Its
  // brightness is 0.55 + 0.6 × the hash of that leaf with the low 16 bits of the seed.
  const int64_t s16 = int64_t(seed & 0xFFFF);
  EXPECT_EQ(hedge.pixels[9 * 64 + 5], noctivar::engine::scaled(0xFF2F6B2F, 0.55f + 0.6f * TexGen::hash(2, 4, s16)));
  EXPECT_EQ(hedge.pixels[8 * 64 + 4], hedge.pixels[9 * 64 + 5]) << "one leaf";
  // Texel (4, 8) is in leaf (2, 4) too, while (6, 8) is in leaf (3, 4).
  EXPECT_NE(hedge.pixels[8 * 64 + 4], hedge.pixels[8 * 64 + 6]) << "the next leaf";

  MazeWalk::Config stone;
  stone.walls = "stone";
  const MazeWalk s(stone, seed);
  ASSERT_EQ(s.raycaster().wallTextures.size(), 1u);
  EXPECT_EQ(s.raycaster().wallTextures[0].pixels[0], 0xFF3A3A3Eu) << "mortar at a block corner";
  EXPECT_EQ(s.raycaster().fogColor, 0xFF0C0B0Au);
  EXPECT_EQ(s.raycaster().fogDistance, 7);
  // Stone brings its own fog colour, a fog distance of 7 and a ceiling texture.
  EXPECT_TRUE(s.raycaster().ceilingTexture.has_value());
}

TEST(MazeWalk, SameSeedAndStepsReplayExactlyAndAnotherSeedDiffers) {
  MazeWalk a(config(), 77), b(config(), 77), c(config(), 78);
  // The steps include a zero and a negative step. Both walks seeded 77 must reach identical state
  // and pixels after 400 updates, while seed 78 builds a different map.
  const double steps[] = {0.016, 0.033, 0.25, 0.0, 0.1, 0.4, -1, 0.017};
  for (int i = 0; i < 400; ++i)
    for (MazeWalk* w : {&a, &b, &c}) w->update(steps[i % 8]);
  EXPECT_EQ(a.position(), b.position());
  EXPECT_EQ(a.angle(), b.angle());
  EXPECT_EQ(a.cell(), b.cell());
  EXPECT_EQ(a.time(), b.time());
  EXPECT_EQ(a.random(), b.random());
  EXPECT_EQ(a.mazes(), b.mazes());
  a.draw();
  b.draw();
  EXPECT_TRUE(std::equal(a.canvas().pixels().begin(), a.canvas().pixels().end(), b.canvas().pixels().begin()));
  EXPECT_NE(a.map(), c.map());
}

TEST(MazeWalk, FollowsTheRightHandWallToTheGoal) {
  MazeWalk w(config(3), 1);
  w.startMaze(parseRayMap({
      "#######",
      "#...#.#",
      "#.#.#.#",
      "#.#...#",
      "#######",
  }));
  // The goal is the centre of the open cell farthest along the route from the start (1, 1).
  EXPECT_EQ(w.goal(), (Float2{5.5f, 1.5f})) << "the cell with the longest route";
  EXPECT_EQ(w.heading(), 0) << "(2, 1) is open";
  EXPECT_EQ(w.angle(), 0);
  // From the cases, heading 0 is +x, 1 is +y and 3 is −y. After each move the walk turns right if
  // it can, a dead end costs two left turns, and a turn is always followed by a step straight on.
  const std::vector<Action> expected{
      {{1, 1}, 1}, // right turn: the walk starts as if after a move
      {{1, 2}, 1}, {{1, 3}, 1},
      {{1, 3}, 0}, {{1, 3}, 3}, // dead end: two left turns
      {{1, 2}, 3}, {{1, 1}, 3},
      {{1, 1}, 0}, // right turn after a move
      {{2, 1}, 0}, // straight on after a turn although the right side is open
      {{3, 1}, 0}, {{3, 1}, 1}, {{3, 2}, 1}, {{3, 3}, 1}, {{3, 3}, 0}, {{4, 3}, 0}, {{5, 3}, 0}, {{5, 3}, 3},
      {{5, 2}, 3}, {{5, 1}, 3},
  };
  // The recorded actions must match exactly up to the moment the goal cell's centre is reached.
  EXPECT_EQ(actionsUntilCelebration(w), expected);
  EXPECT_GT(w.celebrate(), 0);
  EXPECT_NEAR(w.position().x, 5.5f, 1e-6f);
  EXPECT_NEAR(w.position().y, 1.5f, 1e-6f);
  // Heading 3 is −y; turns took the short way round, so the angle is −π/2.
  EXPECT_NEAR(w.angle(), -MazeWalk::pi / 2, 1e-5f);
}

TEST(MazeWalk, ActionsTakeTheirTimeWithSmoothSteps) {
  MazeWalk w(config(1), 1);
  w.startMaze(parseRayMap({"#######", "#.....#", "#######"}));
  // At walk 1 a move lasts 0.5 s. The first update already sets the cell to the target, (2, 1).
  w.update(1.0 / 120); // starts a move: 0.5 s at walk 1
  EXPECT_EQ(w.cell(), (Int2{2, 1}));
  for (int i = 0; i < 30; ++i) w.update(1.0 / 120);
  // 30 steps of 1/120 s make 0.25 s, half the move, so the step that started the move added no
  // progress.
  EXPECT_NEAR(w.progress(), 0.5f, 1e-4f);
  // Moving from x = 1.5 toward 2.5, smoothstep(0.5) = 0.5 gives x = 2.0.
  EXPECT_NEAR(w.position().x, 2.0f, 1e-4f) << "smoothstep is one half at half time";
  int steps = 0;
  while (w.cell() == Int2{2, 1} && steps < 40) {
    w.update(1.0 / 120);
    ++steps;
  }
  EXPECT_NEAR(steps, 30, 1) << "the second half of the 0.5 s";
  EXPECT_EQ(w.position(), (Float2{2.5f, 1.5f})) << "exactly at the centre when the next move starts";
  EXPECT_EQ(w.cell(), (Int2{3, 1}));
}

// In the corridor the goal is reached quickly. mazes() already reads 2 once the celebration
// starts.
TEST(MazeWalk, ReachingTheGoalSpinsFadesAndStartsANewMaze) {
  MazeWalk w(config(3), 9);
  w.startMaze(parseRayMap({"#######", "#.....#", "#######"}));
  actionsUntilCelebration(w);
  ASSERT_GT(w.celebrate(), 0);
  EXPECT_EQ(w.mazes(), 2);
  const float angle = w.angle();
  for (int i = 0; i < 120; ++i) w.update(1.0 / 120);
  // 120 steps make one second of spinning.
  EXPECT_NEAR(w.angle() - angle, 6.0f, 0.01f) << "6 rad/s";
  for (int i = 0; i < 84; ++i) w.update(1.0 / 120);
  // 204 steps make 1.7 s, and the new maze has not started yet.
  EXPECT_EQ(w.mazes(), 2) << "1.7 s into the celebration";
  w.draw();
  uint32_t darkest = 255;
  for (uint32_t p : w.canvas().pixels()) darkest = std::min({darkest, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF});
  // (1.7/1.8)² ≈ 0.892, and 0.892 × 255 ≈ 227, so no channel may be below 226.
  EXPECT_GE(darkest, 226u) << "faded to at least (1.7 / 1.8)² white";
  for (int i = 0; i < 20; ++i) w.update(1.0 / 120);
  // At 224 steps (1.87 s) the celebration is over, and a new default medium maze of side 19 has
  // started near cell (1, 1).
  EXPECT_EQ(w.mazes(), 3);
  EXPECT_EQ(w.celebrate(), 0);
  EXPECT_EQ(w.map().width, 19);
  EXPECT_LT(std::hypot(w.position().x - 1.5f, w.position().y - 1.5f), 0.5f) << "back at the start";
  EXPECT_LT(w.mazeTime(), 0.1);
}

TEST(MazeWalk, AMazeNotSolvedInFiveMinutesEndsAllTheSame) {
  // The follower keeps to the room's outer wall and never enters the inner ring around the goal.
  MazeWalk w(config(3), 5);
  w.startMaze(parseRayMap({
      "#######",
      "#.....#",
      "#.###.#",
      "#.#.#.#",
      "#.#.#.#",
      "#.....#",
      "#######",
  }));
  ASSERT_EQ(w.goal(), (Float2{3.5f, 3.5f}));
  double closest = 1e9;
  // Runs up to 301 s in 0.25 s steps, stopping at the celebration.
  for (int i = 0; i < 301 * 4 && w.celebrate() == 0; ++i) {
    w.update(0.25);
    closest = std::min(closest, double(std::hypot(w.position().x - 3.5f, w.position().y - 3.5f)));
  }
  EXPECT_GT(w.celebrate(), 0);
  EXPECT_GT(w.mazeTime(), 300);
  EXPECT_LT(w.mazeTime(), 301);
  // Staying at least 0.6 from the goal's centre shows the goal was never reached, yet the
  // celebration began just after 300 s.
  EXPECT_GE(closest, 0.6);
}

TEST(MazeWalk, CanvasFollowsTheAspectWithinItsLimits) {
  struct Case {
    bool pixelated;
    double w, h;
    int cw, ch;
  };
  // The height is 240 when pixelated and 480 when smooth. The width is height × aspect, held
  // between the height and three times the height: 1920/1080 gives 427, while 4096×16 hits 720.
  // Zero, NaN and ∞/∞ give a square canvas.
  for (Case c : {Case{true, 1920, 1080, 427, 240}, Case{false, 1920, 1080, 853, 480}, Case{true, 1, 1, 240, 240},
                 Case{true, 16, 4096, 240, 240}, Case{true, 4096, 16, 720, 240}, Case{false, 7680, 1000, 1440, 480},
                 Case{true, 0, 0, 240, 240}, Case{true, NAN, 1080, 240, 240}, Case{true, INFINITY, 1, 720, 240},
                 Case{true, INFINITY, INFINITY, 240, 240}}) {
    MazeWalk::Config k;
    k.pixelated = c.pixelated;
    MazeWalk w(k, 1);
    // Before any resize the canvas is 426 wide.
    EXPECT_EQ(w.canvas().width(), 426);
    w.resize(c.w, c.h);
    EXPECT_EQ(w.canvas().width(), c.cw) << c.w << "x" << c.h;
    EXPECT_EQ(w.canvas().height(), c.ch) << c.w << "x" << c.h;
    w.draw();
    // The raycaster keeps one depth value per canvas column.
    EXPECT_EQ(w.raycaster().depth.size(), size_t(c.cw));
  }
}

TEST(MazeWalk, TheMarkerShowsDownTheCorridorAndHidesBehindWalls) {
  // Marker pixels are the ones the raycaster alone would not have drawn.
  auto markerPixels = [](const RayMap& map) {
    MazeWalk w(config(), 3);
    w.startMaze(map);
    w.draw();
    Raycaster alone = w.raycaster();
    noctivar::engine::PixelCanvas reference(w.canvas().width(), w.canvas().height(), 0);
    // Renders the same map and camera with a copy of the raycaster alone, so any pixel that
    // differs belongs to the marker.
    alone.render(w.map(), w.camera(), reference, 0, std::nullopt, {});
    int n = 0;
    for (size_t i = 0; i < reference.pixels().size(); ++i) n += reference.pixels()[i] != w.canvas().pixels()[i];
    return n;
  };
  EXPECT_GT(markerPixels(parseRayMap({"#######", "#.....#", "#######"})), 20);
  // Here the goal at (5, 1) is behind a wall from the start, so the marker must be hidden
  // completely.
  EXPECT_EQ(markerPixels(parseRayMap({
                "#######",
                "#...#.#",
                "###.#.#",
                "###...#",
                "#######",
            })),
            0);
}

TEST(MazeWalk, TheMarkerAngleKeepsItsPrecisionForMonths) {
  // At 1e7 s a float of time × 1.3 moves in steps of 1; the reduced angle still moves smoothly.
  EXPECT_FLOAT_EQ(MazeWalk::markerAngle(0), 0);
  // 0.01 s later the angle should move by 0.013 rad, i.e. 1.3 rad/s.
  const float a = MazeWalk::markerAngle(1e7), b = MazeWalk::markerAngle(1e7 + 0.01);
  EXPECT_GE(a, 0);
  EXPECT_LT(a, 2 * MazeWalk::pi + 1e-6f);
  float step = b - a;
  // If the two angles straddle the wrap point, adding 2π restores the small forward step.
  if (step < 0) step += 6.2831855f;
  EXPECT_NEAR(step, 0.013f, 1e-4f);
}

TEST(MazeWalk, DrawingAllocatesNothing) {
  MazeWalk w(config(), 12);
  // The first resize, update and draw warm up the buffers. Only the draw calls of the next 20
  // frames are counted, not the updates.
  w.resize(1920, 1080);
  w.update(1);
  w.draw();
  uint64_t allocations = 0;
  for (int i = 0; i < 20; ++i) {
    w.update(1.0 / 60);
    const uint64_t before = noctivar::scenes::scenetest::heapAllocations.load();
    w.draw();
    allocations += noctivar::scenes::scenetest::heapAllocations.load() - before;
  }
  EXPECT_EQ(allocations, 0u);
}
