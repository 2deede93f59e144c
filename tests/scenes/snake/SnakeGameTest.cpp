// The snake model: start positions, the computer player's rules, scoring, drawing and long runs.
#include "scenes/snake/SnakeGame.h"

#include "../support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace noctivar::scenes;
using noctivar::engine::SettingValue;
using P = SnakeGame::P;

namespace {

// Builds a Config from columns, rows and moves per second. stepInterval is the reciprocal, so the
// default speed of 12 gives one move every 1/12 s.
SnakeGame::Config board(int cols, int rows, double speed = 12) {
  SnakeGame::Config c;
  c.cols = cols;
  c.rows = rows;
  c.stepInterval = 1 / speed;
  return c;
}

// The invariants of every moment of play.
void expectSound(const SnakeGame& g) {
  // A cell that appears twice makes insert's second member false, which is how overlap is caught.
  std::set<std::pair<int, int>> cells;
  for (size_t i = 0; i < g.snake().size(); ++i) {
    P p = g.snake()[i];
    ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x < g.cols() && p.y < g.rows()) << "off the board";
    ASSERT_TRUE(cells.insert({p.x, p.y}).second) << "the snake overlaps itself";
    if (i > 0) {
      P q = g.snake()[i - 1];
      // Neighbouring body cells must be exactly one Manhattan step apart, so a diagonal link or a
      // gap fails.
      ASSERT_EQ(std::abs(p.x - q.x) + std::abs(p.y - q.y), 1) << "body not contiguous";
    }
  }
  // The food-under-snake check only runs while blink() is not positive; while blink is positive,
  // covered food is accepted.
  if (g.blink() <= 0) { ASSERT_FALSE(cells.count({g.food().x, g.food().y})) << "food under the snake"; }
}

} // namespace

TEST(SnakeGame, SettingsChooseBoardSpeedScreenAndScore) {
  // From these settings, large gives a 32 × 18 board and speed 20 gives a step of 1/20 s.
  auto c = SnakeGame::Config::from(scenetest::rawSettings({{"board", SettingValue::choice("large")},
                                                          {"speed", SettingValue::number(20)},
                                                          {"screen", SettingValue::choice("blue")},
                                                          {"score", SettingValue::boolean(true)}}));
  EXPECT_EQ(c.cols, 32);
  EXPECT_EQ(c.rows, 18);
  EXPECT_DOUBLE_EQ(c.stepInterval, 1.0 / 20);
  EXPECT_EQ(c.lit, 0xFF0E2233u);
  EXPECT_EQ(c.background, 0xFF7FB3D5u);
  EXPECT_TRUE(c.showScore);
  auto d = SnakeGame::Config::from(
      scenetest::rawSettings({{"board", SettingValue::choice("huge")}, {"screen", SettingValue::choice("pink")}}));
  EXPECT_EQ(d.cols, 22) << "an unknown board is medium";
  EXPECT_EQ(d.unlit, 0xFF9BBC4Eu) << "an unknown screen is green";
  EXPECT_DOUBLE_EQ(d.stepInterval, 1.0) << "missing speed counts as 1";
  EXPECT_FALSE(d.showScore);
  // A speed of 0.2 gives the same 1 s step as a missing speed.
  auto slow = SnakeGame::Config::from(scenetest::rawSettings({{"speed", SettingValue::number(0.2)}}));
  EXPECT_DOUBLE_EQ(slow.stepInterval, 1.0);
}

TEST(SnakeGame, StartsWithFourCellsLeftOfTheHeadOnEveryBoard) {
  struct Case {
    int cols, rows, w, h;
    P head;
  };
  // Each case pairs a board with its expected canvas size and head cell, e.g. 22 × 12 gives a 92 ×
  // 61 canvas with the head at (5, 6).
  for (const Case& k : {Case{22, 12, 92, 61, {5, 6}}, Case{16, 9, 68, 49, {4, 4}}, Case{32, 18, 132, 85, {8, 9}}}) {
    SnakeGame g(board(k.cols, k.rows), 7);
    // The body trails left of the head in a straight row, matching the starting direction (1, 0).
    EXPECT_EQ(g.snake(), (std::vector<P>{k.head, {k.head.x - 1, k.head.y}, {k.head.x - 2, k.head.y},
                                         {k.head.x - 3, k.head.y}}));
    EXPECT_EQ(g.direction(), (P{1, 0}));
    EXPECT_EQ(g.canvas().width(), k.w);
    EXPECT_EQ(g.canvas().height(), k.h);
    expectSound(g);
  }
}

TEST(SnakeGame, SameSeedSameGameDifferentSeedDifferentFood) {
  // a and b share seed 42 and must match at every frame, random state included. c differs only in
  // its seed, and its food only has to differ once in 6000 frames (100 s).
  SnakeGame a(board(16, 9, 30), 42), b(board(16, 9, 30), 42), c(board(16, 9, 30), 43);
  bool differs = false;
  for (int i = 0; i < 6000; ++i) {
    a.update(1.0 / 60);
    b.update(1.0 / 60);
    c.update(1.0 / 60);
    ASSERT_EQ(a.snake(), b.snake());
    ASSERT_EQ(a.food(), b.food());
    ASSERT_EQ(a.score(), b.score());
    ASSERT_EQ(a.random(), b.random());
    differs = differs || !(a.food() == c.food());
  }
  EXPECT_TRUE(differs);
}

TEST(SnakeGame, MovesAtItsSpeedAndOnlyAQuarterSecondPerUpdate) {
  SnakeGame g(board(22, 12, 12), 1);
  // Four updates of 0.25 s at 12 moves per second make 1 s, so 12 moves.
  for (int i = 0; i < 4; ++i) g.update(0.25);
  EXPECT_EQ(g.moves(), 12);
  SnakeGame h(board(22, 12, 12), 1);
  // A single 1 s update is cut to 0.25 s, so only 3 moves happen.
  h.update(1.0);
  EXPECT_EQ(h.moves(), 3);
  // Negative and NaN deltas add no moves.
  h.update(-1);
  h.update(std::nan(""));
  EXPECT_EQ(h.moves(), 3);
}

TEST(SnakeGame, RefusesFoodThatWouldTrapItAndFollowsItsTail) {
  // 4 × 3 board; the food sits in the corner pocket (0, 2): eating it leaves the head walled in.
  //   y0  B B B T
  //   y1  B B . .
  //   y2  F H . .
  SnakeGame g(board(4, 3), 1);
  // setPosition takes the body head first, then the food cell; this body is the one in the picture
  // above.
  g.setPosition({{1, 2}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {2, 0}, {3, 0}}, {0, 2});
  // The food is reachable, so choosing the tail's path is a refusal, not a lack of route.
  ASSERT_TRUE(g.path({0, 2}, g.snake()));
  EXPECT_EQ(g.chooseMove(), (P{2, 2})) << "the first step of the path to the tail, not the food";
}

TEST(SnakeGame, MovesOntoItsTailWhenThatIsTheOnlyFreeNeighbour) {
  SnakeGame g(board(3, 2), 1);
  // Four of the six cells are body. The head at (0, 0) has (1, 0) as its neck, so the tail at (0,
  // 1) is its only other neighbour.
  g.setPosition({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {2, 1});
  EXPECT_EQ(g.chooseMove(), (P{0, 1}));
  // Just over one interval forces exactly one move. The tail leaves (0, 1) in that same move, so
  // the head lands there without overlap and the length stays four.
  g.update(1.0 / 12 + 1e-9);
  EXPECT_EQ(g.snake(), (std::vector<P>{{0, 1}, {0, 0}, {1, 0}, {1, 1}}));
}

TEST(SnakeGame, PathsAndFreeSpace) {
  SnakeGame g(board(5, 5), 1);
  g.setPosition({{2, 2}, {1, 2}, {0, 2}}, {4, 4});
  EXPECT_EQ(*g.path({2, 2}, g.snake()), (std::vector<P>{{2, 2}})) << "a target on the head";
  EXPECT_EQ(*g.path({4, 2}, g.snake()), (std::vector<P>{{3, 2}, {4, 2}}));
  // With an empty body, path finds no route.
  EXPECT_FALSE(g.path({1, 1}, {}));
  // Neighbour order right, left, down, up decides between equal routes.
  EXPECT_EQ(*g.path({3, 3}, g.snake()), (std::vector<P>{{3, 2}, {3, 3}}));
  // The corner (0, 0) has only the right and down neighbours on the board, in that order.
  EXPECT_EQ(g.neighbours({0, 0}), (std::vector<P>{{1, 0}, {0, 1}}));
  EXPECT_EQ(g.freeSpace({4, 4}), 22) << "25 cells less the snake";
  SnakeGame big(board(32, 18), 1);
  // Unlike the 5 × 5 case, this count stays far below the 572 cells free on 32 × 18, between 200
  // and 203.
  int space = big.freeSpace({20, 10});
  EXPECT_GE(space, 200);
  EXPECT_LE(space, 203);
}

TEST(SnakeGame, MealsScoreNineAndTheBestSurvivesRestarts) {
  SnakeGame g(board(12, 2, 30), 5); // small enough to end soon; 12 columns keep the start on the board
  int lastScore = 0, games = g.games();
  bool restarted = false;
  // Runs at most 60 s of 1/120 s frames and stops at the first restart, seen as games() growing.
  for (int i = 0; i < 120 * 60 && !restarted; ++i) {
    g.update(1.0 / 120);
    // Each meal adds 9, so every frame's score is a multiple of 9.
    EXPECT_EQ(g.score() % 9, 0);
    if (g.games() > games) {
      restarted = true;
      EXPECT_EQ(g.score(), 0);
      // lastScore is the previous frame's score, the one the finished game ended with, which best
      // must now hold.
      EXPECT_EQ(g.best(), lastScore);
      EXPECT_EQ(g.snake().size(), 4u);
    }
    lastScore = g.score();
  }
  EXPECT_TRUE(restarted) << "a 12 × 2 board fills up or traps the snake within a minute";
}

TEST(SnakeGame, LongRunsNeverOverlapOrLeaveTheBoard) {
  struct Case {
    int cols, rows;
    uint64_t seed;
  };
  for (const Case& k : {Case{16, 9, 1}, Case{22, 12, 2}, Case{32, 18, 3}, Case{12, 2, 4}, Case{12, 3, 5}, Case{13, 4, 6}}) {
    SnakeGame g(board(k.cols, k.rows, 30), k.seed);
    // Boards over 100 cells (16 × 9 = 144 and larger) run 240 s of frames; the small ones (at most
    // 13 × 4 = 52) run 120 s.
    int64_t ticks = k.cols * k.rows > 100 ? 120 * 240 : 120 * 120;
    for (int64_t i = 0; i < ticks; ++i) {
      g.update(1.0 / 120);
      expectSound(g);
      // A failed ASSERT inside expectSound only leaves that helper, so the run is stopped here,
      // reporting board and tick.
      if (::testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << "board " << k.cols << "x" << k.rows << " tick " << i;
        return;
      }
    }
    // At 30 moves per second, even 120 s allows 3600 moves, so more than 1000 shows the game kept
    // moving across restarts.
    EXPECT_GT(g.moves(), 1000);
  }
}

TEST(SnakeGame, DrawsTheLcdPicture) {
  SnakeGame::Config c = board(16, 9);
  SnakeGame g(c, 3);
  g.setPosition({{2, 1}, {1, 1}, {1, 2}}, {5, 5});
  g.draw();
  const auto& cv = g.canvas();
  EXPECT_EQ(cv.pixel(0, 0), c.background);
  // The frame starts at (1, 8) and cells are 4 pixels apart. Cell (cx, cy) starts at (2 + 4cx, 9 +
  // 4cy), so the head (2, 1) covers x 10..12, y 13..15.
  EXPECT_EQ(cv.pixel(1, 8), c.lit) << "frame corner";
  EXPECT_EQ(cv.pixel(4 * 16 + 2, 8 + 4 * 9 + 1), c.lit) << "opposite frame corner";
  EXPECT_EQ(cv.pixel(2 + 4 * 3, 9 + 4 * 3), c.unlit) << "empty playfield";
  // Head block at (10..12, 13..15) with its eye, the gap towards (1, 1) closed at column 9.
  EXPECT_EQ(cv.pixel(10, 13), c.lit);
  EXPECT_EQ(cv.pixel(11, 14), c.background) << "the eye";
  EXPECT_EQ(cv.pixel(9, 14), c.lit) << "gap to the left neighbour closed";
  EXPECT_EQ(cv.pixel(6, 16), c.lit) << "gap downwards from (1, 1) closed at row 16";
  EXPECT_EQ(cv.pixel(9, 16), c.unlit) << "no gap where no neighbour follows";
  // Food at (5, 5): four pixels around the empty centre (23, 30).
  EXPECT_EQ(cv.pixel(23, 29), c.lit);
  EXPECT_EQ(cv.pixel(22, 30), c.lit);
  EXPECT_EQ(cv.pixel(23, 30), c.unlit);
  // Score "0000" at (2, 2): the first 0's top row is lit; "HI 0000" right-aligned.
  EXPECT_EQ(cv.pixel(2, 2), c.lit);
  // "HI 0000" is seven glyphs of 4 pixels less the last gap, 27 pixels, ending 2 pixels from the
  // right edge.
  int hiX = cv.width() - (4 * 7 - 1) - 2;
  EXPECT_EQ(cv.pixel(hiX, 2), c.lit) << "H";
  EXPECT_EQ(cv.pixel(hiX + 1, 2), c.background);

  SnakeGame::Config quiet = c;
  quiet.showScore = false;
  SnakeGame q(quiet, 3);
  q.draw();
  // Without the score, the top eight rows hold only background.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < q.canvas().width(); ++x) ASSERT_EQ(q.canvas().pixel(x, y), c.background);
}
