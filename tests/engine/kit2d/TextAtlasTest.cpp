// The text atlas's layout and picture, and the glow texture's picture: no GPU needed.
#include "engine/TextAtlas.h"
#include "engine/TextureFactory.h"

#include <gtest/gtest.h>

using namespace noctivar::engine;

namespace {

// The box of the pixels with alpha above 40 inside one cell of a bitmap.
struct Box {
  // The box starts inverted so that the first inked pixel sets all four edges; r staying at -1
  // means no pixel passed the threshold.
  int l = 1 << 30, t = 1 << 30, r = -1, b = -1;
  bool empty() const { return r < 0; }
  // r and b are inclusive, hence the +1: ink spanning x 10..13 has its middle at 12.
  double midX() const { return (l + r + 1) / 2.0; }
  double midY() const { return (t + b + 1) / 2.0; }
};
Box inkIn(const noctivar::gfx2d::Bitmap& bitmap, int x0, int y0, int side) {
  Box box;
  for (int y = y0; y < y0 + side; ++y)
    for (int x = x0; x < x0 + side; ++x)
      if ((bitmap.pixel(x, y) >> 24) > 40) {
        box.l = std::min(box.l, x);
        box.r = std::max(box.r, x);
        box.t = std::min(box.t, y);
        box.b = std::max(box.b, y);
      }
  return box;
}

const char* const kCharacters = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz:.,!?%-+/'()#*@&";

} // namespace

// Cells are laid out sixteen per row, so 17 characters need two rows and 'Q' at index 16 starts
// row 1 with uv v from 0.5 to 1; each cell is 1/16 = 0.0625 wide in u. With no device only the
// layout exists and texture() is null.
TEST(TextAtlas, SeventeenCharactersMakeTwoRows) {
  TextAtlas atlas(nullptr, "ABCDEFGHIJKLMNOPQ", "Menlo-Bold", 32);
  EXPECT_EQ(atlas.rows(), 2);
  EXPECT_EQ(atlas.texture(), nullptr) << "no device: layout only";
  auto picture = TextAtlas::paint(atlas.chars(), "Menlo-Bold", 32);
  EXPECT_EQ(picture.width(), 16 * 32);
  EXPECT_EQ(picture.height(), 2 * 32);
  auto quads = atlas.quads("AQ", 10, 20, 40, {1, 0, 0, 1});
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_EQ(quads[0].uv, (Float4{0, 0, 0.0625f, 0.5f}));
  EXPECT_EQ(quads[1].uv, (Float4{0, 0.5f, 0.0625f, 1}));
  const float a = 40 * atlas.advances()[0];
  // The quad is a height × height square whose centre sits at the middle of the character's
  // advance, the advance being scaled by the height: x = pen + a / 2 - 40 / 2.
  EXPECT_FLOAT_EQ(quads[0].rect.x, 10 + a / 2 - 20) << "a square cell centred on the advance";
  EXPECT_FLOAT_EQ(quads[0].rect.y, 20);
  EXPECT_FLOAT_EQ(quads[0].rect.z, 40);
  // The second quad's pen has moved on by the first character's scaled advance.
  EXPECT_FLOAT_EQ(quads[1].rect.x, 10 + a + 40 * atlas.advances()[16] / 2 - 20);
  EXPECT_EQ(quads[1].color, (Float4{1, 0, 0, 1}));
  EXPECT_EQ(quads[1].extra, (Float4{0, 0, 0, 0}));
}

TEST(TextAtlas, MissingCharactersAdvanceWithoutAQuad) {
  TextAtlas atlas(nullptr, "AB", "Menlo-Bold", 64);
  // None of these characters is in the atlas, so no quads are made, yet each advances 0.6 × 10 =
  // 6; the two-byte character counts once, giving 3 × 6.
  EXPECT_TRUE(atlas.quads("??\xC3\xA9", 0, 0, 10, {1, 1, 1, 1}).empty());
  EXPECT_FLOAT_EQ(atlas.width("??\xC3\xA9", 10), 3 * 6.0f);
  EXPECT_FLOAT_EQ(atlas.width("", 10), 0);
  // A space not in the atlas advances 0.6 × height; one in the atlas draws an (empty) quad and
  // advances by its own measure.
  auto q = atlas.quads("A B", 0, 0, 10, {1, 1, 1, 1});
  ASSERT_EQ(q.size(), 2u);
  // The gap between the two quads is A's advance plus the 6 that the missing space contributes.
  EXPECT_FLOAT_EQ(q[1].rect.x - q[0].rect.x, 10 * atlas.advances()[0] + 6);
  TextAtlas spaced(nullptr, " AB", "Menlo-Bold", 64);
  auto s = spaced.quads("A B", 0, 0, 10, {1, 1, 1, 1});
  ASSERT_EQ(s.size(), 3u);
  EXPECT_GT(spaced.advances()[0], 0);
  EXPECT_FLOAT_EQ(spaced.width(" ", 10), 10 * spaced.advances()[0]);
  // A character given twice keeps its later position.
  TextAtlas twice(nullptr, "ABA", "Menlo-Bold", 64);
  // A duplicated character maps to its last position, and an absent one gives -1.
  EXPECT_EQ(twice.index("A"), 2);
  EXPECT_EQ(twice.index("Z"), -1);
}

// 79 characters at sixteen per row fill 5 rows; every advance equals the first, and each non-space
// cell's ink must be centred within 2 pixels of the cell's middle while the space cell stays
// empty.
TEST(TextAtlas, AdvancesArePositiveAndInkIsCentredInEveryCell) {
  const int cell = 64;
  TextAtlas atlas(nullptr, kCharacters, "Menlo-Bold", cell);
  ASSERT_EQ(atlas.chars().size(), 79u);
  for (float a : atlas.advances()) EXPECT_NEAR(a, atlas.advances()[0], 1e-6) << "monospaced";
  EXPECT_GT(atlas.advances()[0], 0.3f);
  auto picture = TextAtlas::paint(atlas.chars(), "Menlo-Bold", cell);
  EXPECT_EQ(picture.height(), 5 * cell);
  for (size_t i = 0; i < atlas.chars().size(); ++i) {
    Box box = inkIn(picture, int(i % 16) * cell, int(i / 16) * cell, cell);
    if (atlas.chars()[i] == " ") {
      EXPECT_TRUE(box.empty());
      continue;
    }
    ASSERT_FALSE(box.empty()) << atlas.chars()[i];
    EXPECT_NEAR(box.midX(), (i % 16) * cell + cell / 2.0, 2.0) << atlas.chars()[i];
    EXPECT_NEAR(box.midY(), (i / 16) * cell + cell / 2.0, 2.0) << atlas.chars()[i];
  }
}

// At size 32 the corners are fully transparent and the centre alpha is above 200; the colour bytes
// equal alpha, size 0 still yields a 1 × 1 bitmap, and with no device radialGlow returns null.
TEST(TextureFactory, RadialGlowIsBrightInTheMiddleAndClearInTheCorners) {
  auto glow = TextureFactory::radialGlowBitmap(32);
  EXPECT_EQ(glow.pixel(0, 0), 0u);
  EXPECT_EQ(glow.pixel(31, 31), 0u);
  EXPECT_GT(glow.pixel(16, 16) >> 24, 200u);
  EXPECT_LT(glow.pixel(16, 1) >> 24, 20u);
  // White with premultiplied alpha: colour bytes equal alpha.
  uint32_t p = glow.pixel(12, 16);
  EXPECT_EQ((p >> 16) & 0xFF, p >> 24);
  auto tiny = TextureFactory::radialGlowBitmap(0);
  EXPECT_EQ(tiny.width(), 1);
  EXPECT_EQ(tiny.height(), 1);
  EXPECT_EQ(TextureFactory::radialGlow(nullptr, 8), nullptr);
}
