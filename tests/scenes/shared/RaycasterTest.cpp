// The raycaster on small hand-made maps: rays along the axes, known depths, the map edge, the
// 64-step cap, the horizon rows, floor indices, sprite culling and order, and clipping to the canvas.
#include "scenes/shared/Raycaster.h"

#include "engine/PixelCanvas.h"
#include "scenes/shared/TexGen.h"

#include "../support/RayMapText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <map>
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

namespace {

// A texel that says where it is: red 4 u, green 4 v, blue the texture's id.
RayTexture coded(uint32_t id) {
  RayTexture t{64, std::vector<uint32_t>(64 * 64)};
  for (uint32_t v = 0; v < 64; ++v)
    for (uint32_t u = 0; u < 64; ++u) t.pixels[v * 64 + u] = 0xFF000000u | (4 * u) << 16 | (4 * v) << 8 | id;
  return t;
}

uint32_t codedTexel(int u, int v, uint32_t id) { return 0xFF000000u | uint32_t(4 * (u & 63)) << 16 | uint32_t(4 * (v & 63)) << 8 | id; }

constexpr uint32_t kWallId = 0x40, kFloorIds[2] = {0x10, 0x20}, kCeilingId = 0x30, kSpriteId = 0x50;

// The room of the reference renders: open squares x in [1, 5), y in [1, 4), walled all round; the
// floor of the squares with x >= 3 uses the second floor texture.
RayMap referenceRoom() {
  RayMap m = parseRayMap({"######", "#....#", "#....#", "#....#", "######"});
  for (int y = 0; y < m.height; ++y)
    for (int x = 3; x < m.width; ++x) m.floor[size_t(y * m.width + x)] = 1;
  return m;
}

// What one pixel of that room shows, worked out on its own in double precision: the nearest of the
// four wall planes along the column's ray, the floor or ceiling point under the row, the sprite's
// rectangle. Every colour that a texel coordinate within `slack` of the exact one would give is
// accepted; pixels within a pixel of an edge between two things are not judged (empty list).
struct Expected {
  const char* what = "";
  std::vector<uint32_t> colours;
};

Expected reference(const RayMap& room, const RayCamera& c, const RaySprite* sprite, int w, int h, int x, int y) {
  const double a = c.angle, t = std::tan(double(c.fov) / 2);
  const double dx = std::cos(a), dy = std::sin(a), plx = -std::sin(a) * t, ply = std::cos(a) * t;
  const double horizon = h / 2.0 + double(c.bob) * h, px = c.position.x, py = c.position.y;
  auto colours = [](double u, double v, double slackU, double slackV, uint32_t id, float shade) {
    std::vector<uint32_t> out;
    for (int iu = int(std::floor(u - slackU)); iu <= int(std::floor(u + slackU)); ++iu)
      for (int iv = int(std::floor(v - slackV)); iv <= int(std::floor(v + slackV)); ++iv) {
        const uint32_t texel = codedTexel(iu, iv, id);
        out.push_back(shade == 1 ? texel : noctivar::engine::scaled(texel, shade));
      }
    return out;
  };

  // The sprite covers the wall and floor behind it.
  if (sprite) {
    const double rx = sprite->position.x - px, ry = sprite->position.y - py;
    const double invDet = 1 / (dy * plx - dx * ply);
    const double depth = invDet * (plx * ry - ply * rx), across = invDet * (dy * rx - dx * ry);
    const double screenX = w / 2.0 * (1 + across / depth), size = h / depth * sprite->scale;
    const double left = screenX - size / 2, bottom = horizon + h / depth / 2 - sprite->lift * h / depth;
    const double top = bottom - size;
    const bool inX = x >= left + 1 && x + 1 <= left + size - 1, inY = y >= top + 1 && y + 1 <= bottom - 1;
    const bool nearX = x + 1 >= left - 1 && x <= left + size + 1, nearY = y + 1 >= top - 1 && y <= bottom + 1;
    // Texels step from the truncated left and top edges across the truncated width and height.
    const double x0 = std::trunc(left), y0 = std::trunc(top);
    const double u = (x - x0) * 64 / std::trunc(left + size - x0), v = (y - y0) * 64 / std::trunc(bottom - y0);
    if (inX && inY) return {"sprite", colours(std::floor(u) + 0.5, std::floor(v) + 0.5, 0, 0, kSpriteId, 1)};
    if (nearX && nearY) return {};
  }

  // The wall in this column.
  const double cx = 2 * (x + 0.5) / w - 1, rx = dx + plx * cx, ry = dy + ply * cx;
  const double tX = rx > 0 ? (room.width - 1 - px) / rx : rx < 0 ? (1 - px) / rx : 1e30;
  const double tY = ry > 0 ? (room.height - 1 - py) / ry : ry < 0 ? (1 - py) / ry : 1e30;
  const bool vertical = tX < tY;
  const double dist = std::min(tX, tY), lineHeight = h / dist, start = horizon - lineHeight / 2;
  if (y >= start + 1 && y + 1 <= start + lineHeight - 1) {
    const double hit = vertical ? py + ry * dist : px + rx * dist;
    double u = (hit - std::floor(hit)) * 64;
    if ((vertical && rx > 0) || (!vertical && ry < 0)) u = 64 - u; // seen from inside, not mirror-written
    // A row exactly at the horizon sits on the boundary between texel rows 31 and 32 and must read 32
    // on every column, or the mortar line there frays into a comb.
    const double v = 32 + (y - horizon) * 64 / lineHeight;
    return {vertical ? "wall across x" : "wall across y",
            colours(u, v, 0.01, y == horizon ? 0 : 0.05, kWallId, vertical ? 1 : 0.78f)};
  }
  if (y + 1 >= start - 1 && y <= start + lineHeight + 1) return {};

  // Floor below the horizon, ceiling above: the point of the row at column x (sampled at its left edge).
  const double p = y + 0.5, d = std::fabs(p - horizon);
  if (d < 1) return {};
  const double rowDistance = h / 2.0 / d;
  const double wx = px + (dx - plx) * rowDistance + x * 2 * plx * rowDistance / w;
  const double wy = py + (dy - ply) * rowDistance + x * 2 * ply * rowDistance / w;
  Expected e{p > horizon ? "floor" : "ceiling", {}};
  for (double ex : {-1e-4, 1e-4})
    for (double ey : {-1e-4, 1e-4}) {
      const double fx = std::floor(wx + ex), fy = std::floor(wy + ey);
      const double u = (wx + ex - fx) * 64, v = (wy + ey - fy) * 64;
      const bool inside = fx >= 0 && fy >= 0 && fx < room.width && fy < room.height;
      const int floor = inside ? room.floor[size_t(fy * room.width + fx)] : 0;
      const uint32_t id = p > horizon ? kFloorIds[floor] : kCeilingId;
      for (uint32_t colour : colours(u, v, 0, 0, id, p > horizon ? 1 : 0.78f)) e.colours.push_back(colour);
    }
  return e;
}

} // namespace

TEST(Raycaster, ReferenceRendersOfARoomWithTexturesThatSayWhereTheyAre) {
  Raycaster r;
  r.wallTextures = {coded(kWallId)};
  r.floorTextures = {coded(kFloorIds[0]), coded(kFloorIds[1])};
  r.ceilingTexture = coded(kCeilingId);
  r.fogDistance = 1e9f; // no fog: every texel arrives as it is, or scaled by 0.78
  const RayTexture spriteTexture = coded(kSpriteId);
  const RayMap room = referenceRoom();
  const RaySprite lifted{{4.13f, 2.62f}, &spriteTexture, 0.6f, 0.27f, 1};
  const struct {
    const char* name;
    RayCamera camera;
    bool withSprite;
  } cases[] = {
      {"east, a lifted sprite ahead", {{2.3f, 2.2f}, 0, 1.2f, 0}, true},
      {"west, horizon bobbed down", {{3.6f, 2.7f}, 3.1415925f, 1.2f, 0.1f}, false},
      {"south (+y)", {{2.3f, 1.4f}, 1.5707963f, 1.0f, 0}, false},
      {"north (-y), horizon bobbed up", {{3.3f, 3.6f}, -1.5707963f, 1.0f, -0.08f}, false},
      {"diagonal, both kinds of face", {{1.4f, 1.3f}, 0.7f, 1.3f, 0.05f}, false},
      {"diagonal, level horizon on a pixel row", {{1.6f, 3.4f}, -0.6f, 1.2f, 0}, false},
      {"back at the sprite from the far corner", {{4.7f, 3.5f}, -2.6f, 1.1f, 0}, true},
  };
  std::map<std::string, int> judged;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = 48, h = 36;
    PixelCanvas canvas(w, h, kFill);
    std::vector<RaySprite> sprites;
    if (c.withSprite) sprites.push_back(lifted);
    r.render(room, c.camera, canvas, 0, std::nullopt, sprites);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Expected e = reference(room, c.camera, c.withSprite ? &lifted : nullptr, w, h, x, y);
        if (e.colours.empty()) continue;
        ++judged[e.what];
        const uint32_t got = canvas.pixel(x, y);
        if (std::find(e.colours.begin(), e.colours.end(), got) != e.colours.end()) continue;
        if (++wrong <= 5)
          ADD_FAILURE() << e.what << " at (" << x << ", " << y << "): got texel u " << ((got >> 16) & 0xFF) / 4.0
                        << " v " << ((got >> 8) & 0xFF) / 4.0 << " of id 0x" << std::hex << (got & 0xFF)
                        << ", expected 0x" << e.colours[0];
      }
    EXPECT_EQ(wrong, 0);
  }
  for (const char* what : {"wall across x", "wall across y", "floor", "ceiling", "sprite"})
    EXPECT_GT(judged[what], 40) << what << " pixels judged";
}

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

    // Far too tall a view: the canvas holds its top rows. The horizon is at row 50000 + 0.03 × 100000
    // and a wall spans 50000 / depth rows either side of it, so these rows are ceiling except in
    // the columns of walls nearer than 50000 / 53000.
    PixelCanvas small(32, 24, kFill);
    r.render(m, camera, small, 0, 100000, sprites);
    const float horizon = 50000.0f + camera.bob * 100000.0f;
    int ceilingColumns = 0, wallColumns = 0;
    for (int x = 0; x < 32; ++x) {
      const float depth = r.depth[size_t(x)];
      ASSERT_GT(depth, 0.5f);
      ASSERT_LT(depth, 6.0f);
      const bool wall = depth < 50000.0f / 53000;
      (wall ? wallColumns : ceilingColumns)++;
      for (int y = 0; y < 24; ++y) {
        const float rowDistance = 50000.0f / std::fabs(float(y) + 0.5f - horizon);
        const uint32_t got = small.pixel(x, y);
        bool found = false;
        for (uint32_t texel : wall ? r.wallTextures[0].pixels : r.ceilingTexture->pixels)
          for (float shade : {0.78f, 1.0f}) // the ceiling's 0.78, or either face of a wall
            found = found || ((wall || shade != 1.0f) && got == r.shaded(texel, wall ? depth : rowDistance, shade));
        ASSERT_TRUE(found) << (wall ? "wall" : "ceiling") << " at " << x << "," << y;
      }
    }
    EXPECT_GT(ceilingColumns, 10);
    EXPECT_GT(wallColumns, 0);
    // Views wholly above, wholly below, or of negative height write nothing.
    const std::vector<uint32_t> before(small.pixels().begin(), small.pixels().end());
    r.render(m, camera, small, -2147483647 - 1, 2147483647, sprites);
    r.render(m, camera, small, 2147483647, 5, sprites);
    r.render(m, camera, small, 3, -7, sprites);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), small.pixels().begin()));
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
  // Cells missing: the map is not used, so every ray ends on the edge at its first step.
  r.render(RayMap{4, 4, {}, {}}, {{1.5f, 1.5f}, 0, 1, 0}, canvas, 0, std::nullopt, {});
  EXPECT_EQ(r.depth[8], 0.5f);
  EXPECT_EQ(canvas.pixel(8, 8), r.shaded(kRed, 0.5f, 1.0f));
}
