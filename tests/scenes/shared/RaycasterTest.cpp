// The raycaster on small hand-made maps: rays along the axes, known depths, the map edge, the
// 64-step cap, the horizon rows, floor indices, sprite culling and order, and clipping to the canvas.
#include "scenes/shared/Raycaster.h"

#include "engine/PixelCanvas.h"
#include "scenes/shared/TexGen.h"

#include "../support/RayMapText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace noctivar::scenes;
using scenetest::parseRayMap;
using noctivar::engine::PixelCanvas;

namespace {

constexpr uint32_t kRed = 0xFFE03020, kGreen = 0xFF20D040, kBlue = 0xFF3050F0, kFill = 0xFF123456;

RayTexture solid(uint32_t color, int size = 4) { return {size, std::vector<uint32_t>(size_t(size * size), color)}; }

RayMap open(int w, int h) { return {w, h, std::vector<int>(size_t(w * h), 0), std::vector<int>(size_t(w * h), 0)}; }

Raycaster solidRaycaster() {
  Raycaster r;
  r.wallTextures = {solid(kRed), solid(kGreen)};
  r.floorTextures = {solid(0xFF404040)};
  r.ceilingTexture = solid(0xFF808080);
  r.fogColor = 0xFF0C0B0A;
  r.fogDistance = 7;
  return r;
}

} // namespace

TEST(Raycaster, AxisParallelRaysHitAtTheirExactDepth) {
  // Along +x: the one column of a 1-wide canvas looks exactly along the camera's direction (ry = 0).
  Raycaster r = solidRaycaster();
  PixelCanvas canvas(1, 20, kFill);
  r.render(parseRayMap({"#####", "#...#", "#####"}), {{1.5f, 1.5f}, 0, 1.0f, 0}, canvas, 0, std::nullopt, {});
  ASSERT_EQ(r.depth.size(), 1u);
  EXPECT_EQ(r.depth[0], 2.5f);
  // lineHeight 8 around the horizon at 10: rows 6 ... 14, a vertical grid line (shade 1).
  for (int y = 6; y <= 14; ++y) EXPECT_EQ(canvas.pixel(0, y), r.shaded(kRed, 2.5f, 1.0f)) << y;
  EXPECT_EQ(canvas.pixel(0, 10), noctivar::engine::mixed(kRed, 0xFF0C0B0A, r.fog(2.5f)));
  EXPECT_NE(canvas.pixel(0, 5), canvas.pixel(0, 6));

  // Along +y: a horizontal grid line, shaded 0.78.
  PixelCanvas tall(1, 20, kFill);
  r.render(parseRayMap({"###", "#.#", "#.#", "#.#", "###"}), {{1.5f, 1.5f}, 1.5707964f, 1.0f, 0}, tall, 0, std::nullopt, {});
  EXPECT_FLOAT_EQ(r.depth[0], 2.5f);
  EXPECT_EQ(tall.pixel(0, 10), r.shaded(kRed, r.depth[0], 0.78f));
}

TEST(Raycaster, TheMapEdgeIsAWallOfTheFirstTextureAndHighValuesTakeTheLast) {
  Raycaster r = solidRaycaster();
  PixelCanvas canvas(1, 20, kFill);
  r.render(open(3, 3), {{1.5f, 1.5f}, 0, 1.0f, 0}, canvas, 0, std::nullopt, {});
  EXPECT_EQ(r.depth[0], 1.5f);
  EXPECT_EQ(canvas.pixel(0, 10), r.shaded(kRed, 1.5f, 1.0f));

  r.render(parseRayMap({"...", "..7", "..."}), {{0.5f, 1.5f}, 0, 1.0f, 0}, canvas, 0, std::nullopt, {});
  EXPECT_EQ(r.depth[0], 1.5f);
  EXPECT_EQ(canvas.pixel(0, 10), r.shaded(kGreen, 1.5f, 1.0f)) << "value 7 with two textures uses the second";

  // No wall textures: depth is still measured, nothing is drawn at the horizon.
  Raycaster bare;
  PixelCanvas plain(1, 20, kFill);
  bare.render(open(3, 3), {{1.5f, 1.5f}, 0, 1.0f, 0}, plain, 0, std::nullopt, {});
  EXPECT_EQ(bare.depth[0], 1.5f);
  EXPECT_EQ(plain.pixel(0, 9), kFill);
  EXPECT_EQ(plain.pixel(0, 0), bare.shaded(0xFF202020, 10 / 9.5f, 0.78f)) << "flat ceiling";
  EXPECT_EQ(plain.pixel(0, 19), bare.shaded(0xFF303030, 10 / 9.5f, 1.0f)) << "flat floor";
}

TEST(Raycaster, SixtyFourStepsEndTheRayAndTheHorizonRowsStayUntouched) {
  Raycaster r = solidRaycaster();
  PixelCanvas canvas(1, 10, kFill);
  r.render(open(100, 1), {{0.5f, 0.5f}, 0, 1.0f, 0}, canvas, 0, std::nullopt, {});
  EXPECT_EQ(r.depth[0], 63.5f);
  // Rows 4 and 5 lie within half a pixel of the horizon at 5: neither floor nor ceiling; no wall.
  EXPECT_EQ(canvas.pixel(0, 4), kFill);
  EXPECT_EQ(canvas.pixel(0, 5), kFill);
  EXPECT_NE(canvas.pixel(0, 3), kFill);
  EXPECT_NE(canvas.pixel(0, 6), kFill);
}

TEST(Raycaster, FloorIndicesOutsideTheTexturesAreClampedToThem) {
  Raycaster r = solidRaycaster();
  r.floorTextures = {solid(kBlue), solid(kGreen)};
  RayMap m = open(9, 9);
  const int h = 20;
  const float p = float(h - 1) + 0.5f, rowDistance = (float(h) / 2) / std::fabs(p - float(h) / 2);
  struct Case {
    int index;
    uint32_t color;
  };
  for (Case c : {Case{-1, kBlue}, Case{-2147483647 - 1, kBlue}, Case{1, kGreen}, Case{7, kGreen}}) {
    m.floor.assign(m.cells.size(), c.index);
    PixelCanvas canvas(5, h, kFill);
    r.render(m, {{4.5f, 4.5f}, 0, 1.0f, 0}, canvas, 0, std::nullopt, {});
    for (int x = 0; x < 5; ++x) EXPECT_EQ(canvas.pixel(x, h - 1), r.shaded(c.color, rowDistance, 1.0f)) << c.index;
  }
}

TEST(Raycaster, SpritesAreCulledAndDrawnFarthestFirstInAStableOrder) {
  Raycaster r = solidRaycaster();
  const RayTexture red = solid(kRed), green = solid(kGreen), clear = solid(0x00FFFFFF);
  const RayCamera camera{{2.5f, 10.5f}, 0, 1.0f, 0};
  const RayMap room = open(20, 20);
  auto render = [&](const RayMap& m, std::vector<RaySprite> sprites) {
    PixelCanvas c(41, 41, kFill);
    r.render(m, camera, c, 0, std::nullopt, sprites);
    return c;
  };
  const PixelCanvas base = render(room, {});
  auto drawn = [&](const PixelCanvas& c) { return !std::equal(c.pixels().begin(), c.pixels().end(), base.pixels().begin()); };

  const RaySprite nearGreen{{5.5f, 10.5f}, &green}, farRed{{6.5f, 10.5f}, &red};
  EXPECT_EQ(render(room, {nearGreen, farRed}).pixel(20, 20), r.shaded(kGreen, 3, 1.0f)) << "nearer drawn last";
  EXPECT_EQ(render(room, {farRed, nearGreen}).pixel(20, 20), r.shaded(kGreen, 3, 1.0f));
  const RaySprite sameRed{{5.5f, 10.5f}, &red};
  EXPECT_EQ(render(room, {sameRed, nearGreen}).pixel(20, 20), r.shaded(kGreen, 3, 1.0f)) << "equals keep their order";
  EXPECT_EQ(render(room, {nearGreen, sameRed}).pixel(20, 20), r.shaded(kRed, 3, 1.0f));
  RaySprite tinted = farRed;
  tinted.tint = 0.5f;
  EXPECT_EQ(render(room, {tinted}).pixel(20, 20), r.shaded(noctivar::engine::scaled(kRed, 0.5f), 4, 1.0f));

  EXPECT_TRUE(drawn(render(room, {farRed})));
  EXPECT_FALSE(drawn(render(room, {{{0.5f, 10.5f}, &red}}))) << "behind the camera";
  EXPECT_FALSE(drawn(render(room, {{{2.6f, 10.5f}, &red}}))) << "closer than 0.15";
  EXPECT_FALSE(drawn(render(room, {{{6.5f, 10.5f}, &red, 0.001f}}))) << "a pixel or less";
  EXPECT_FALSE(drawn(render(room, {{{6.5f, 10.5f}, &clear}}))) << "transparent texels";
  EXPECT_FALSE(drawn(render(room, {{{6.5f, 10.5f}, nullptr}}))) << "no texture";
  RayMap walled = room;
  walled.cell(4, 10) = 1;
  const PixelCanvas wall = render(walled, {});
  const PixelCanvas hidden = render(walled, {farRed});
  EXPECT_TRUE(std::equal(hidden.pixels().begin(), hidden.pixels().end(), wall.pixels().begin())) << "behind a wall";
}

TEST(Raycaster, RowsOutsideTheCanvasAreSkippedWhateverTopAndHeightSay) {
  {
    Raycaster r;
    r.wallTextures = {TexGen::bricks(64, 0xFFA4472E, 0xFFC9B9A0, 8, 3)};
    r.floorTextures = {TexGen::bricks(64, 0xFF555555, 0xFF999999, 4, 4)};
    r.ceilingTexture = TexGen::bricks(64, 0xFF333366, 0xFF9999CC, 2, 5);
    const RayMap m = parseRayMap({"#######", "#.....#", "#.#.#.#", "#.....#", "#######"});
    const RayTexture red = solid(kRed);
    const std::vector<RaySprite> sprites{{{3.5f, 1.5f}, &red, 0.8f}};
    const RayCamera camera{{1.2f, 1.5f}, 0.1f, 1.15f, 0.03f};
    PixelCanvas full(32, 24, kFill);
    r.render(m, camera, full, 0, std::nullopt, sprites);
    const std::vector<float> depth = r.depth;

    PixelCanvas above(32, 24, kFill); // the view starts 6 rows above the canvas
    r.render(m, camera, above, -6, 24, sprites);
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 32; ++x) ASSERT_EQ(above.pixel(x, y), full.pixel(x, y + 6)) << x << "," << y;
    for (int x = 0; x < 32; ++x) ASSERT_EQ(above.pixel(x, 20), kFill);
    EXPECT_EQ(r.depth, depth);

    PixelCanvas below(32, 24, kFill); // the view runs 10 rows past the bottom
    r.render(m, camera, below, 10, 24, sprites);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) ASSERT_EQ(below.pixel(x, y), y < 10 ? kFill : full.pixel(x, y - 10)) << x << "," << y;

    PixelCanvas small(32, 24, kFill); // far too tall a view, and views wholly off the canvas
    r.render(m, camera, small, 0, 100000, sprites);
    r.render(m, camera, small, -2147483647 - 1, 2147483647, sprites);
    r.render(m, camera, small, 2147483647, 5, sprites);
    r.render(m, camera, small, 3, -7, sprites);
  }
}

TEST(Raycaster, DegenerateCamerasAndMapsDrawWithoutFailing) {
  Raycaster r = solidRaycaster();
  const RayTexture red = solid(kRed);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const RayCamera cameras[] = {{{nan, 1.5f}, 0, 1, 0},       {{1.5f, 1.5f}, nan, 1, 0}, {{1e30f, -1e30f}, 1, 1, 0},
                               {{1.5f, 1.5f}, inf, 1, 0},     {{1.5f, 1.5f}, 0, 0, 0},   {{1.5f, 1.5f}, 0, 3.1f, nan},
                               {{1.5f, 1.5f}, 0, 1, 1e20f}};
  for (const RayCamera& c : cameras) {
    PixelCanvas canvas(16, 16, kFill);
    r.render(open(3, 3), c, canvas, 0, std::nullopt, std::vector<RaySprite>{{{1.5f, 1.5f}, &red}, {{nan, 2}, &red}});
    for (float d : r.depth) EXPECT_TRUE(d >= 0.001f) << d;
  }
  PixelCanvas canvas(16, 16, kFill);
  r.render(RayMap{}, {{1.5f, 1.5f}, 0, 1, 0}, canvas, 0, std::nullopt, {}); // an empty map is all edge
  EXPECT_EQ(canvas.pixel(8, 8), r.shaded(kRed, r.depth[8], 1.0f));
  r.render(RayMap{4, 4, {}, {}}, {{1.5f, 1.5f}, 0, 1, 0}, canvas, 0, std::nullopt, {}); // cells missing
}
