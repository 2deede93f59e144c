// The block-drop model: pieces, the bag, the placement search, clearing, topping out and long runs.
#include "scenes/block-drop/BlockDropGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace noctivar::scenes;
using noctivar::engine::SceneRandom;
using noctivar::engine::SceneSettings;
using noctivar::engine::SettingValue;
using Cell = BlockDropGame::Cell;

namespace {

// Only width and drop speed vary here; every other field keeps its default.
BlockDropGame::Config config(int width, float drop = 1.4f) {
  BlockDropGame::Config c;
  c.width = width;
  c.dropSpeed = drop;
  return c;
}

// Runs until the game has spawned `n` more pieces (or a minute of play passed), step by step.
void runSpawns(BlockDropGame& g, int n) {
  // Stops at `target` spawns, or after 120 × 60 steps (60 s of play), so a game that stalls cannot
  // hang the test.
  int64_t target = g.spawns() + n;
  for (int i = 0; i < 120 * 60 && g.spawns() < target; ++i) g.update(1.0 / 120);
}

} // namespace

TEST(BlockDropGame, SettingsPickWidthSpeedAndPalette) {
  SceneSettings s;
  s.values() = {{"width", SettingValue::number(12.4)},
                {"drop", SettingValue::number(2)},
                {"ghost", SettingValue::boolean(false)},
                {"glow", SettingValue::number(0.25)},
                {"palette", SettingValue::choice("mono")}};
  // A width of 12.4 must come out as 12. A palette choice of mono gives grey colours, and the test
  // below expects sunset to give the same colours as neonColors().
  auto c = BlockDropGame::Config::from(s);
  EXPECT_EQ(c.width, 12);
  EXPECT_FLOAT_EQ(c.dropSpeed, 2);
  EXPECT_FALSE(c.ghost);
  EXPECT_FLOAT_EQ(c.glow, 0.25f);
  EXPECT_EQ(c.colors[1], (BlockDropGame::RGB{0.8f, 0.8f, 0.8f}));
  s.values()["palette"] = SettingValue::choice("sunset");
  EXPECT_EQ(BlockDropGame::Config::from(s).colors, BlockDropGame::neonColors());
}

TEST(BlockDropGame, PiecesRotateInTheirBoxes) {
  EXPECT_EQ(BlockDropGame::cells(0, 1), (BlockDropGame::Piece{{{2, 0}, {2, 1}, {2, 2}, {2, 3}}}));
  EXPECT_EQ(BlockDropGame::cells(2, 1), (BlockDropGame::Piece{{{2, 1}, {1, 0}, {1, 1}, {1, 2}}}));
  for (int kind = 0; kind < 7; ++kind) {
    // Rotation is taken modulo 4, with negatives wrapping forward: −1 acts as 3 and −6 as 2.
    EXPECT_EQ(BlockDropGame::cells(kind, 4), BlockDropGame::cells(kind, 0));
    EXPECT_EQ(BlockDropGame::cells(kind, -1), BlockDropGame::cells(kind, 3));
    EXPECT_EQ(BlockDropGame::cells(kind, -6), BlockDropGame::cells(kind, 2));
  }
}

TEST(BlockDropGame, SpawnsAboveTheBoardAtTheMiddleColumn) {
  // The spawn column matches (width − 4) / 2: 2 for width 8, 3 for 10 and 5 for 14. Every piece
  // starts at row −2.
  for (auto [width, column] : std::vector<std::pair<int, int>>{{8, 2}, {10, 3}, {14, 5}}) {
    BlockDropGame g(config(width), 9);
    EXPECT_EQ(g.pos(), (Cell{column, -2}));
    EXPECT_EQ(g.rotation(), 0);
    // Shifting rotation 0's cells up by 2 must leave all of them above row 0.
    for (Cell c : BlockDropGame::cells(g.kind(), 0)) EXPECT_LT(c.y - 2, 0) << "entirely above the board";
  }
}

TEST(BlockDropGame, SameSeedPlaysTheSameGame) {
  // Boards, positions and random state are compared at every step for 90 s. Seed 78 only has to
  // diverge on the board at some point.
  BlockDropGame a(config(10), 77), b(config(10), 77), c(config(10), 78);
  bool differs = false;
  for (int i = 0; i < 120 * 90; ++i) {
    a.update(1.0 / 120);
    b.update(1.0 / 120);
    c.update(1.0 / 120);
    ASSERT_EQ(a.board(), b.board());
    ASSERT_EQ(a.pos(), b.pos());
    ASSERT_EQ(a.random(), b.random());
    differs = differs || a.board() != c.board();
  }
  EXPECT_GT(a.spawns(), 50);
  EXPECT_TRUE(differs);
}

TEST(BlockDropGame, PlacementSearchSpendsOneDrawPerLandingCandidate) {
  BlockDropGame g(config(10), 5);
  // Candidates whose cells leave the well at (x, −2) are skipped without a draw; the I piece stood
  // on end (rotation 1, cells in its third column) may start at column −2.
  EXPECT_TRUE(g.dropY(0, 1, -2, g.board()));
  // Rotation 0 at x −1 would put a cell in column −1, so no landing row exists.
  EXPECT_FALSE(g.dropY(0, 0, -1, g.board()));
  EXPECT_EQ(*g.dropY(0, 1, -2, g.board()), 16);
  int landing = 0;
  for (int r = 0; r < 4; ++r)
    for (int x = -2; x < 10; ++x) landing += g.dropY(g.nextKind(), r, x, g.board()) ? 1 : 0;
  SceneRandom expected = g.random();
  // When the bag is empty, the spawn first refills it with six bounded draws, integer(7) down to
  // integer(2), before the search draws start.
  if (g.bag().empty()) {
    // Refilling the bag draws six times first.
    for (int i = 6; i >= 1; --i) expected.integer(i + 1);
  }
  for (int i = 0; i < landing; ++i) expected.next();
  g.spawnNow();
  // Comparing whole generator states checks the number and the order of the draws, not just the
  // piece that was chosen.
  EXPECT_EQ(g.random(), expected);
}

TEST(BlockDropGame, TheBagDealsPermutationsAndTheSidebarShowsTheNextPiece) {
  BlockDropGame g(config(8, 4), 3);
  std::vector<int> dealt{g.kind()};
  int expectedNext = g.nextKind();
  int64_t spawns = g.spawns();
  // One simulated hour at most, stopping at 700 dealt pieces. Each new kind must equal the preview
  // shown before that spawn.
  for (int i = 0; i < 120 * 3600 && dealt.size() < 700; ++i) {
    g.update(1.0 / 120);
    if (g.spawns() != spawns) {
      spawns = g.spawns();
      ASSERT_EQ(g.kind(), expectedNext);
      dealt.push_back(g.kind());
      expectedNext = g.nextKind();
    }
  }
  ASSERT_GE(dealt.size(), 700u);
  EXPECT_GE(g.gamesOver(), 1) << "the bag runs on across game overs";
  // Groups are aligned on the very first piece. Each run of seven must sort to 0–6, so the bag
  // deals whole permutations even across a game over.
  for (size_t i = 0; i + 7 <= dealt.size(); i += 7) {
    std::vector<int> group(dealt.begin() + long(i), dealt.begin() + long(i) + 7);
    std::sort(group.begin(), group.end());
    ASSERT_EQ(group, (std::vector<int>{0, 1, 2, 3, 4, 5, 6})) << "pieces " << i + 1 << " to " << i + 7;
  }
}

TEST(BlockDropGame, FullRowsFlashTogetherAndAreRemovedInOneGo) {
  BlockDropGame g(config(10), 11);
  std::vector<int> board(10 * 20, 0);
  // Rows 18 and 19 are full. The marker at (4, 17) must land in row 19 once both rows are removed
  // together.
  for (int x = 0; x < 10; ++x) board[size_t(18 * 10 + x)] = board[size_t(19 * 10 + x)] = 3;
  board[size_t(17 * 10 + 4)] = 5; // a marker that must move down two rows
  g.setBoard(board);
  for (int i = 0; i < 120 * 10 && g.clearing().empty(); ++i) g.simulate(1.0f / 120);
  ASSERT_EQ(g.clearing(), (std::vector<int>{18, 19}));
  // The flash lasts 0.35 s. After 41 steps (0.3417 s) nothing has changed. The 42nd step removes
  // both rows, counts two lines and spawns the next piece in the same step.
  EXPECT_FLOAT_EQ(g.clearTimer(), 0.35f);
  int64_t spawns = g.spawns();
  for (int i = 0; i < 41; ++i) g.simulate(1.0f / 120); // 0.3417 s: still flashing
  EXPECT_EQ(g.clearing().size(), 2u);
  EXPECT_EQ(g.spawns(), spawns);
  g.simulate(1.0f / 120);
  EXPECT_TRUE(g.clearing().empty());
  EXPECT_EQ(g.lines(), 2);
  EXPECT_EQ(g.spawns(), spawns + 1);
  EXPECT_EQ(g.at(4, 19), 5);
  EXPECT_TRUE(g.fullRows(g.board()).empty());
}

TEST(BlockDropGame, AFullWellTopsOutFadesAndStartsOverEmpty) {
  BlockDropGame g(config(10), 2);
  // Every row holds one gap, staggered so that only the top row's gap is reachable from above: no
  // piece can land with all four cells on the board.
  std::vector<int> board(10 * 20, 1);
  // The gaps are staggered at column y % 10, so no piece can land fully on the board, and spawnNow
  // tops out at once.
  for (int y = 0; y < 20; ++y) board[size_t(y * 10 + y % 10)] = 0;
  g.setBoard(board);
  g.spawnNow();
  EXPECT_GT(g.fade(), 0) << "the game is over";
  EXPECT_EQ(g.gamesOver(), 1);
  int64_t spawns = g.spawns();
  // The fade value grows with time and freezes play. After 143 steps (1.19 s) it is still running,
  // with the board and the spawn count untouched. Three more steps (1.2167 s) end it with an empty
  // board, a zero line count and one new spawn.
  for (int i = 0; i < 143; ++i) g.simulate(1.0f / 120); // 1.19 s: still fading, nothing moves
  EXPECT_GT(g.fade(), 1.1f);
  EXPECT_EQ(g.board(), board);
  EXPECT_EQ(g.spawns(), spawns);
  for (int i = 0; i < 3; ++i) g.simulate(1.0f / 120);
  EXPECT_EQ(g.fade(), 0);
  EXPECT_EQ(g.lines(), 0);
  EXPECT_TRUE(std::all_of(g.board().begin(), g.board().end(), [](int v) { return v == 0; }));
  EXPECT_EQ(g.spawns(), spawns + 1);
  // Three further spawns without a second game over show that play continues normally on the
  // cleared well.
  runSpawns(g, 3);
  EXPECT_EQ(g.gamesOver(), 1) << "play goes on";
}

TEST(BlockDropGame, APieceLockedPartlyAboveTheTopKeepsItsCellsOnTheBoard) {
  BlockDropGame g(config(10), 4);
  // Columns filled to row 1 leave one free row on top; the falling piece locks with cells above it.
  std::vector<int> board(10 * 20, 0);
  // Rows 1–19 are full except for column y % 9, leaving row 0 empty. A piece that locks there
  // keeps its on-board cells in row 0 while the rest sit above the top.
  for (int y = 1; y < 20; ++y)
    for (int x = 0; x < 10; ++x)
      if (x != (y % 9)) board[size_t(y * 10 + x)] = 2;
  g.setBoard(board);
  int64_t spawns = g.spawns();
  // Runs until the next spawn, at most 5 s, which is the spawn that finds no placement.
  for (int i = 0; i < 120 * 5 && g.spawns() == spawns; ++i) g.simulate(1.0f / 120);
  int top = 0;
  for (int x = 0; x < 10; ++x) top += g.at(x, 0) != 0;
  EXPECT_GT(top, 0) << "the on-board cells stayed";
  EXPECT_LT(top, 4);
  EXPECT_GT(g.fade(), 0) << "and the next spawn found no placement";
}

TEST(BlockDropGame, LongRunsKeepTheWellSoundAndRestartAfterToppingOut) {
  for (uint64_t seed : {1, 2, 3}) {
    // A narrow well of width 8 at drop speed 4 over one hour per seed, sampled every 600 steps (5
    // s).
    BlockDropGame g(config(8, 4), seed);
    int64_t gameOvers = 0;
    for (int i = 0; i < 120 * 3600; ++i) {
      g.update(1.0 / 120);
      if (g.gamesOver() != gameOvers) {
        gameOvers = g.gamesOver();
        ASSERT_GT(g.fade(), 0);
      }
      if (i % 600 == 0) {
        // Board values must stay within 0–7. A full row may exist only while it is flashing, and
        // the piece's x must stay within −2 to 7.
        for (int v : g.board()) ASSERT_TRUE(v >= 0 && v <= 7);
        if (g.clearing().empty()) { ASSERT_TRUE(g.fullRows(g.board()).empty()) << "full rows always clear"; }
        ASSERT_GE(g.pos().x, -2);
        ASSERT_LT(g.pos().x, 8);
      }
    }
    EXPECT_GE(gameOvers, 1) << "seed " << seed << ": a narrow fast well tops out within an hour";
    EXPECT_GT(g.spawns(), 5000);
  }
}
