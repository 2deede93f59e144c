// What a block-drop frame draws: layout, ghost, fade, flash, text and preview.
#include "scenes/block-drop/BlockDropFrame.h"

#include <gtest/gtest.h>

using namespace noctivar::scenes;
using noctivar::engine::Float4;
using noctivar::engine::TextAtlas;

namespace {

// Built once on first call and reused by every test here, so each build call gets the same atlas.
// It is made without a device.
const TextAtlas& atlas() {
  static const TextAtlas a(nullptr, " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz:.,!?%-+/'()#*@&",
                           "Menlo-Bold", 64);
  return a;
}

// Starts from the default config and overrides only the ghost switch and the glow strength, so
// ghost on with glow 0.5 is the baseline for these tests.
BlockDropGame::Config config(bool ghost = true, float glow = 0.5f) {
  BlockDropGame::Config c;
  c.ghost = ghost;
  c.glow = glow;
  return c;
}

} // namespace

TEST(BlockDropFrame, LaysTheWellOutInTheMiddle) {
  BlockDropGame g(config(), 1);
  BlockDropFrame f;
  // At 1920 × 1080 the cell is floor(1080 × 0.86 / 20) = 46. The 10 × 20 board is then 460 × 920,
  // placed at x (1920 − 460) / 2 = 730 and y (1080 − 920) / 2 = 80.
  f.build(g, 1920, 1080, atlas());
  // cell = floor(1080 × 0.86 / 20) = 46; the board is 460 × 920 at (730, 80).
  // The frame, 6 pixels wider than the board on every side (four strips around the well), the well,
  // then 9 column lines.
  ASSERT_EQ(f.frame.size(), 4u + 1u + 9u);
  // The top strip starts 6 px up and left of the board, at (724, 74), and is 460 + 2 × 6 = 472
  // wide. The bottom strip sits at y 80 + 920 = 1000, and the right strip at x 730 + 460 = 1190.
  EXPECT_EQ(f.frame[0].rect, (Float4{724, 74, 472, 6}));
  EXPECT_EQ(f.frame[1].rect, (Float4{724, 1000, 472, 6}));
  EXPECT_EQ(f.frame[2].rect, (Float4{724, 80, 6, 920}));
  EXPECT_EQ(f.frame[3].rect, (Float4{1190, 80, 6, 920}));
  EXPECT_EQ(f.frame[4].rect, (Float4{730, 80, 460, 920}));
  EXPECT_EQ(f.frame[4].color, (Float4{0.03f, 0.035f, 0.06f, 1}));
  // The first of the nine interior column lines is at 730 + 46 = 776. It is one pixel wide and
  // nearly transparent.
  EXPECT_EQ(f.frame[5].rect, (Float4{776, 80, 1, 920}));
  EXPECT_FLOAT_EQ(f.frame[5].color.w, 0.035f);
  // One text quad per glyph: four for NEXT, five for LINES and one for the score digit. The glyph
  // height is 0.9 of a cell.
  EXPECT_EQ(f.text.size(), 4u + 5u + 1u) << "NEXT, LINES and 0";
  EXPECT_FLOAT_EQ(f.text[0].rect.w, 0.9f * 46);
  ASSERT_EQ(f.preview.size(), 4u);
  EXPECT_FLOAT_EQ(f.preview[0].rect.z, 0.8f * 46);
  // Alpha 0.18 marks ghost quads throughout this file, so all four blocks being ghosts means none
  // of the falling piece is drawn yet.
  ASSERT_EQ(f.blocks.size(), 4u) << "the first piece starts above the board: only its ghost shows";
  for (const auto& q : f.blocks) EXPECT_FLOAT_EQ(q.color.w, 0.18f);
  EXPECT_TRUE(f.flash.empty());
}

TEST(BlockDropFrame, GhostShowsTheLandingRowUntilThePieceRestsThere) {
  BlockDropGame g(config(), 3);
  BlockDropFrame f;
  bool sawGhost = false;
  // Ten seconds at 120 steps a second. Frames where rows are flashing, or where the piece is still
  // above the board, are skipped.
  for (int i = 0; i < 120 * 10; ++i) {
    g.simulate(1.0f / 120);
    if (!g.clearing().empty() || g.pos().y < 0) continue;
    f.build(g, 1920, 1080, atlas());
    int ghosts = 0;
    for (const auto& q : f.blocks) ghosts += q.color.w == 0.18f ? 1 : 0;
    // Finds the landing row by stepping down one row at a time while the piece still fits, so a
    // ghost is expected exactly when this differs from the current row.
    int landing = g.pos().y;
    while (g.fits(g.kind(), g.rotation(), g.pos().x, landing + 1, g.board())) ++landing;
    if (landing == g.pos().y) {
      EXPECT_EQ(ghosts, 0) << "resting on its landing row: no ghost";
      EXPECT_GE(f.glows.size(), 4u);
    } else {
      EXPECT_EQ(ghosts, 4);
      sawGhost = true;
    }
  }
  EXPECT_TRUE(sawGhost);

  // With ghost off and glow 0, no quad may carry the ghost alpha and no glow quads are produced.
  BlockDropGame plain(config(false, 0), 3);
  for (int i = 0; i < 120 * 2; ++i) plain.simulate(1.0f / 120);
  f.build(plain, 1920, 1080, atlas());
  for (const auto& q : f.blocks) EXPECT_NE(q.color.w, 0.18f);
  EXPECT_TRUE(f.glows.empty()) << "glow 0 draws no glows";
}

TEST(BlockDropFrame, FadeDimsTheBoardAndHidesThePiece) {
  BlockDropGame g(config(), 2);
  // Each row has one gap, at column y % 10, so 200 − 20 = 180 cells are filled. The spawn that
  // follows finds no placement, and the game is over.
  std::vector<int> board(10 * 20, 1);
  for (int y = 0; y < 20; ++y) board[size_t(y * 10 + y % 10)] = 0;
  g.setBoard(board);
  g.spawnNow();
  ASSERT_GT(g.fade(), 0);
  // 72 steps are 0.6 s, about half the fade that the game test shows ending between 1.19 s and
  // 1.22 s. That leaves board alpha near 0.5 and the glow alpha at 0.5 × 0.12 × 0.5.
  for (int i = 0; i < 72; ++i) g.simulate(1.0f / 120); // about halfway
  BlockDropFrame f;
  f.build(g, 1920, 1080, atlas());
  EXPECT_EQ(f.blocks.size(), 180u) << "board cells only";
  EXPECT_NEAR(f.blocks[0].color.w, 0.5f, 0.01f);
  EXPECT_NEAR(f.glows[0].color.w, 0.5f * 0.12f * 0.5f, 0.001f);
}

TEST(BlockDropFrame, ClearingRowsFlashAndFade) {
  BlockDropGame g(config(), 11);
  std::vector<int> board(10 * 20, 0);
  // Only the bottom row is full, so once play locks a piece it is listed for clearing.
  for (int x = 0; x < 10; ++x) board[size_t(19 * 10 + x)] = 2;
  g.setBoard(board);
  for (int i = 0; i < 120 * 10 && g.clearing().empty(); ++i) g.simulate(1.0f / 120);
  ASSERT_FALSE(g.clearing().empty());
  BlockDropFrame f;
  f.build(g, 1920, 1080, atlas());
  ASSERT_EQ(f.flash.size(), g.clearing().size());
  // The last flash quad spans row 19: y = 80 + 19 × 46 = 954, the full board width of 460, and one
  // cell high. At the start of the flash it is at alpha 0.85.
  EXPECT_EQ(f.flash.back().rect, (Float4{730, 80 + 19 * 46, 460, 46}));
  EXPECT_FLOAT_EQ(f.flash.back().color.w, 0.85f);
}
