// The maze generator's properties over many seeds and sizes, and route tables.
#include "scenes/shared/GridMaze.h"

#include "../support/RayMapText.h"

#include <gtest/gtest.h>

#include <string>

using namespace noctivar::scenes;
using scenetest::parseRayMap;
using noctivar::engine::SceneRandom;

namespace {

int openCount(const RayMap& m) {
  int n = 0;
  for (int c : m.cells) n += c == 0;
  return n;
}

} // namespace

TEST(GridMaze, EveryMazeIsAClosedSpanningTreeDrawingOneValuePerPassage) {
  for (int cw : {1, 2, 3, 6, 9, 14})
    for (int ch : {1, 2, 5, 9, 14})
      for (uint64_t seed = 0; seed < 12; ++seed) {
        SCOPED_TRACE(std::to_string(cw) + "x" + std::to_string(ch) + " seed " + std::to_string(seed));
        SceneRandom random(seed * 7919 + 1), expected = random;
        const RayMap m = GridMaze::generate(cw, ch, 3, random);
        for (int i = 0; i < cw * ch - 1; ++i) expected.next();
        ASSERT_EQ(random, expected) << "one draw per carved passage";
        ASSERT_EQ(m.width, 2 * cw + 1);
        ASSERT_EQ(m.height, 2 * ch + 1);
        ASSERT_EQ(m.floor, std::vector<int>(m.cells.size(), 0));
        for (int x = 0; x < m.width; ++x) ASSERT_TRUE(m.cell(x, 0) == 3 && m.cell(x, m.height - 1) == 3);
        for (int y = 0; y < m.height; ++y) ASSERT_TRUE(m.cell(0, y) == 3 && m.cell(m.width - 1, y) == 3);
        for (int y = 0; y < m.height; ++y)
          for (int x = 0; x < m.width; ++x) {
            ASSERT_TRUE(m.cell(x, y) == 0 || m.cell(x, y) == 3);
            if (x % 2 == 1 && y % 2 == 1) {
              ASSERT_EQ(m.cell(x, y), 0) << "every maze cell is carved";
            }
            if (x % 2 == 0 && y % 2 == 0) {
              ASSERT_EQ(m.cell(x, y), 3) << "corner posts stay";
            }
          }
        // cw × ch cells joined by cw × ch − 1 passages, all reachable: a tree.
        ASSERT_EQ(openCount(m), 2 * cw * ch - 1);
        for (int y = 1; y < m.height; y += 2)
          for (int x = 1; x < m.width; x += 2) ASSERT_TRUE(GridMaze::path(m, {1, 1}, {x, y})) << x << "," << y;
      }
}

TEST(GridMaze, SameSeedSameMazeAndTheSmallestDrawsNothing) {
  SceneRandom a(42), b(42), c(43);
  const RayMap ma = GridMaze::generate(9, 9, 1, a);
  EXPECT_EQ(ma, GridMaze::generate(9, 9, 1, b));
  EXPECT_NE(ma, GridMaze::generate(9, 9, 1, c));

  SceneRandom r(5), untouched(5);
  const RayMap one = GridMaze::generate(1, 1, 1, r);
  EXPECT_EQ(one, parseRayMap({"###", "#.#", "###"}));
  EXPECT_EQ(r, untouched);
  // Sizes below 1 count as 1 instead of making an empty or negative map.
  EXPECT_EQ(GridMaze::generate(0, -4, 1, r), one);
}

TEST(GridMaze, PathTable) {
  const RayMap m = parseRayMap({
      "#######",
      "#..#..#",
      "#.##.##",
      "#....##",
      "###.###",
      "#.#####",
      "#######",
  });
  struct Case {
    Int2 from, to;
    std::optional<std::vector<Int2>> route;
  };
  using R = std::vector<Int2>;
  const Case cases[] = {
      {{1, 1}, {1, 1}, R{}},                                              // to itself: empty
      {{1, 1}, {2, 1}, R{{2, 1}}},                                        // one step
      {{1, 1}, {5, 1}, R{{1, 2}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {4, 2}, {4, 1}, {5, 1}}},
      {{3, 4}, {1, 2}, R{{3, 3}, {2, 3}, {1, 3}, {1, 2}}},
      {{1, 1}, {1, 5}, std::nullopt},                                     // walled off
      {{1, 1}, {3, 1}, std::nullopt},                                     // a wall square
      {{3, 1}, {4, 1}, R{{4, 1}}},                                        // from a wall square: its open neighbours
      {{-1, 1}, {1, 1}, std::nullopt},                                    // outside the map
      {{1, 1}, {7, 3}, std::nullopt},
      {{1, 1}, {1, 100000}, std::nullopt},
      {{-5, -5}, {-5, -5}, std::nullopt},                                 // even to itself
  };
  for (const Case& c : cases) {
    auto got = GridMaze::path(m, c.from, c.to);
    EXPECT_EQ(got.has_value(), c.route.has_value()) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
    if (got && c.route) {
      EXPECT_EQ(*got, *c.route);
    }
  }
}

TEST(GridMaze, EqualRoutesPreferTheOffsetsInOrder) {
  // Right before left, down before up: in an open room the route first runs along x.
  const RayMap room = parseRayMap({"...", "...", "..."});
  EXPECT_EQ(GridMaze::path(room, {0, 0}, {2, 2}), (std::vector<Int2>{{1, 0}, {2, 0}, {2, 1}, {2, 2}}));
  // Only an exact 0 is open to a route; the raycaster treats negative cells as open as well.
  RayMap negative = room;
  negative.cell(1, 0) = -1;
  EXPECT_EQ(GridMaze::path(negative, {0, 0}, {2, 0}), (std::vector<Int2>{{0, 1}, {1, 1}, {2, 1}, {2, 0}}));
}
