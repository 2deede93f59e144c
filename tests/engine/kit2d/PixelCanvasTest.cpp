// The pixel canvas, its 3 × 5 font and the two colour operations.
#include "engine/PixelCanvas.h"
#include "engine/PixelCoordinate.h"
#include "engine/PixelFont.h"
#include "engine/PixelPresenter.h"
#include "engine/gfx2d/Graphemes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace noctivar::engine;

namespace {

// Opaque black, opaque white and opaque red with alpha in the top byte, used as fills and inks
// throughout.
constexpr uint32_t K = 0xFF000000, W = 0xFFFFFFFF, R = 0xFFFF0000;

// The canvas as rows of characters: '#' for `ink`, '.' for anything else.
std::vector<std::string> picture(const PixelCanvas& c, uint32_t ink) {
  // One string per canvas row, top to bottom, each exactly width() characters long; the match
  // against `ink` is exact, so a near colour still prints as '.'.
  std::vector<std::string> rows;
  for (int y = 0; y < c.height(); ++y) {
    std::string r;
    for (int x = 0; x < c.width(); ++x) r += c.pixel(x, y) == ink ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

} // namespace

// Each glyph row must be three characters of only '#' and '.'; glyph(c) must return the address of
// the map's own entry, so a lookup hands back the stored glyph rather than a copy.
TEST(PixelFont, HoldsTheFortyThreeGlyphsOfThreeByFive) {
  const auto& glyphs = PixelFont::glyphs();
  EXPECT_EQ(glyphs.size(), 43u);
  std::set<char> chars;
  for (const auto& [c, g] : glyphs) {
    chars.insert(c);
    for (std::string_view row : g) {
      EXPECT_EQ(row.size(), 3u) << c;
      EXPECT_EQ(row.find_first_not_of("#."), std::string_view::npos) << c;
    }
    EXPECT_EQ(PixelFont::glyph(c), &g);
  }
  EXPECT_EQ(chars.size(), 43u) << "no character twice";
  // Characters outside the map, including lower case, punctuation and a multi-byte character
  // through the string_view overload, give nullptr rather than a fallback glyph.
  EXPECT_EQ(PixelFont::glyph('a'), nullptr) << "capitals only";
  EXPECT_EQ(PixelFont::glyph('?'), nullptr);
  EXPECT_EQ(PixelFont::glyph(std::string_view("\xC3\x89")), nullptr);
  EXPECT_EQ((*PixelFont::glyph('4'))[2], "###");
}

// resize raises each dimension to at least 1 and keeps the pixels only when the clamped size
// equals the stored one; any other size refills everything with the given colour.
TEST(PixelCanvas, ResizeKeepsPixelsOnlyAtTheSameSize) {
  PixelCanvas c(5, 5, W);
  c.resize(0, 0, R);
  EXPECT_EQ(c.width(), 1);
  EXPECT_EQ(c.height(), 1);
  EXPECT_EQ(c.pixel(0, 0), R);
  c.clear(W);
  c.resize(0, 0, K); // 0 differs from the stored 1: refilled
  EXPECT_EQ(c.pixel(0, 0), K);
  c.resize(4, 3, R);
  c.set(1, 1, W);
  c.resize(4, 3, K); // same size: kept
  EXPECT_EQ(c.pixel(1, 1), W);
  EXPECT_EQ(c.pixel(0, 0), R);
  EXPECT_EQ(c.pixels().size(), 12u);
  // Width -5 clamps to 1 and height 2 is kept; 1 × 2 differs from 4 × 3, so the canvas is
  // refilled.
  c.resize(-5, 2, K);
  EXPECT_EQ(c.width(), 1);
  EXPECT_EQ(c.height(), 2);
  // The constructor applies the same minimum of 1, and pixels() always holds width × height
  // entries, so pixel(0, 0) is valid on any canvas.
  for (auto [w, h] : {std::pair{0, 0}, std::pair{-3, 7}, std::pair{4, 0}}) {
    PixelCanvas fresh(w, h, R); // made below the minimum: still a canvas with pixels
    EXPECT_EQ(fresh.width(), std::max(w, 1));
    EXPECT_EQ(fresh.height(), std::max(h, 1));
    ASSERT_EQ(fresh.pixels().size(), size_t(fresh.width()) * size_t(fresh.height()));
    EXPECT_EQ(fresh.pixel(0, 0), R);
  }
}

// Each character advances 3 × scale + spacing = 4 pixels: 'a' is drawn as 'A' at x 0, '?' has no
// glyph but still moves the pen, and 'B' starts at x 8.
TEST(PixelCanvas, TextUpperCasesAdvancesOverMissingGlyphsAndClips) {
  PixelCanvas c(12, 5, K);
  c.text("a?b", 0, 0, 1, W, 1);
  EXPECT_EQ(picture(c, W), (std::vector<std::string>{
                               ".#......##..",
                               "#.#.....#.#.",
                               "###.....##..",
                               "#.#.....#.#.",
                               "#.#.....##..",
                           }));
  // Scale 2, spacing 0, starting partly off the canvas: only the visible blocks land.
  PixelCanvas d(10, 6, K);
  // At scale 2 each glyph pixel is a 2 × 2 block and the advance is 6; '1' starts at x -2 so only
  // its middle column lands, at x 0 and 1, and '7' starts at x 4, its right column covering x 8
  // and 9.
  d.text("17", -2, -2, 2, W, 0);
  EXPECT_EQ(picture(d, W), (std::vector<std::string>{
                               "##......##", // glyph row 1 of both; row 0 is above the canvas
                               "##......##",
                               "##....##..",
                               "##....##..",
                               "##....##..",
                               "##....##..",
                           }));
  // Non-ASCII: one advance per user-perceived character, full upper-casing.
  PixelCanvas e(40, 5, K);
  // Both accented forms count as one character each, so '1' begins at x 8, and its top-row ink in
  // the middle column lands at x 9.
  e.text("\xC3\xA9" "e\xCC\x81" "1", 0, 0, 1, W, 1); // é, e + combining acute, then "1"
  EXPECT_EQ(e.pixel(9, 0), W) << "the '1' starts after two characters of 4 pixels";
  // Upper-casing is full case mapping and may lengthen the text: the two-byte letter becomes the
  // two capitals "SS".
  EXPECT_EQ(noctivar::gfx2d::upperCased("stra\xC3\x9F" "e"), "STRASSE");
  // A base letter and the combining mark after it form one cluster, so three code points give two
  // entries.
  EXPECT_EQ(noctivar::gfx2d::graphemes("e\xCC\x81x").size(), 2u);
}

// frame outlines a w × h rectangle with one-pixel edges; the red frame at (4, 3) keeps only its
// top and left edges on the canvas and, drawn second, takes over the white corner at (4, 3).
TEST(PixelCanvas, FramesAndBlocksClip) {
  PixelCanvas c(6, 5, K);
  c.frame(1, 1, 4, 3, W);
  c.frame(4, 3, 5, 5, R); // partly off the canvas
  EXPECT_EQ(picture(c, W), (std::vector<std::string>{
                               "......",
                               ".####.",
                               ".#..#.",
                               ".###..",
                               "......",
                           }));
  EXPECT_EQ(picture(c, R), (std::vector<std::string>{
                               "......",
                               "......",
                               "......",
                               "....##",
                               "....#.",
                           }));
  PixelCanvas line(5, 3, K);
  // A frame one pixel high or wide is a single line; the red vertical line is drawn last, so it
  // replaces the white at (2, 1).
  line.frame(0, 1, 5, 1, W);
  line.frame(2, 0, 1, 3, R);
  EXPECT_EQ(picture(line, W), (std::vector<std::string>{".....", "##.##", "....."}));
  EXPECT_EQ(picture(line, R), (std::vector<std::string>{"..#..", "..#..", "..#.."}));

  PixelCanvas none(3, 3, K);
  // Zero or negative sizes draw nothing, and a rectangle starting near the int maximum whose end
  // would pass it leaves the canvas untouched instead of wrapping round onto it.
  none.frame(0, 0, 0, 3, W);
  none.frame(0, 0, 3, -1, W);
  none.fillRect(0, 0, -2, 2, W);
  none.fillRect(2147483600, 0, 100, 1, W);
  EXPECT_EQ(picture(none, W), (std::vector<std::string>{"...", "...", "..."}));
}

// Characters found in the palette paint their colour and all others leave the pixel as it was;
// mirroring reverses each row within its own length, so the one-character row "b" stays in column
// 0.
TEST(PixelCanvas, SpritesUseThePaletteAndMirrorEachRowWithinItsLength) {
  const std::vector<std::string> art = {"ab.", "b"};
  const std::map<char, uint32_t> palette = {{'a', W}, {'b', R}};
  PixelCanvas c(3, 2, K), m(3, 2, K);
  c.sprite(art, 0, 0, 1, palette, false);
  m.sprite(art, 0, 0, 1, palette, true);
  EXPECT_EQ(c.pixel(0, 0), W);
  EXPECT_EQ(c.pixel(1, 0), R);
  EXPECT_EQ(c.pixel(2, 0), K) << "'.' has no colour: transparent";
  EXPECT_EQ(m.pixel(2, 0), W) << "mirrored: the first character lands in the last column";
  EXPECT_EQ(m.pixel(1, 0), R);
  EXPECT_EQ(m.pixel(0, 0), K);
  EXPECT_EQ(m.pixel(0, 1), R) << "a row of one mirrors onto itself";

  PixelCanvas big(7, 4, K);
  // At scale 2 "a.a" placed at (1, 1) paints x 1–2 and 5–6 on rows 1–2; the '.' gap leaves x 3–4
  // black.
  big.sprite({"a.a"}, 1, 1, 2, palette, false);
  EXPECT_EQ(picture(big, W), (std::vector<std::string>{".......", ".##..##", ".##..##", "......."}));
}

// Per channel, scaled multiplies and mixed computes a + (b - a) × t, both truncating, clamping to
// 0..255 and setting alpha to 0xFF; e.g. 0xFF × 0.999 = 254.7 gives 0xFE, 0x80 × 2 = 256 clamps to
// 0xFF, and 100 + (0 - 100) × 2 = -100 clamps to 0.
TEST(PixelColor, ScaledAndMixedTruncateClampAndMakeOpaque) {
  struct Case {
    uint32_t result, expected;
  };
  for (const Case& k : {
           Case{scaled(0xFF808080, 2), 0xFFFFFFFF},
           Case{scaled(0x00FF0000, 0.5f), 0xFF7F0000},
           Case{scaled(0xFF102030, 0), 0xFF000000},
           Case{scaled(0xFF102030, -1), 0xFF000000},
           Case{scaled(0x80FF8001, 0.999f), 0xFFFE7F00},
           Case{mixed(0xFF000000, 0xFFFFFFFF, 0.5f), 0xFF7F7F7F},
           Case{mixed(0x00123456, 0xFFFFFFFF, 0), 0xFF123456},
           Case{mixed(0xFF123456, 0x00ABCDEF, 1), 0xFFABCDEF},
           Case{mixed(0xFF000000, 0xFF646464, 2), 0xFFC8C8C8},
           Case{mixed(0xFF646464, 0xFF000000, 2), 0xFF000000},
       })
    EXPECT_EQ(k.result, k.expected) << std::hex << k.result;
}

// Operations that change no pixel (a fill wholly off the canvas, a zero-size frame, resize to the
// current size) keep the generation, while drawing and writable data() access move it on.
TEST(PixelCanvas, GenerationChangesOnlyWithThePicture) {
  PixelCanvas c(8, 8, K);
  uint64_t g0 = c.generation();
  EXPECT_EQ(c.generation(), g0);
  c.fillRect(20, 20, 4, 4, W); // wholly clipped: nothing changed
  c.frame(0, 0, 0, 0, W);
  c.resize(8, 8, W);
  EXPECT_EQ(c.generation(), g0);
  PixelCanvas copy = c;
  EXPECT_EQ(copy.generation(), g0) << "a copy holds the same picture";
  c.set(1, 1, W);
  uint64_t g1 = c.generation();
  EXPECT_NE(g1, g0);
  c.text("A", 0, 0, 1, W, 1);
  EXPECT_NE(c.generation(), g1);
  uint64_t g2 = c.generation();
  c.data()[0] = R;
  EXPECT_NE(c.generation(), g2) << "writable access counts as a change";
  // After clearing, the copy holds a different picture from the original, and its generation must
  // differ too.
  copy.clear(R);
  EXPECT_NE(copy.generation(), c.generation());
}

// Truncates toward zero, maps NaN to 0 and saturates at ±2^30, which leaves headroom below the int
// limit for the offsets checked after the loop.
TEST(PixelCoordinate, DropsTheFractionAndSaturates) {
  const std::pair<double, int> cases[] = {{2.9, 2},
                                          {-2.9, -2},
                                          {-0.5, 0},
                                          {319.99, 319},
                                          {std::nan(""), 0},
                                          {1e30, 1 << 30},
                                          {-1e30, -(1 << 30)},
                                          {std::numeric_limits<double>::infinity(), 1 << 30},
                                          {-std::numeric_limits<double>::infinity(), -(1 << 30)}};
  for (auto [v, expected] : cases) EXPECT_EQ(noctivar::engine::pixelCoordinate(v), expected) << v;
  // Room left for the offsets the scenes add (a sprite's width, a 4 × 4 block).
  EXPECT_LT(int64_t(noctivar::engine::pixelCoordinate(1e30)) + 4096, int64_t(std::numeric_limits<int>::max()));
}

TEST(PixelPresenterLook, TapeRowsHoldTheBlendedGreenAndTheBleedingRedAndBlue) {
  // Output row 2 of a 4-row target filled with a 3 × 2 canvas lies at canvas y 1.25: red and blue
  // from row 1, green 0.75 of the way from row 0 to row 1.
  const PixelPresenter::TapeSource source = PixelPresenter::tapeSource(2, 3, 2, PixelPresentStyle::ModeA::fill, 6, 4);
  EXPECT_EQ(source.red, 1);
  EXPECT_EQ(source.upper, 0);
  EXPECT_EQ(source.lower, 1);
  EXPECT_FLOAT_EQ(source.weight, 0.75f);
  // Only the green neighbours are checked here: at the top edge both are clamped to row 0 rather
  // than reaching above the canvas.
  const PixelPresenter::TapeSource top = PixelPresenter::tapeSource(0, 3, 2, PixelPresentStyle::ModeA::fill, 6, 4);
  EXPECT_EQ(top.upper, 0) << "clamped at the top edge";
  EXPECT_EQ(top.lower, 0);
  // Alpha, red, green and blue bytes; green is 0 in row 0 and 0x04, 0x80, 0xFF in row 1, so the
  // blended greens are 0.75 × 4 = 3, 0.75 × 128 = 96 and 0.75 × 255 = 191.25, rounded to 191.
  const uint32_t canvas[] = {0xFF110001u, 0xFF220002u, 0xFF330003u, //
                             0xFF440404u, 0xFF558005u, 0xFF66FF06u};
  // Packs an expected output texel: the blended green of the column to the right in the top byte,
  // then red, then the green of this column, then blue.
  auto word = [](int g1, int r, int g0, int b) { return uint32_t(g1) << 24 | uint32_t(r) << 16 | uint32_t(g0) << 8 | uint32_t(b); };
  const int green[] = {3, 96, 191}; // 0.25 row 0 + 0.75 row 1, rounded
  const int red[] = {0x44, 0x55, 0x66}, blue[] = {4, 5, 6};
  // Column indices outside 0..2 read the nearest edge column.
  auto at = [](const int* v, int c) { return v[std::clamp(c, 0, 2)]; };
  // Slot k of column x: the red of x + floor(0.5 + bleed) + i and the blue of x + floor(0.5 - bleed) + j
  // with i + j = k; in the middle slot the side whose texel a point reaches first as it moves right.
  struct Case {
    float strength;
    int redFrom, blueFrom; // floor(0.5 ± bleed)
    bool redFirst;
  };
  for (const Case& c : {Case{1.0f, 1, -1, true}, Case{0.6f, 1, -1, false}, Case{0.25f, 0, 0, true}, Case{0, 0, 0, true}}) {
    // tapeRow writes three slots for each of four output columns, x = -1..2, so the row needs (3 +
    // 1) × 3 = 12 words.
    std::vector<uint32_t> row(12);
    PixelPresenter::tapeRow(canvas, 3, 2, c.strength, source, row.data());
    for (int x = -1; x < 3; ++x)
      for (int k = 0; k < 3; ++k) {
        // Slot 0 uses neither extra offset and slot 2 uses both; slot 1 moves only the side marked
        // as first.
        const int i = k == 2 || (k == 1 && c.redFirst), j = k == 2 || (k == 1 && !c.redFirst);
        EXPECT_EQ(row[size_t(x + 1) * 3 + size_t(k)],
                  word(at(green, x + 1), at(red, x + c.redFrom + i), at(green, x), at(blue, x + c.blueFrom + j)))
            << "strength " << c.strength << ", column " << x << ", slot " << k;
      }
  }
  EXPECT_TRUE(PixelPresenter::lookPixels(canvas, 3, 2, PixelPresentStyle::ModeB::tape, 1).empty());
}
