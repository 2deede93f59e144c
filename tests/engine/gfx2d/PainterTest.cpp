// Painting into bitmaps: pixel layout, shapes, transforms, clips, gradients, blend modes and shadows.
#include "engine/gfx2d/Bitmap.h"
#include "engine/gfx2d/Painter.h"
#include "engine/gfx2d/ShadowBlur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

using namespace noctivar::gfx2d;
using noctivar::platform::Point;
using noctivar::platform::Rect;
using noctivar::platform::RGBA;

namespace {

// Pixels are 32-bit values with alpha in the top byte, then red, then green.
int alphaOf(uint32_t p) { return int(p >> 24); }
int redOf(uint32_t p) { return int((p >> 16) & 0xFF); }
int greenOf(uint32_t p) { return int((p >> 8) & 0xFF); }

} // namespace

// A fresh bitmap is transparent and packs four bytes per pixel with no row padding, so width 4
// gives 16 bytes per row. Colours are stored premultiplied, top row first.
TEST(Bitmap, StartsTransparentAndKeepsPremultipliedBgraBytesTopRowFirst) {
  Bitmap b(4, 3);
  ASSERT_FALSE(b.isEmpty());
  EXPECT_EQ(b.bytesPerRow(), 16);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b.pixel(x, y), 0u);
  {
    Painter p(b);
    p.setFillColor({1, 0.5, 0, 0.5});
    p.fillRect({0, 0, 4, 1}); // the top row only
  }
  const uint8_t* d = b.data();
  EXPECT_NEAR(d[0], 0, 1);   // blue
  EXPECT_NEAR(d[1], 64, 1);  // green, premultiplied: 0.5 × 0.5
  EXPECT_NEAR(d[2], 128, 1); // red 1 × 0.5
  EXPECT_NEAR(d[3], 128, 1); // alpha
  // Only the top row was painted. Reads outside the bitmap return 0.
  EXPECT_EQ(b.pixel(0, 1), 0u);
  EXPECT_EQ(b.pixel(-1, 0), 0u);
  EXPECT_EQ(b.pixel(4, 0), 0u);
}

// Zero or negative sizes give an empty bitmap, and painting into one, shadow included, must do
// nothing.
TEST(Bitmap, EmptySizesGiveEmptyBitmapsThatIgnorePainting) {
  for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-3, 2}}) {
    Bitmap b(w, h);
    EXPECT_TRUE(b.isEmpty());
    Painter p(b);
    p.setShadow({2, 2}, 4, {0, 0, 0, 1});
    p.fillRect({0, 0, 10, 10});
  }
  EXPECT_TRUE(Bitmap::wrap(nullptr, 4, 4, 16).isEmpty());
  std::vector<uint32_t> small(4);
  // A stride of 8 bytes is under 4 pixels × 4 bytes, so wrap refuses it.
  EXPECT_TRUE(Bitmap::wrap(small.data(), 4, 1, 8).isEmpty()) << "a row shorter than the width";
}

// wrap paints straight into the caller's memory. clone copies the pixels, so later changes to the
// original miss the copy.
TEST(Bitmap, WrappedMemoryReceivesThePaintAndCloneIsIndependent) {
  std::vector<uint32_t> pixels(6 * 2, 0xFF000000u);
  {
    Bitmap b = Bitmap::wrap(pixels.data(), 6, 2, 24);
    ASSERT_FALSE(b.isEmpty());
    Painter p(b);
    p.setFillColor({0, 1, 0, 1});
    p.fillRect({2, 1, 2, 1});
  }
  // Rect {2, 1, 2, 1} covers columns 2 and 3 of row 1, at index row × 6 + column. Opaque green
  // reads 0xFF00FF00.
  EXPECT_EQ(pixels[1 * 6 + 2], 0xFF00FF00u);
  EXPECT_EQ(pixels[1 * 6 + 3], 0xFF00FF00u);
  EXPECT_EQ(pixels[1 * 6 + 4], 0xFF000000u);
  EXPECT_EQ(pixels[0], 0xFF000000u);

  Bitmap b = Bitmap::wrap(pixels.data(), 6, 2, 24);
  Bitmap copy = b.clone();
  b.fill(0xFFFFFFFFu);
  EXPECT_EQ(copy.pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(pixels[0], 0xFFFFFFFFu);
}

// Radius 8 cuts the corners while the straight edges stay fully covered.
TEST(Painter, RoundedRectsEllipsesAndFillRules) {
  Bitmap b(40, 40);
  {
    Painter p(b);
    p.setFillColor({1, 1, 1, 1});
    p.fillRoundedRect({0, 0, 20, 20}, 8);
  }
  EXPECT_EQ(alphaOf(b.pixel(0, 0)), 0) << "corner cut off";
  EXPECT_EQ(b.pixel(10, 10), 0xFFFFFFFFu);
  EXPECT_EQ(b.pixel(10, 0), 0xFFFFFFFFu) << "edge middle kept";

  // A ring: two concentric circles, even-odd leaves the middle empty, winding (same direction) fills it.
  for (FillRule rule : {FillRule::evenOdd, FillRule::winding}) {
    // Both circles run the same direction. Inside the inner one the winding count is 2, which
    // winding fills and even-odd leaves empty.
    Bitmap c(40, 40);
    {
      Painter p(c);
      Path ring;
      ring.addEllipse({0, 0, 40, 40});
      ring.addEllipse({10, 10, 20, 20});
      p.setFillColor({1, 1, 1, 1});
      p.fillPath(ring, rule);
    }
    EXPECT_EQ(alphaOf(c.pixel(20, 20)), rule == FillRule::evenOdd ? 0 : 255);
    EXPECT_EQ(alphaOf(c.pixel(5, 20)), 255);
    EXPECT_EQ(alphaOf(c.pixel(1, 1)), 0);
  }
}

TEST(Painter, CurvesStrokesTransformsAndClips) {
  Bitmap b(50, 50);
  {
    Painter p(b);
    p.save();
    p.translate(25, 25);
    p.rotate(M_PI / 2); // +x now points down
    p.setFillColor({1, 0, 0, 1});
    p.fillRect({5, -2, 10, 4}); // lands below the centre
    p.restore();
    p.setFillColor({0, 0, 1, 1});
    p.save();
    p.clipToRect({0, 0, 10, 50});
    p.fillRect({0, 0, 50, 5}); // only the left 10 pixels survive
    p.restore();
    Path curve;
    curve.moveTo({0, 45});
    curve.quadTo({25, 35}, {50, 45});
    p.setStrokeColor({0, 1, 0, 1});
    p.setLineWidth(2);
    p.strokePath(curve);
  }
  // After the rotation, a point (x, y) lands at (25 − y, 25 + x). The rect's x range 5..15 becomes
  // rows 30..40, so (25, 35) is red and (35, 25) stays empty.
  EXPECT_EQ(b.pixel(25, 35), 0xFFFF0000u);
  EXPECT_EQ(alphaOf(b.pixel(35, 25)), 0);
  // The clip keeps the blue band only where x is below 10.
  EXPECT_EQ(b.pixel(5, 2), 0xFF0000FFu);
  EXPECT_EQ(alphaOf(b.pixel(20, 2)), 0);
  // At t = 0.5 the curve is at y = 0.25·45 + 0.5·35 + 0.25·45 = 40. So (25, 40) lies on the
  // stroke, while (25, 45) on the chord stays clear.
  EXPECT_GT(greenOf(b.pixel(25, 40)), 100) << "the quadratic's apex is halfway to its control point";
  EXPECT_EQ(alphaOf(b.pixel(25, 45)), 0);
}

// Without the two flags, a linear gradient paints only between its ends. Each flag extends the end
// colour on its side.
TEST(Painter, GradientsStopAtTheirEndsUnlessExtended) {
  std::vector<GradientStop> stops{{0, {1, 1, 1, 1}}, {1, {1, 1, 1, 0}}};
  Bitmap plain(40, 1), padded(40, 1), startOnly(40, 1);
  {
    Painter p(plain);
    p.drawLinearGradient(stops, {10, 0}, {30, 0});
  }
  {
    Painter p(padded);
    p.drawLinearGradient(stops, {10, 0}, {30, 0}, true, true);
  }
  {
    Painter p(startOnly);
    p.drawLinearGradient(stops, {10, 0}, {30, 0}, true, false);
  }
  EXPECT_EQ(alphaOf(plain.pixel(2, 0)), 0);
  EXPECT_GT(alphaOf(plain.pixel(11, 0)), 230);
  // Halfway from x 10 to x 30, the alpha is about half, near 128.
  EXPECT_NEAR(alphaOf(plain.pixel(20, 0)), 128, 8);
  EXPECT_EQ(alphaOf(padded.pixel(2, 0)), 255);
  EXPECT_EQ(alphaOf(startOnly.pixel(2, 0)), 255);
  EXPECT_EQ(alphaOf(startOnly.pixel(38, 0)), 0);

  Bitmap glow(32, 32);
  {
    Painter p(glow);
    // Alpha 0.25 sits at a quarter of the radius, so 4 px out of 16 gives about 64.
    p.drawRadialGradient({{0, {1, 1, 1, 1}}, {0.25, {1, 1, 1, 0.25}}, {1, {1, 1, 1, 0}}}, {16, 16}, 0, {16, 16}, 16);
  }
  EXPECT_EQ(glow.pixel(0, 0), 0u) << "corners beyond the end radius stay transparent";
  EXPECT_GT(alphaOf(glow.pixel(16, 16)), 210); // the pixel centre lies 0.7 px out
  EXPECT_NEAR(alphaOf(glow.pixel(16 + 4, 16)), 64, 10);
}

// Copy mode replaces the destination, alpha included. clearRect leaves pixels fully transparent.
// setAlpha scales the source, so half black over white gives mid grey at full alpha.
TEST(Painter, BlendModesAlphaAndImages) {
  Bitmap b(10, 1);
  {
    Painter p(b);
    p.setFillColor({1, 1, 1, 1});
    p.fillRect({0, 0, 10, 1});
    p.setBlendMode(BlendMode::copy);
    p.setFillColor({0, 0, 1, 0.5});
    p.fillRect({0, 0, 2, 1}); // replaces, not blends
    p.setBlendMode(BlendMode::normal);
    p.clearRect({2, 0, 2, 1});
    p.setAlpha(0.5);
    p.setFillColor({0, 0, 0, 1});
    p.fillRect({4, 0, 2, 1});
  }
  EXPECT_NEAR(alphaOf(b.pixel(0, 0)), 128, 1);
  EXPECT_EQ(redOf(b.pixel(0, 0)), 0);
  EXPECT_EQ(b.pixel(2, 0), 0u);
  EXPECT_NEAR(redOf(b.pixel(4, 0)), 128, 1);
  EXPECT_EQ(alphaOf(b.pixel(4, 0)), 255);
  EXPECT_EQ(b.pixel(8, 0), 0xFFFFFFFFu);

  Bitmap image(2, 1);
  image.fill(0xFFFF0000u);
  Bitmap dest(8, 8);
  {
    Painter p(dest);
    // The 2×1 image is stretched over the 4×4 target, and pixels outside that rect stay empty.
    p.drawImage(image, {2, 2, 4, 4}, false);
  }
  EXPECT_EQ(dest.pixel(3, 3), 0xFFFF0000u);
  EXPECT_EQ(dest.pixel(1, 1), 0u);
  EXPECT_EQ(dest.pixel(6, 6), 0u);
}

// With zero blur, the shadow is the shape shifted by the offset and drawn beneath it.
TEST(Painter, HardShadowSitsAtItsOffsetUnderTheShape) {
  Bitmap b(40, 40);
  {
    Painter p(b);
    p.setShadow({10, 5}, 0, {0, 0, 1, 1});
    p.setFillColor({1, 0, 0, 1});
    p.fillRect({5, 5, 10, 10});
  }
  EXPECT_EQ(b.pixel(10, 10), 0xFFFF0000u) << "the shape stays on top";
  // The shape spans 5..15, so an offset of (10, 5) puts the shadow at x 15..25, y 10..20. The
  // point (20, 15) lies in the shadow alone.
  EXPECT_EQ(b.pixel(20, 15), 0xFF0000FFu) << "shadow at the offset";
  EXPECT_EQ(b.pixel(30, 5), 0u);
  EXPECT_EQ(b.pixel(20, 3), 0u);
}

TEST(Painter, BlurredShadowIsSoftSymmetricAndClearedOnRequest) {
  Bitmap b(80, 80);
  {
    Painter p(b);
    p.setShadow({0, 0}, 8, {0, 0, 0, 1});
    p.setFillColor({1, 1, 1, 1});
    p.fillEllipse({30, 30, 20, 20});
    p.clearShadow();
    p.fillRect({0, 70, 10, 10});
  }
  // Around the disc the shadow fades out evenly on all four sides.
  int right = alphaOf(b.pixel(53, 40)), left = alphaOf(b.pixel(26, 40));
  int below = alphaOf(b.pixel(40, 53)), above = alphaOf(b.pixel(40, 26));
  EXPECT_GT(right, 10);
  EXPECT_LT(right, 200);
  EXPECT_NEAR(left, right, 4);
  EXPECT_NEAR(above, below, 4);
  EXPECT_NEAR(right, below, 4);
  EXPECT_GT(alphaOf(b.pixel(52, 40)), alphaOf(b.pixel(56, 40)));
  EXPECT_EQ(b.pixel(40, 75), 0u) << "no shadow once cleared";
  EXPECT_EQ(b.pixel(12, 75), 0u);
}

// blur spreads an 8-bit mask in place with the given sigma. The total coverage must stay within 2
// percent, and the spread must mirror on both axes.
TEST(ShadowBlur, SpreadsAnImpulseSymmetricallyAndKeepsItsMass) {
  const int n = 41;
  std::vector<uint8_t> mask(n * n, 0);
  for (int y = 15; y < 26; ++y)
    for (int x = 15; x < 26; ++x) mask[y * n + x] = 200;
  long before = std::accumulate(mask.begin(), mask.end(), 0L);
  ShadowBlur::blur(mask.data(), n, n, n, 3);
  long after = std::accumulate(mask.begin(), mask.end(), 0L);
  EXPECT_NEAR(double(after), double(before), before * 0.02);
  EXPECT_EQ(mask[20 * n + 10], mask[20 * n + 30]);
  EXPECT_EQ(mask[10 * n + 20], mask[30 * n + 20]);
  EXPECT_LT(mask[20 * n + 20], 200);
  EXPECT_GT(mask[20 * n + 12], 0);

  std::vector<uint8_t> same(mask);
  // A sigma of 0.1 has a reach of 0 and leaves the mask as it was.
  ShadowBlur::blur(same.data(), n, n, n, 0.1);
  EXPECT_EQ(same, mask) << "a tiny sigma changes nothing";
  EXPECT_EQ(ShadowBlur::reach(0.1), 0);
  // For sigma 3, the reach is at least 9 pixels, three sigmas.
  EXPECT_GE(ShadowBlur::reach(3), 9);
}
