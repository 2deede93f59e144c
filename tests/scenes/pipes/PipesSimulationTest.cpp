/*
 * Tests PipesSimulation, a grid model in which pipes claim cells of an n×n×n occupancy array,
 * advance at speed cells per second, turn according to turnChance, and fade for fadeDuration once
 * the fill reaches fillLimit or no pipe is still growing; a reset then bumps the generation.
 * brokenInvariant checks the whole state after every step across random configs. Other tests
 * replay the SceneRandom draw order, or trace one pipe's finished path, to check spawning, turning
 * rules, multi-cell steps and fade timing.
 */
#include "scenes/pipes/PipesSimulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <tuple>

using noctivar::engine::SceneRandom;
using noctivar::scenes::allDirections;
using noctivar::scenes::Cell;
using noctivar::scenes::Direction;
using noctivar::scenes::JointStyle;
using noctivar::scenes::PipesSimulation;
using Config = PipesSimulation::Config;

namespace {

// A tuple gives cells the ordering that std::set needs.
auto key(Cell c) { return std::make_tuple(c.x, c.y, c.z); }

// True only for face neighbours, where exactly one axis differs, by one.
bool adjacent(Cell a, Cell b) {
  return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.z - b.z) == 1;
}

// Searches only the first end cells, that is, the path as it stood when the pipe was at a given
// cell.
bool contains(const std::vector<Cell>& cells, size_t end, Cell c) {
  return std::find(cells.begin(), cells.begin() + static_cast<long>(end), c) != cells.begin() + static_cast<long>(end);
}

// Checks every invariant of the model; returns the first broken one as text, or "" when all hold.
std::string brokenInvariant(const PipesSimulation& sim) {
  const auto& cfg = sim.config();
  int n = cfg.gridSize;
  // A grid size of zero or below must give an empty occupancy array.
  size_t cube = n > 0 ? static_cast<size_t>(n) * n * n : 0;
  if (sim.occupied().size() != cube) return "occupied has the wrong length";
  int64_t trues = std::count(sim.occupied().begin(), sim.occupied().end(), true);
  if (trues != sim.occupiedCount()) return "occupiedCount differs from the true entries";

  std::set<std::tuple<int, int, int>> owned;
  auto own = [&](Cell c) -> std::string {
    if (c.x < 0 || c.y < 0 || c.z < 0 || c.x >= n || c.y >= n || c.z >= n) return "cell outside the grid";
    // The occupancy index has x varying fastest: (z·n + y)·n + x.
    if (!sim.occupied()[static_cast<size_t>((c.z * n + c.y) * n + c.x)]) return "pipe cell not occupied";
    if (!owned.insert(key(c)).second) return "cell used twice";
    return "";
  };
  int64_t lastID = -1;
  for (const auto& p : sim.pipes()) {
    if (p.id <= lastID) return "ids not increasing";
    lastID = p.id;
    if (p.id >= sim.nextPipeID()) return "id not below nextPipeID";
    // The bound is at least 1, so a palette size of 0 or −1 still permits colour index 0.
    if (p.colorIndex < 0 || p.colorIndex >= std::max(cfg.paletteSize, 1)) return "colour index out of range";
    if (p.cells.empty()) return "pipe without cells";
    if (!(p.progress >= 0 && p.progress < 1)) return "progress out of [0, 1)";
    if (p.finished && p.next) return "finished pipe still entering a cell";
    // progress is the fraction of the move into next, so without a next cell it must be exactly 0.
    if (!p.next && p.progress != 0) return "progress without a next cell";
    for (size_t k = 0; k < p.cells.size(); ++k) {
      if (auto e = own(p.cells[k]); !e.empty()) return e;
      if (k > 0 && !adjacent(p.cells[k - 1], p.cells[k])) return "consecutive cells not neighbours";
    }
    if (p.next) {
      // The cell being entered is already claimed, so it counts as owned like the path cells.
      if (auto e = own(*p.next); !e.empty()) return e;
      if (!adjacent(p.cells.back(), *p.next)) return "next not a neighbour of the head";
      if (!(p.cells.back() + p.direction == *p.next)) return "direction does not lead to next";
    }
    for (const auto& j : p.joints) {
      auto it = std::find(p.cells.begin(), p.cells.end(), j.cell);
      // A joint cannot sit on the first cell, since a pipe's start is not a turn.
      if (it == p.cells.end() || it == p.cells.begin()) return "joint not on an inner cell of its pipe";
      if (cfg.jointStyle == JointStyle::ball && !j.isBall) return "elbow joint in ball style";
      if (cfg.jointStyle == JointStyle::elbow && j.isBall) return "ball joint in elbow style";
    }
  }
  // Every occupied cell must belong to some pipe's path or to its next cell.
  if (static_cast<int64_t>(owned.size()) != sim.occupiedCount()) return "occupied cell that no pipe holds";
  return "";
}

Config config(int grid, int pipes, double speed, double turn, JointStyle style) {
  Config c;
  c.gridSize = grid;
  c.concurrentPipes = pipes;
  c.speed = speed;
  c.turnChance = turn;
  c.jointStyle = style;
  return c;
}

} // namespace

TEST(PipesSimulation, InvariantsHoldOverManySeedsAndConfigs) {
  const JointStyle styles[] = {JointStyle::ball, JointStyle::elbow, JointStyle::mixed};
  int resets = 0;
  for (uint64_t seed = 0; seed < 60; ++seed) {
    SceneRandom pick(seed * 7919 + 1);
    // Each config comes from a generator separate from the simulation's: grid 1–9, pipes 1–8,
    // speed 1–20, turn chance 0–1.
    Config cfg = config(1 + static_cast<int>(pick.integer(9)), 1 + static_cast<int>(pick.integer(8)),
                        1 + pick.unit() * 19, pick.unit(), styles[pick.integer(3)]);
    cfg.paletteSize = static_cast<int>(pick.integer(10)) - 1; // includes 0 and -1
    PipesSimulation sim(cfg, seed);
    ASSERT_EQ(brokenInvariant(sim), "") << "seed " << seed;
    int64_t generation = 0;
    for (int i = 0; i < 1500; ++i) {
      // Mostly the scene's step, now and then one long enough to cross several cells.
      double dt = pick.integer(20) == 0 ? pick.unit() * 0.8 : 1.0 / 120;
      auto before = sim.phase();
      auto pipesBefore = sim.pipes();
      sim.step(dt);
      ASSERT_EQ(brokenInvariant(sim), "") << "seed " << seed << " step " << i;
      // While fading, and without a reset in the same step, the pipes must not change at all.
      if (before.isFading() && sim.generation() == generation) {
        ASSERT_EQ(sim.pipes(), pipesBefore) << "pipes moved while fading";
      }
      ASSERT_GE(sim.generation(), generation);
      resets += static_cast<int>(sim.generation() - generation);
      generation = sim.generation();
    }
  }
  EXPECT_GT(resets, 60); // the runs went through several whole pictures
}

TEST(PipesSimulation, SameSeedSameHistoryOtherSeedDiffers) {
  Config cfg = config(11, 3, 5, 0.3, JointStyle::mixed);
  PipesSimulation a(cfg, 42), b(cfg, 42), c(cfg, 43);
  for (int i = 0; i < 3000; ++i) {
    a.step(1.0 / 120);
    b.step(1.0 / 120);
    c.step(1.0 / 120);
  }
  EXPECT_EQ(a, b);
  EXPECT_NE(a.pipes(), c.pipes());
}

TEST(PipesSimulation, SpawnDrawsCellThenDirectionThenColour) {
  Config cfg = config(5, 1, 5, 0.3, JointStyle::mixed);
  const uint64_t seed = 7;
  PipesSimulation sim(cfg, seed);

  // Replays the first spawn on an empty grid: x, y, z, then the direction, then the colour.
  SceneRandom r(seed);
  Cell start{static_cast<int>(r.integer(5)), static_cast<int>(r.integer(5)), static_cast<int>(r.integer(5))};
  std::vector<Direction> candidates;
  for (Direction d : allDirections) {
    Cell c = start + d;
    if (c.x >= 0 && c.x < 5 && c.y >= 0 && c.y < 5 && c.z >= 0 && c.z < 5) candidates.push_back(d);
  }
  // The direction is drawn uniformly among those whose neighbour cell stays inside the 5-cell
  // grid.
  Direction d = candidates[static_cast<size_t>(r.integer(static_cast<int64_t>(candidates.size())))];
  int colour = static_cast<int>(r.integer(8));

  ASSERT_EQ(sim.pipes().size(), 1u);
  const auto& p = sim.pipes()[0];
  EXPECT_EQ(p.cells, std::vector<Cell>{start});
  EXPECT_EQ(p.direction, d);
  EXPECT_EQ(p.colorIndex, colour);
  EXPECT_FALSE(p.next.has_value());
  EXPECT_TRUE(p.joints.empty());
  EXPECT_EQ(p.id, 0);
  EXPECT_EQ(sim.nextPipeID(), 1);
  // The generator states must match, so the spawn draws exactly these numbers and no others.
  EXPECT_EQ(sim.random(), r);
  EXPECT_EQ(sim.occupiedCount(), 1);
}

TEST(PipesSimulation, EmptyGridNeverReadsOutsideAndFadesEndlessly) {
  for (int grid : {0, -1, -7}) {
    Config cfg = config(grid, 3, 5, 0.3, JointStyle::mixed);
    PipesSimulation sim(cfg, 99);
    EXPECT_TRUE(sim.occupied().empty());
    EXPECT_TRUE(sim.pipes().empty());
    // No draw is made at all, not even for a spawn attempt.
    EXPECT_EQ(sim.random(), SceneRandom(99)) << "no number is drawn for an empty grid";
    EXPECT_EQ(sim.fillRatio(), 0.0);
    EXPECT_FALSE(sim.isFree({0, 0, 0}));

    sim.step(1.0 / 120);
    // Nothing can grow, so the first step starts the fade at elapsed 0.
    EXPECT_EQ(sim.phase(), PipesSimulation::Phase::fading(0));
    sim.step(1.0); // 1 s of 1.6
    sim.step(1.0); // past the fade: reset, which finds no start again
    EXPECT_EQ(sim.generation(), 1);
    EXPECT_EQ(sim.phase(), PipesSimulation::Phase::growing());
    sim.step(1.0 / 120);
    EXPECT_TRUE(sim.phase().isFading());
  }
}

TEST(PipesSimulation, SingleCellGridFailsToSpawnAndFadesAtOnce) {
  // The only cell has no neighbour inside the grid, so no direction exists and no pipe is placed.
  PipesSimulation sim(config(1, 1, 5, 0.3, JointStyle::mixed), 5);
  EXPECT_TRUE(sim.pipes().empty());
  EXPECT_EQ(sim.occupiedCount(), 0);
  sim.step(1.0 / 120);
  EXPECT_EQ(sim.phase(), PipesSimulation::Phase::fading(0));
}

// With one pipe alive at a time, every cell blocked for pipe 0 while it grew is its own or outside.
TEST(PipesSimulation, TurnChanceZeroTurnsOnlyWhenBlockedAndOneTurnsWheneverPossible) {
  for (double turn : {0.0, 1.0}) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      Config cfg = config(7, 1, 10, turn, JointStyle::ball);
      cfg.fillLimit = 2; // never complete by filling
      PipesSimulation sim(cfg, seed);
      while (!sim.pipes()[0].finished) sim.step(1.0 / 120);
      const auto cells = sim.pipes()[0].cells;
      auto blocked = [&](Cell c, size_t k) {
        bool outside = c.x < 0 || c.y < 0 || c.z < 0 || c.x >= 7 || c.y >= 7 || c.z >= 7;
        // Cells 0..k are the ones the pipe held when it chose its move from cells[k].
        return outside || contains(cells, k + 1, c);
      };
      size_t turns = 0;
      for (size_t k = 1; k + 1 < cells.size(); ++k) {
        // The straight continuation is 2·current − previous.
        Cell ahead{2 * cells[k].x - cells[k - 1].x, 2 * cells[k].y - cells[k - 1].y, 2 * cells[k].z - cells[k - 1].z};
        bool wentStraight = cells[k + 1] == ahead;
        if (turn == 0.0 && !wentStraight) {
          EXPECT_TRUE(blocked(ahead, k)) << "turned although ahead was free, seed " << seed;
        }
        if (turn == 1.0 && wentStraight) {
          // Every side cell (neither ahead nor back) was blocked.
          for (Direction d : allDirections) {
            Cell side = cells[k] + d;
            if (side == ahead || side == cells[k - 1]) continue;
            EXPECT_TRUE(blocked(side, k)) << "went straight although a side was free, seed " << seed;
          }
        }
        if (!wentStraight) ++turns;
      }
      // Every change of direction after the start adds exactly one joint, and going straight adds
      // none.
      EXPECT_EQ(sim.pipes()[0].joints.size(), turns) << "one joint per turn after the start";
    }
  }
}

TEST(PipesSimulation, LongStepCrossesSeveralCells) {
  Config cfg = config(20, 1, 10, 0, JointStyle::mixed);
  cfg.fillLimit = 2;
  PipesSimulation sim(cfg, 3);
  // 10 cells/s × 0.35 s = 3.5 cells: three cells are entered in full, giving four, and the pipe is
  // halfway into a fifth.
  sim.step(0.35); // 3.5 cells
  const auto& p = sim.pipes()[0];
  EXPECT_EQ(p.cells.size(), 4u);
  EXPECT_DOUBLE_EQ(p.progress, 0.5);
  EXPECT_TRUE(p.next.has_value());
}

TEST(PipesSimulation, FadeLastsExactlyItsDurationAndResetsInsideTheStep) {
  Config cfg = config(6, 2, 8, 0.4, JointStyle::mixed);
  // With a grid of 6 (216 cells), a limit of 0.05 is reached at about 11 occupied cells.
  cfg.fillLimit = 0.05;
  cfg.fadeDuration = 1.5;
  PipesSimulation sim(cfg, 11);
  while (!sim.phase().isFading()) sim.step(1.0 / 120);
  EXPECT_TRUE(sim.fillRatio() >= 0.05 || std::none_of(sim.pipes().begin(), sim.pipes().end(),
                                                      [](const auto& p) { return !p.finished; }));
  auto frozen = sim.pipes();
  int64_t nextID = sim.nextPipeID();
  sim.step(0.5);
  EXPECT_EQ(sim.phase(), PipesSimulation::Phase::fading(0.5));
  sim.step(0.5);
  EXPECT_EQ(sim.phase(), PipesSimulation::Phase::fading(1.0));
  EXPECT_EQ(sim.pipes(), frozen);
  EXPECT_EQ(sim.generation(), 0);
  // The reset happens in the same step that reaches the duration; afterwards there are two fresh
  // pipes of one cell each, with ids that continue from the old nextPipeID.
  sim.step(0.5); // reaches 1.5: the reset happens in this step
  EXPECT_EQ(sim.generation(), 1);
  EXPECT_EQ(sim.phase(), PipesSimulation::Phase::growing());
  EXPECT_EQ(sim.pipes().size(), 2u);
  EXPECT_EQ(sim.pipes()[0].id, nextID) << "ids carry on across pictures";
  EXPECT_EQ(sim.occupiedCount(), 2);
}
