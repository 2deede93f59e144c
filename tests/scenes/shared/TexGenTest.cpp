// The texture hash (wrapping 32-bit arithmetic on any Int) and the brick layout.
#include "scenes/shared/TexGen.h"

#include "engine/PixelCanvas.h"

#include <gtest/gtest.h>

using namespace noctivar::scenes;

TEST(TexGen, HashWrapsEveryInputTo32Bits) {
  struct Case {
    int64_t x, y, seed;
    float value;
  };
  for (const Case& c : {Case{0, 0, 0, 0.0f}, Case{1, 0, 0, 0.95219348f}, Case{0, 1, 0, 0.37708095f},
                        Case{-1, 5, 7, 0.81791409f}, Case{63, 63, 65535, 0.012237736f},
                        Case{5, 0, (int64_t(1) << 40) + 3, 0.26834516f}}) {
    EXPECT_FLOAT_EQ(TexGen::hash(c.x, c.y, c.seed), c.value) << c.x << "," << c.y << "," << c.seed;
  }
  // Inputs equal modulo 2^32 hash alike.
  EXPECT_EQ(TexGen::hash(7, -3, 11), TexGen::hash(7 + (int64_t(1) << 32), -3 - (int64_t(1) << 33), 11));
}

TEST(TexGen, BricksHaveMortarLinesAndShiftedCourses) {
  const uint32_t brick = 0xFFA4472E, mortar = 0xFFC9B9A0;
  const RayTexture t = TexGen::bricks(64, brick, mortar, 8, 1234);
  ASSERT_EQ(t.size, 64);
  ASSERT_EQ(t.pixels.size(), 64u * 64u);
  // Mortar is light (green well above 128), brick is dark red.
  auto isMortar = [&](int x, int y) { return ((t.pixels[size_t(y * 64 + x)] >> 8) & 0xFF) > 128; };
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool odd = (y / 8) % 2 == 1;
      const bool expected = y % 8 == 0 || (odd ? (x == 16 || x == 48) : (x == 0 || x == 32));
      ASSERT_EQ(isMortar(x, y), expected) << x << "," << y;
    }
  EXPECT_EQ(t.pixels[0], noctivar::engine::scaled(mortar, 0.9f + 0.2f * TexGen::hash(0, 0, 1234)));
  // The top row of a brick is lighter than the row below it.
  EXPECT_GT((t.pixels[1 * 64 + 5] >> 16) & 0xFF, (t.pixels[2 * 64 + 5] >> 16) & 0xFF);
  EXPECT_EQ(TexGen::bricks(64, brick, mortar, 8, 1234), t);
  EXPECT_NE(TexGen::bricks(64, brick, mortar, 8, 1235), t);
}

TEST(TexGen, BricksOutsideTheirRangeStillMakeATexture) {
  EXPECT_EQ(TexGen::bricks(0, 0xFF808080, 0xFFFFFFFF, 0, 1).size, 2);
  EXPECT_EQ(TexGen::bricks(8, 0xFF808080, 0xFFFFFFFF, 100, 1).pixels.size(), 64u);
}
