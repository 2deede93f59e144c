// Digital rain: layout, columns, flicker, the quads of a frame, and the glyph atlas.
#include "scenes/digital-rain/DigitalRain.h"
#include "scenes/digital-rain/DigitalRainScene.h"

#include "engine/gfx2d/FontRegistry.h"
#include "engine/gfx2d/Graphemes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace noctivar::scenes;
using noctivar::engine::SceneRandom;
using noctivar::engine::SceneSettings;
using noctivar::engine::SettingValue;
using noctivar::engine::SpriteQuad;
using Column = DigitalRain::Column;

namespace {

// Builds a Config with glow, mirroring, trail length and density set; every other field keeps
// Config's defaults.
DigitalRain::Config config(float glow = 0.5f, bool mirror = true, int trail = 32, float density = 0.9f) {
  DigitalRain::Config c;
  c.glow = glow;
  c.mirror = mirror;
  c.trail = trail;
  c.density = density;
  return c;
}

// Builds a column with every glyph slot set to index 0 and the column active. Its speed stays at
// the default, so tests set it themselves where it matters.
Column column(float head, int length, int rows) {
  Column c;
  c.head = head;
  c.length = length;
  c.glyphs.assign(size_t(rows), 0);
  c.active = true;
  return c;
}

} // namespace

TEST(DigitalRain, SettingsAndTints) {
  SceneSettings s(DigitalRainScene::descriptor().settings,
                  {{"trail", SettingValue::number(20.4)}, {"color", SettingValue::choice("amber")}});
  auto c = DigitalRain::Config::from(s);
  // 20.4 is truncated to 20 rows.
  EXPECT_EQ(c.trail, 20);
  EXPECT_FLOAT_EQ(c.pointSize, 18);
  EXPECT_TRUE(c.mirror);
  EXPECT_EQ(DigitalRain::tint("amber"), (std::array<float, 3>{1.0f, 0.72f, 0.25f}));
  // An unknown colour such as "purple" takes the green tint.
  EXPECT_EQ(DigitalRain::tint("purple"), DigitalRain::tint("green"));
}

TEST(DigitalRain, LayoutCountsColumnsAndRows) {
  DigitalRain rain(config(), 1);
  // The constructor lays out 1920 × 1080 at scale 1: 1920 / 18 = 106.7 gives 106 columns, and 1080
  // / 21.24 = 50.8 gives 50 rows plus one.
  EXPECT_EQ(rain.columns().size(), 106u) << "1920 / 18";
  EXPECT_EQ(rain.rows(), 51) << "1080 / 21.24 truncated, plus one";
  EXPECT_FLOAT_EQ(rain.cellHeight(), 18 * 1.18f);
  const auto state = rain.random().state();
  // A re-layout that yields the same counts draws nothing, so the existing columns stay.
  rain.layout(1920, 1080, 1);
  EXPECT_EQ(rain.random().state(), state) << "the same counts keep the columns";

  // At scale 2 the cell is 36 pixels wide on a 1280 × 720 surface, and 1280 / 36 = 35.5 gives 35
  // columns, the same count as 640 / 18. 720 / 42.48 = 16.9 gives 16 rows plus one.
  rain.layout(640, 360, 2);
  EXPECT_EQ(rain.columns().size(), 35u) << "the scale cancels: 640 / 18";
  EXPECT_FLOAT_EQ(rain.cellWidth(), 36);
  EXPECT_FLOAT_EQ(rain.viewportWidth(), 1280);
  EXPECT_EQ(rain.rows(), 17);
  for (const Column& c : rain.columns()) EXPECT_EQ(c.glyphs.size(), 17u);

  // A scale of zero or not a number counts as 1; tiny and huge sizes stay within bounds.
  for (float bad : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0f}) {
    // Each of these scales is treated as 1, giving an 18-pixel cell and 35 columns.
    rain.layout(640, 360, bad);
    EXPECT_EQ(rain.columns().size(), 35u) << bad;
    EXPECT_FLOAT_EQ(rain.cellWidth(), 18) << bad;
  }
  rain.layout(1, 1, 1);
  EXPECT_EQ(rain.columns().size(), 1u);
  EXPECT_EQ(rain.rows(), 1);
  // The column count is capped at 4096, however wide the surface.
  rain.layout(1e9f, 16, 1);
  EXPECT_EQ(rain.columns().size(), 4096u);
}

TEST(DigitalRain, ColumnsDrawInTheirOrder) {
  // The draw order for the first column of a layout (initial) and a replacement (not).
  for (bool mirror : {true, false}) {
    DigitalRain rain(config(0.5f, mirror), 11);
    SceneRandom r(11);
    const int rows = 51;
    const Column& c = rain.columns()[0];
    // Each column draws, in turn, its length (0.6 to 1.4 times the trail, at least 4), its head in
    // [−rows, rows), its speed from 6 to 16, one index per glyph (plus a coin when mirroring) and
    // finally its active flag.
    EXPECT_EQ(c.length, std::max(int((float(r.unit()) * 0.79999995f + 0.6f) * 32), 4));
    EXPECT_EQ(c.head, 2 * float(rows) * float(r.unit()) - float(rows));
    EXPECT_EQ(c.speed, 1 * (float(r.unit()) * 10 + 6));
    int mirrored = 0;
    for (uint16_t g : c.glyphs) {
      uint16_t e = uint16_t(r.next() % 75);
      if (mirror && r.unit() < 0.5) e |= DigitalRain::mirrored;
      EXPECT_EQ(g, e);
      mirrored += (g & DigitalRain::mirrored) != 0;
    }
    EXPECT_EQ(c.active, r.unit() < double(0.9f));
    if (mirror) EXPECT_GT(mirrored, 0);
    else EXPECT_EQ(mirrored, 0);
  }
  DigitalRain on(config(0.5f, true), 11), off(config(0.5f, false), 11);
  // The mirror coins consume draws, so column 1 starts from a different point in the sequence.
  EXPECT_NE(on.columns()[1].length, off.columns()[1].length) << "mirror draws shift the sequence";

  DigitalRain rain(config(), 2);
  int active = 0;
  for (const Column& c : rain.columns()) {
    EXPECT_GE(c.head, -51);
    EXPECT_LT(c.head, 51);
    EXPECT_GE(c.speed, 6);
    EXPECT_LT(c.speed, 16);
    EXPECT_GE(c.length, int(0.6f * 32));
    EXPECT_LE(c.length, int(1.4f * 32));
    active += c.active;
  }
  // Density 0.9 over 106 columns expects about 95 active, and the bounds leave room for chance.
  EXPECT_GT(active, 80);
  EXPECT_LT(active, 106);
}

TEST(DigitalRain, FallenColumnsRestartAboveTheTop) {
  DigitalRain rain(config(), 4);
  // 100 / 21.24 = 4.7 gives 4 rows plus one, 5 in all.
  rain.layout(18, 100, 1); // one column of 5 rows
  ASSERT_EQ(rain.columns().size(), 1u);
  rain.columns()[0] = column(8, 4, 5);
  rain.columns()[0].speed = 60; // a row a step
  rain.update(1.0 / 60);
  // 60 rows a second for 1/60 s moves the head from 8 to 9. Its tail, 9 − 4 = 5, now sits on the
  // bottom edge of the 5 rows.
  EXPECT_FLOAT_EQ(rain.columns()[0].head, 9) << "its tail end has just reached the bottom";
  rain.update(1.0 / 60);
  const Column& c = rain.columns()[0];
  // Once the whole column is past the bottom, it restarts with its head between −1.25, a quarter
  // of the 5 rows, and 0.
  EXPECT_LE(c.head, 0) << "restarted up to a quarter screen above the top";
  EXPECT_GE(c.head, -5 * 0.25f);
  EXPECT_EQ(c.glyphs.size(), 5u);
}

TEST(DigitalRain, FlickerFlipsASixtiethOfTheSlotsEveryThirtiethOfASecond) {
  // Few slots: one flip per flicker tick, drawn as column, row, glyph (and mirror).
  DigitalRain rain(config(0.5f, false), 6);
  // 36 / 18 gives 2 columns, and 2 + 1 gives 3 rows.
  rain.layout(36, 21.24f * 2, 1); // 2 columns of 3 rows: 6 slots
  // Speed 0 and a length of 30 keep the columns from restarting, so the only draws are flicker
  // draws.
  for (Column& c : rain.columns()) c = column(1, 30, 3), c.speed = 0;
  SceneRandom r = rain.random();
  rain.update(1.0 / 60);
  // Flicker ticks every 1/30 s, so the first 1/60 s step draws nothing.
  EXPECT_EQ(rain.random(), r) << "no flicker after one step";
  rain.update(1.0 / 60);
  // The flip draws its column, then its row, then its glyph, and with mirroring off there is no
  // coin.
  const size_t c = size_t(r.next() % 2), row = size_t(r.next() % 3);
  const uint16_t g = uint16_t(r.next() % 75);
  EXPECT_EQ(rain.random(), r);
  EXPECT_EQ(rain.columns()[c].glyphs[row], g);

  // Many slots: 106 × 51 / 60 = 90 flips, three draws each without mirroring.
  DigitalRain big(config(0.5f, false), 6);
  for (Column& col : big.columns()) col.speed = 0;
  SceneRandom before = big.random();
  big.update(2.0 / 60);
  for (int i = 0; i < 90 * 3; ++i) before.next();
  EXPECT_EQ(big.random(), before);
}

TEST(DigitalRain, QuadsOfHeadTailAndGlow) {
  DigitalRain rain(config(0.5f), 3);
  // 21.24 × 9 / 21.24 = 9 gives 9 rows plus one, 10 in all.
  rain.layout(36, 21.24f * 9, 1); // 2 columns, 10 rows
  ASSERT_EQ(rain.rows(), 10);
  rain.columns()[0] = column(4.5f, 8, 10);
  rain.columns()[0].glyphs[4] = 13 | DigitalRain::mirrored;
  rain.columns()[1] = column(-0.5f, 8, 10);
  std::vector<SpriteQuad> glyphs, glows;
  rain.quads(glyphs, glows);
  // A head at 4.5 lies in row 4, and its 8-row trail is clipped at row 0, giving rows 0 to 4.
  ASSERT_EQ(glyphs.size(), 5u) << "rows 0 to 4; the column above the top draws nothing";
  ASSERT_EQ(glows.size(), 1u);
  // The quad side is 95% of the 21.24 cell height, 20.18, wider than the 18-pixel column, so it
  // overhangs equally on both sides.
  const float q = 18 * 1.18f * 0.95f;
  const SpriteQuad& head = glyphs[4];
  EXPECT_FLOAT_EQ(head.rect.x, (18 - q) / 2);
  EXPECT_FLOAT_EQ(head.rect.y, 4 * 18 * 1.18f);
  EXPECT_FLOAT_EQ(head.rect.z, q);
  // The head's red channel is 0.85 + 0.15 × 0.25.
  EXPECT_FLOAT_EQ(head.color.x, 0.85f + 0.15f * 0.25f);
  EXPECT_FLOAT_EQ(head.color.w, 1);
  // Glyph 13 sits in cell (1, 1), mirrored: the u ends swap.
  EXPECT_FLOAT_EQ(head.uv.z, 1.0f / 12 + 1.0f / 768);
  EXPECT_FLOAT_EQ(head.uv.x, 1.0f / 12 + 1.0f / 768 + 1.0f / 12 - 2.0f / 768);
  EXPECT_FLOAT_EQ(head.uv.y, 1.0f / 7 + 1.0f / 448);
  EXPECT_FLOAT_EQ(head.uv.w, 1.0f / 7 + 1.0f / 448 + 1.0f / 7 - 2.0f / 448);
  // Age 2 of 8.
  const float b = std::pow(1 - 2.0f / 8, 0.85f);
  EXPECT_FLOAT_EQ(glyphs[2].color.y, 1.0f * (0.5f + 0.5f * b));
  EXPECT_FLOAT_EQ(glyphs[2].color.w, 0.15f + 0.85f * b);
  EXPECT_LT(glyphs[0].uv.x, glyphs[0].uv.z) << "glyph 0 unmirrored";
  const float G = q * 2.6f;
  // The glow is 2.6 times the quad, centred on the head, and its alpha is glow × 0.45.
  EXPECT_FLOAT_EQ(glows[0].rect.x, head.rect.x - (G - q) / 2);
  EXPECT_FLOAT_EQ(glows[0].rect.z, G);
  EXPECT_FLOAT_EQ(glows[0].color.w, 0.5f * 0.45f);
  EXPECT_EQ(glows[0].uv, SpriteQuad::fullUV);

  // A head below the last row: only the tail rows on screen, no head, no glow.
  rain.columns()[0] = column(12.2f, 5, 10);
  rain.quads(glyphs, glows);
  // A head at 12.2 with length 5 reaches back to 7.2, so rows 7 to 9 show tail only, all below
  // full alpha.
  EXPECT_EQ(glyphs.size(), 3u) << "rows 7 to 9";
  EXPECT_TRUE(glows.empty());
  for (const SpriteQuad& g : glyphs) EXPECT_LT(g.color.w, 1);

  DigitalRain dark(config(0), 3);
  dark.quads(glyphs, glows);
  EXPECT_FALSE(glyphs.empty());
  EXPECT_TRUE(glows.empty()) << "glow 0 makes no glow quads";
}

TEST(DigitalRain, QuadsCoverOnlyTheInkOfTheirCell) {
  // Glyph 13 (cell 1, 1) with ink in texels 11 to 31 across and 21 to 51 down, drawn plain and
  // mirrored; glyph 0 keeps the whole cell.
  DigitalRain rain(config(0), 3);
  rain.layout(36, 21.24f * 9, 1);
  std::vector<DigitalRain::Ink> ink(75);
  ink[13] = {11, 21, 31, 51};
  rain.setInk(ink);
  rain.columns()[0] = column(2.5f, 8, 10);
  rain.columns()[0].glyphs[1] = 13;
  rain.columns()[0].glyphs[2] = 13 | DigitalRain::mirrored;
  rain.columns()[1] = column(-1, 8, 10);
  std::vector<SpriteQuad> glyphs, glows;
  rain.quads(glyphs, glows);
  ASSERT_EQ(glyphs.size(), 3u);
  // The quad spans the 62 texels inside the one-texel inset, so texel 1 of the cell lands at x.
  const float q = 18 * 1.18f * 0.95f, x = (18 - q) / 2, texel = q / 62, cell = 18 * 1.18f;
  EXPECT_EQ(glyphs[0].rect, (noctivar::engine::Float4{x, 0, q, q})) << "the whole cell";
  const SpriteQuad& plain = glyphs[1];
  // The ink box [11, 31) × [21, 51) starts 10 texels right of and 20 below the inset corner, and
  // it is 20 × 30 texels.
  EXPECT_FLOAT_EQ(plain.rect.x, x + 10 * texel);
  EXPECT_FLOAT_EQ(plain.rect.y, cell + 20 * texel);
  EXPECT_FLOAT_EQ(plain.rect.z, 20 * texel);
  EXPECT_FLOAT_EQ(plain.rect.w, 30 * texel);
  EXPECT_FLOAT_EQ(plain.uv.x, 1.0f / 12 + 11.0f / 768);
  EXPECT_FLOAT_EQ(plain.uv.z, 1.0f / 12 + 31.0f / 768);
  EXPECT_FLOAT_EQ(plain.uv.y, 1.0f / 7 + 21.0f / 448);
  EXPECT_FLOAT_EQ(plain.uv.w, 1.0f / 7 + 51.0f / 448);
  // Mirrored: the ink sits at the other side of the cell, its u ends swapped.
  const SpriteQuad& flipped = glyphs[2];
  // Mirrored, the box's right edge 31 becomes 64 − 31 = 33, which is 32 texels after the inset.
  EXPECT_FLOAT_EQ(flipped.rect.x, x + (63 - 31) * texel);
  EXPECT_FLOAT_EQ(flipped.rect.z, 20 * texel);
  EXPECT_FLOAT_EQ(flipped.uv.x, plain.uv.z);
  EXPECT_FLOAT_EQ(flipped.uv.z, plain.uv.x);
  // Where a texel lands: plain texel 21 at x + 20 texels; mirrored at x + (63 − 21) texels.
  auto at = [](const SpriteQuad& g, float u) { return g.rect.x + (u - g.uv.x) / (g.uv.z - g.uv.x) * g.rect.z; };
  EXPECT_NEAR(at(plain, 1.0f / 12 + 21.0f / 768), x + 20 * texel, 1e-3);
  EXPECT_NEAR(at(flipped, 1.0f / 12 + 21.0f / 768), x + 42 * texel, 1e-3);
}

TEST(DigitalRainAtlas, EveryCharacterHasAFontThatCoversItAndInkInItsCell) {
  const auto glyphs = noctivar::gfx2d::graphemes(DigitalRain::glyphSet);
  ASSERT_EQ(glyphs.size(), 75u);
  const auto& cps = DigitalRain::codePoints();
  EXPECT_EQ(cps[0], 0xFF66u);
  // The code points are kept in glyph order, with one value in the run left out.
  EXPECT_EQ(cps[10], 0xFF71u) << "U+FF70 is left out";
  EXPECT_EQ(cps[54], 0xFF9Du);
  EXPECT_EQ(cps[74], 0xA6u);
  auto& registry = noctivar::gfx2d::FontRegistry::shared();
  // Each glyph's atlas font must cover its code point in the shared font registry.
  for (int i = 0; i < 75; ++i) {
    const std::string font = DigitalRainScene::atlasFont(i);
    EXPECT_TRUE(registry.covers(font, cps[size_t(i)])) << "glyph " << i << " in " << font;
  }
  EXPECT_EQ(DigitalRainScene::atlasFont(0), "HiraginoSans-W5");

  auto atlas = DigitalRainScene::atlasBitmap();
  ASSERT_EQ(atlas.width(), 768);
  ASSERT_EQ(atlas.height(), 448);
  // The 84 cells fill the 12 × 7 grid, and cells 75 to 83 are spare and must hold no ink. Ink
  // counts texels with alpha over 128, and edge counts any alpha on a cell's border.
  for (int i = 0; i < 84; ++i) {
    const int x0 = i % 12 * 64, y0 = i / 12 * 64;
    int ink = 0, edge = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint32_t a = atlas.pixel(x0 + x, y0 + y) >> 24;
        ink += a > 128;
        if (x == 0 || y == 0 || x == 63 || y == 63) edge += a > 0;
      }
    if (i < 75) EXPECT_GT(ink, i == 64 ? 10 : 20) << "glyph " << i; // "." is small
    else EXPECT_EQ(ink, 0) << "spare cell " << i;
    EXPECT_EQ(edge, 0) << "glyph " << i << " stays inside its cell";
  }
  // The ink boxes hold every texel with any ink, and are much smaller than the cells.
  const auto boxes = DigitalRainScene::inkOf(atlas);
  ASSERT_EQ(boxes.size(), 75u);
  int area = 0;
  for (int i = 0; i < 75; ++i) {
    const auto& b = boxes[size_t(i)];
    area += (b.right - b.left) * (b.bottom - b.top);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        if (atlas.pixel(i % 12 * 64 + x, i / 12 * 64 + y) >> 24) {
          ASSERT_TRUE(x >= b.left && x < b.right && y >= b.top && y < b.bottom) << "glyph " << i << " at " << x << "," << y;
        }
  }
  // The summed box area must be under half of 75 cells of 62 × 62.
  EXPECT_LT(area, 75 * 62 * 62 / 2);
}
