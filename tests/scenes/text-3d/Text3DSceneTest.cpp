/*
 * Tests the 3D text scene's model with a null GPU device: settings, rotation, uniforms, text
 * rasterisation and the slice geometry helpers. The local settings helper resolves stored values
 * against the descriptor's schema. Some tests instead fill SceneSettings::values() directly, to
 * show what the scene does with unresolved input. The static helpers renderText, shapeImage,
 * inkBox and inkRects run on bitmaps the tests paint themselves, so every expected box follows
 * from a known rectangle or disk.
 */
#include "scenes/text-3d/Text3DScene.h"

#include "engine/SceneRandom.h"
#include "engine/SceneRegistry.h"
#include "engine/gfx2d/Painter.h"
#include "engine/gfx2d/TextLine.h"
#include "scenes/Catalogue.h"

#include "../support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace noctivar;
namespace scenetest = noctivar::scenes::scenetest;
using engine::Float3;
using engine::Float4;
using engine::Float4x4;
using engine::SceneRandom;
using engine::SceneSettings;
using engine::SettingSpec;
using engine::SettingValue;
using scenes::Text3DScene;

namespace {

// Keys missing from `stored` take the schema's defaults, which is what
// SettingsAndTheSeededStartTime relies on for the default scene.
SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(Text3DScene::descriptor().settings, stored);
}

// Prints the column index with each failure so a mismatch can be located. The default tolerance of
// 2e-5 absorbs float rounding between the scene's composed rotations and the ones built here.
void expectNear(const Float4x4& a, const Float4x4& b, float eps = 2e-5f) {
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(a.columns[c].x, b.columns[c].x, eps) << c;
    EXPECT_NEAR(a.columns[c].y, b.columns[c].y, eps) << c;
    EXPECT_NEAR(a.columns[c].z, b.columns[c].z, eps) << c;
    EXPECT_NEAR(a.columns[c].w, b.columns[c].w, eps) << c;
  }
}

// Uses the xyz part only, so the length of a model matrix column is the scale along that axis,
// whatever its w holds.
float len(Float4 v) { return engine::length(v.xyz()); }

// The box of the pixels with any coverage.
struct Ink {
  // Starts inverted, so a bitmap with no covered pixel keeps maxX at -1, which the blank-text test
  // checks.
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};
// Any non-zero alpha byte counts as ink, so faint anti-aliased edges widen the box too.
Ink ink(const gfx2d::Bitmap& b) {
  Ink r;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x)
      if (b.pixel(x, y) >> 24) {
        r.minX = std::min(r.minX, x), r.maxX = std::max(r.maxX, x);
        r.minY = std::min(r.minY, y), r.maxY = std::max(r.maxY, y);
      }
  return r;
}

// A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

} // namespace

TEST(Text3DScene, DescriptorAndSettingsSchema) {
  const auto& d = Text3DScene::descriptor();
  using K = SettingSpec::Kind;
  const std::vector<SettingSpec> expected{
      engine::playbackSpeedSpec(),
      {"text", "Text", K::text(24), SettingValue::text("NOCTIVAR"), std::nullopt},
      {"motion", "Motion", K::choice({{"spin", "Spin"}, {"seesaw", "See-saw"}, {"wobble", "Wobble"}, {"tumble", "Tumble"}}),
       SettingValue::choice("seesaw"), std::nullopt},
      {"surface", "Surface",
       K::choice({{"chrome", "Chrome"}, {"gold", "Gold"}, {"rainbow", "Rainbow"}, {"solid", "Solid colour"}}),
       SettingValue::choice("chrome"), std::nullopt},
      {"color", "Colour", K::color(), SettingValue::color({61.0 / 255, 123.0 / 255, 1, 1}), std::nullopt},
      {"depth", "Depth", K::slider(0.05, 0.6, 0.01), SettingValue::number(0.3), std::nullopt},
      {"size", "Size", K::slider(0.3, 1, 0.05), SettingValue::number(0.9), std::nullopt},
  };
  scenetest::expectDescriptor(d, {"text-3d", "3D Text",
                                  "Your own words in solid 3D type, spinning and tumbling across the screen.", 1.4},
                              expected);
  // The scene must sit directly after "bezier" and directly before "morph-box" in catalogue order.
  const int index = scenetest::catalogueIndex("text-3d");
  EXPECT_EQ(index, scenetest::catalogueIndex("bezier") + 1);
  EXPECT_EQ(index + 1, scenetest::catalogueIndex("morph-box"));
}

// Even without a device, the scene resolves its settings and derives its start time from the seed:
// 4 times the first unit draw of SceneRandom(12).
TEST(Text3DScene, SettingsAndTheSeededStartTime) {
  Text3DScene scene(nullptr, settings(), 12);
  EXPECT_EQ(scene.motion(), "seesaw");
  EXPECT_EQ(scene.surface(), 0);
  EXPECT_EQ(scene.color(), (Float3{61.0f / 255, 123.0f / 255, 1}));
  EXPECT_FLOAT_EQ(scene.depth(), 0.3f);
  EXPECT_FLOAT_EQ(scene.size(), 0.9f);
  EXPECT_EQ(scene.time(), 4 * SceneRandom(12).unit());
  EXPECT_NE(Text3DScene(nullptr, settings(), 13).time(), scene.time()) << "seeds differ only in the phase";

  // Surface codes are compared as floats, since surface() is checked against 0 to 3 here.
  for (auto [id, code] : std::map<std::string, float>{{"chrome", 0}, {"gold", 1}, {"rainbow", 2}, {"solid", 3}})
    EXPECT_EQ(Text3DScene(nullptr, settings({{"surface", SettingValue::choice(id)}}), 1).surface(), code) << id;
  // Raw settings skip resolution. "velvet" falls back to code 0, and keys absent from values give
  // an empty motion, white colour and zero depth instead of the schema's defaults.
  SceneSettings raw;
  raw.values() = {{"surface", SettingValue::choice("velvet")}};
  Text3DScene odd(nullptr, raw, 1);
  EXPECT_EQ(odd.surface(), 0) << "other surfaces are chrome";
  EXPECT_EQ(odd.motion(), "");
  EXPECT_EQ(odd.color(), (Float3{1, 1, 1}));
  EXPECT_EQ(odd.depth(), 0);
}

TEST(Text3DScene, RotationTable) {
  auto R = [](Float3 axis, float angle) { return Float4x4::rotation(axis, angle); };
  // Normalises the tumble axis (0.3, 1, 0.2): 0.09 + 1 + 0.04 = 1.13, so dividing each component
  // by sqrt(1.13) gives unit length.
  const float k = 1 / std::sqrt(1.13f);
  for (float t : {0.0f, 0.7f, 2.5f, 11.0f}) {
    struct Case {
      const char* motion;
      Float4x4 expected;
    };
    const Case cases[] = {
        {"seesaw", R({0, 1, 0}, 0.9f * std::sin(0.9f * t)) * R({1, 0, 0}, 0.3f * std::sin(0.6f * t))},
        {"wobble", R({0, 1, 0}, 0.6f * std::sin(1.1f * t)) * R({1, 0, 0}, 0.4f * std::sin(1.7f * t)) *
                       R({0, 0, 1}, 0.25f * std::sin(0.8f * t))},
        {"tumble", R({0.3f * k, k, 0.2f * k}, 0.7f * t)},
        {"spin", R({0, 1, 0}, 0.8f * t)},
        {"twirl", R({0, 1, 0}, 0.8f * t)},
    };
    // Built from raw settings, so "twirl", which is not in the schema, reaches the scene and is
    // expected to turn like spin.
    for (const Case& c : cases) {
      SceneSettings s;
      s.values() = {{"motion", SettingValue::choice(c.motion)}};
      Text3DScene scene(nullptr, s, 1);
      scene.setTime(t);
      SCOPED_TRACE(std::string(c.motion) + " at " + std::to_string(t));
      expectNear(scene.rotation(), c.expected);
    }
  }
  // Seesaw stays within 0.9 rad about y: +x never turns further than that.
  Text3DScene seesaw(nullptr, settings(), 1);
  float widest = 0;
  // Samples 100 s in 0.05 s steps. The x-axis tilt leaves +x alone, so the angle of the turned +x
  // is |0.9 sin(0.9 t)|; the lower bound shows the samples come near that peak.
  for (int i = 0; i < 2000; ++i) {
    seesaw.setTime(i * 0.05);
    Float4 x = seesaw.rotation() * Float4{1, 0, 0, 0};
    // Clamped because rounding can push the cosine just past ±1, where acos gives NaN.
    widest = std::max(widest, std::acos(std::clamp(x.x, -1.0f, 1.0f)));
  }
  EXPECT_LE(widest, 0.9f + 1e-3f);
  EXPECT_GT(widest, 0.85f);
}

TEST(Text3DScene, QuadWidthFollowsTheTargetUpToItsCap) {
  struct Case {
    double width, height;
    float expectedHalfWidth;
  };
  // Half widths are 0.5 × size 0.9 × (2 × aspect × 0.85), capped at 4.2. For 16:9 that is about
  // 3.02 × 0.45; for 4:1, 6.8 is cut to 4.2. A zero-sized target gives the square's 1.7.
  for (Case c : {Case{1600, 900, 0.5f * 0.9f * (2 * (16.0f / 9) * 0.85f)}, Case{1000, 1000, 0.5f * 0.9f * 1.7f},
                 Case{4000, 1000, 0.5f * 0.9f * 4.2f}, Case{0, 0, 0.5f * 0.9f * 1.7f}}) {
    Text3DScene scene(nullptr, settings(), 1);
    scene.setTime(0);
    scene.resize({c.width, c.height}, 1);
    auto u = scene.uniforms();
    // Column 0 is the x scale. Column 1 is that divided by the text aspect, so the quad keeps the
    // texture's shape. The z column matches x.
    EXPECT_NEAR(len(u.model.columns[0]), c.expectedHalfWidth, 1e-5f) << c.width << "x" << c.height;
    EXPECT_NEAR(len(u.model.columns[1]), c.expectedHalfWidth / scene.textAspect(), 1e-5f);
    EXPECT_NEAR(len(u.model.columns[2]), c.expectedHalfWidth, 1e-5f);
    EXPECT_LE(len(u.model.columns[0]), 0.9f * 4.2f / 2 + 1e-6f);
  }
  Text3DScene scene(nullptr, settings({{"surface", SettingValue::choice("gold")}}), 1);
  scene.setTime(123.5);
  auto u = scene.uniforms();
  // params.x is aspect × default depth 0.3, and params.z is gold's surface code 1. params.w is the
  // time of 123.5 reduced in double precision.
  EXPECT_FLOAT_EQ(u.params.x, scene.textAspect() * 0.3f);
  EXPECT_EQ(u.params.y, 48);
  EXPECT_EQ(u.params.z, 1);
  EXPECT_FLOAT_EQ(u.params.w, 3.5f) << "time reduced in double modulo the shaders' period";
  EXPECT_EQ(u.color.w, 1);
  // The origin sits in the middle of the screen, 4.2 in front of the eye.
  Float4 clip = u.modelViewProjection * Float4{0, 0, 0, 1};
  EXPECT_NEAR(clip.x, 0, 1e-6);
  EXPECT_NEAR(clip.w, 4.2f, 1e-5);
  EXPECT_NEAR(clip.z / clip.w, (1.0256411f * 4.2f - 0.51282054f) / 4.2f, 1e-5);
}

TEST(Text3DScene, TextTextureIsCentredOnItsInk) {
  // The limit 16384 is far above this text's width, so nothing is scaled down; 220 is the font
  // size the scene paints at.
  const auto image = Text3DScene::renderText("NOCTIVAR", 16384);
  const gfx2d::TextLine line("NOCTIVAR", gfx2d::Font{"HelveticaNeue-CondensedBlack", 220});
  // The bitmap is the laid-out line plus 60 texels of padding, 300 tall, and its aspect is width /
  // 300.
  const int width = int(line.width() + 60);
  ASSERT_EQ(image.bitmap.width(), width);
  ASSERT_EQ(image.bitmap.height(), 300);
  EXPECT_EQ(image.textAspect, float(width) / 300);
  EXPECT_EQ(image.fontSize, 220);
  Ink box = ink(image.bitmap);
  // Adding 1 turns the last covered index into the box's far edge, so this is the box's true
  // midpoint.
  EXPECT_NEAR((box.minX + box.maxX + 1) / 2.0, width / 2.0, 1.5);
  EXPECT_NEAR((box.minY + box.maxY + 1) / 2.0, 150, 1.5);
  EXPECT_GT(box.maxY - box.minY, 120) << "heavy capitals";
  // White glyphs: every covered pixel is grey-level white at its coverage (premultiplied).
  for (int x = box.minX; x <= box.maxX; ++x) {
    // With premultiplied white, alpha equals red and blue on the middle row.
    uint32_t q = image.bitmap.pixel(x, 150);
    ASSERT_EQ(q >> 24 & 0xFF, q >> 16 & 0xFF);
    ASSERT_EQ(q >> 24 & 0xFF, q & 0xFF);
  }

  EXPECT_GT(Text3DScene::renderText("NOCTIVAR NOCTIVAR", 16384).textAspect, image.textAspect) << "longer, wider";
}

// With no ink, the bitmap is the padding alone: 0 + 60 wide by 300 tall, giving aspect 60 / 300 =
// 0.2, never a division by zero.
TEST(Text3DScene, TextsWithoutInkGiveTheBlankMinimum) {
  for (const char* text : {"", "\xE2\x80\x8B\xE2\x80\x8B", "\xE2\x80\x8D"}) { // empty, zero-width spaces, joiner
    const auto image = Text3DScene::renderText(text, 16384);
    EXPECT_EQ(image.bitmap.width(), 60) << text;
    EXPECT_EQ(image.bitmap.height(), 300);
    EXPECT_EQ(image.textAspect, 0.2f);
    EXPECT_TRUE(std::isfinite(image.textAspect));
    EXPECT_EQ(ink(image.bitmap).maxX, -1) << "fully transparent";
  }
  Text3DScene scene(nullptr, settings({{"text", SettingValue::text("\xE2\x80\x8B")}}), 1);
  auto u = scene.uniforms();
  // Model column 1 is divided by the aspect, so a finite, non-zero aspect keeps the uniforms
  // finite.
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(u.model.columns[c].y) && std::isfinite(u.params.x));
}

TEST(Text3DScene, TheTextIsCutAfter24UserPerceivedCharacters) {
  // Each character here is two code points, so a cut counted in code points would land at 12
  // characters and 23 copies would match 24.
  const std::string accented = "e\xCC\x81"; // e + combining acute: one character, two code points
  const float cut = Text3DScene::renderText(repeat(accented, 30), 16384).textAspect;
  EXPECT_EQ(cut, Text3DScene::renderText(repeat(accented, 24), 16384).textAspect);
  EXPECT_GT(cut, Text3DScene::renderText(repeat(accented, 23), 16384).textAspect);
  // The same through the scene, with settings that did not pass resolution.
  SceneSettings raw;
  // Forty copies bypass the schema's text(24) limit, yet give the same aspect, so the scene cuts
  // the text itself.
  raw.values() = {{"text", SettingValue::text(repeat(accented, 40))}};
  EXPECT_EQ(Text3DScene(nullptr, raw, 1).textAspect(), cut);
}

TEST(Text3DScene, TooWideForATextureIsPaintedSmallerWithTheSameAspect) {
  // Twelve W glyphs at 220 exceed 512 texels, so the second call must shrink the font to fit.
  const auto full = Text3DScene::renderText("WWWWWWWWWWWW", 16384);
  ASSERT_GT(full.bitmap.width(), 512);
  const auto small = Text3DScene::renderText("WWWWWWWWWWWW", 512);
  EXPECT_EQ(small.textAspect, full.textAspect) << "the quad keeps its shape";
  EXPECT_LE(small.bitmap.width(), 512);
  EXPECT_LT(small.fontSize, 220);
  // Aspect comes from the full-size layout; the small bitmap only approximates it, within 0.05,
  // because its size is whole texels.
  EXPECT_NEAR(double(small.bitmap.width()) / small.bitmap.height(), full.textAspect, 0.05);
  Ink box = ink(small.bitmap);
  EXPECT_GE(box.minX, 0);
  EXPECT_LT(box.maxX, small.bitmap.width());
  EXPECT_NEAR((box.minX + box.maxX + 1) / 2.0, small.bitmap.width() / 2.0, 1.5) << "still centred";
}

TEST(Text3DScene, ShapeHoldsTheCoverageAndTheOutwardNormalOfTheNearestEdge) {
  // A disk of radius 40 around (100, 60): the nearest edge of a point inside lies straight out from
  // the centre, with model y pointing up the bitmap.
  gfx2d::Bitmap text(200, 120);
  {
    gfx2d::Painter p(text);
    p.setFillColor({1, 1, 1, 1});
    p.fillEllipse({60, 20, 80, 80});
  }
  // shapeImage keeps the text's alpha, checked every 7 texels, and encodes the edge normal in red
  // and green.
  const gfx2d::Bitmap shape = Text3DScene::shapeImage(text);
  ASSERT_EQ(shape.width(), 200);
  ASSERT_EQ(shape.height(), 120);
  for (int y = 0; y < 120; y += 7)
    for (int x = 0; x < 200; x += 7) ASSERT_EQ(shape.pixel(x, y) >> 24, text.pixel(x, y) >> 24) << x << "," << y;
  auto normal = [&](int x, int y) {
    const uint32_t p = shape.pixel(x, y);
    // Maps each byte 0..255 to -1..1 by dividing by 127.5 and subtracting 1.
    return std::pair{float(p >> 16 & 0xFF) / 127.5f - 1, float(p >> 8 & 0xFF) / 127.5f - 1};
  };
  for (int step = 0; step < 16; ++step) {
    const double a = step * 6.283185307179586 / 16;
    for (double r : {38.0, 34.0, 28.0}) { // near the edge and a few texels in, as the walls show
      // y is subtracted because bitmap rows run down while model y runs up.
      const int x = int(std::lround(100 + r * std::cos(a))), y = int(std::lround(60 - r * std::sin(a)));
      auto [nx, ny] = normal(x, y);
      // A dot product above 0.97 means the stored normal is within about 14 degrees of the true
      // outward direction.
      EXPECT_GT(nx * std::cos(a) + ny * std::sin(a), 0.97) << "angle step " << step << ", radius " << r;
    }
  }
}

TEST(Text3DScene, SlicesCoverTheInkBoxGrownByOneTexel) {
  gfx2d::Bitmap text(100, 50);
  {
    gfx2d::Painter p(text);
    p.setFillColor({1, 1, 1, 1});
    // Fills x 20..49 and y 10..29. Grown by one texel, that is 19..50 and 9..30, so the far edges
    // are 51/100 and 31/50.
    p.fillRect({20, 10, 30, 20});
  }
  const Float4 box = Text3DScene::inkBox(text);
  EXPECT_FLOAT_EQ(box.x, 19 / 100.0f);
  EXPECT_FLOAT_EQ(box.y, 9 / 50.0f);
  EXPECT_FLOAT_EQ(box.z, 51 / 100.0f);
  EXPECT_FLOAT_EQ(box.w, 31 / 50.0f);
  // Ink at the border: the box stops at the bitmap.
  gfx2d::Bitmap full(10, 10);
  full.fill(0xFFFFFFFFu);
  // Ink touching the border cannot grow past the bitmap, so the box clamps to 0..1.
  EXPECT_EQ(Text3DScene::inkBox(full), (Float4{0, 0, 1, 1}));
  EXPECT_EQ(Text3DScene::inkBox(gfx2d::Bitmap(10, 10)), (Float4{0, 0, 0, 0})) << "no ink, nothing to cover";
  Text3DScene scene(nullptr, settings(), 1);
  // The scene's own text texture has side padding, so its ink box does not touch the left edge.
  EXPECT_GT(scene.inkBox().x, 0.0f);
  EXPECT_LT(scene.inkBox().w - scene.inkBox().y, 0.7f) << "capitals fill about half the texture's height";
}

// The ink rectangles bound what the slices can draw: every texel with ink and the texel around it
// that filtering reaches, in bands, with the space between glyphs left out.
TEST(Text3DScene, InkRectsHoldTheInkGrownByOneTexelAndNotTheGaps) {
  gfx2d::Bitmap text(100, 50);
  {
    gfx2d::Painter p(text);
    p.setFillColor({1, 1, 1, 1});
    p.fillRect({10, 5, 10, 10});  // x 10...19, y 5...14
    p.fillRect({22, 5, 8, 10});   // two texels to the right: the same rectangle
    p.fillRect({60, 32, 10, 10}); // far away, from the first row of a band: its own
  }
  // Called with 16; the first test below then checks that every texel within one texel of ink lies
  // inside some rectangle.
  const std::vector<Float4> rects = Text3DScene::inkRects(text, 16);
  auto covered = [&](int x, int y) { // the texel's centre
    // Tests the texel centre strictly inside a rectangle in uv, so a rectangle ending exactly on a
    // centre does not count.
    const float u = (x + 0.5f) / 100, v = (y + 0.5f) / 50;
    return std::any_of(rects.begin(), rects.end(), [&](const Float4& r) { return u > r.x && u < r.z && v > r.y && v < r.w; });
  };
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      bool near = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // Neighbours are clamped to the bitmap, so border texels only look at texels that exist.
          const int sx = std::clamp(x + dx, 0, 99), sy = std::clamp(y + dy, 0, 49);
          near |= (text.pixel(sx, sy) >> 24) != 0;
        }
      if (near) { EXPECT_TRUE(covered(x, y)) << x << ", " << y; }
    }
  EXPECT_FALSE(covered(45, 20)) << "between the glyphs";
  EXPECT_FALSE(covered(65, 10)) << "above the second glyph, in the band of the first";
  EXPECT_FALSE(covered(15, 40)) << "below the first glyph";
  int firstBand = 0;
  // Exactly one rectangle starts at the top: the first two glyphs, 2 texels apart, became one
  // rectangle, not two.
  for (const Float4& r : rects) firstBand += r.y == 0;
  EXPECT_EQ(firstBand, 1) << "runs two texels apart share a rectangle";
  // With the default second argument and no ink, no rectangle is produced.
  EXPECT_TRUE(Text3DScene::inkRects(gfx2d::Bitmap(10, 10)).empty()) << "no ink, nothing to draw";
}

// The tiles that the multisampled pass clears and shades must hold every sample a slice keeps:
// every texel of ink, at the front, the middle and the back of the slab, lands in a marked tile.
TEST(Text3DScene, MarkedTilesHoldTheInkOfEverySlice) {
  struct Case {
    const char* motion;
    double depth, time;
  };
  const gfx2d::Bitmap text = Text3DScene::renderText("NOCTIVAR", 16384).bitmap;
  // The see-saw's widest angles both ways, a spin near edge-on, a tumble.
  for (const Case& c : {Case{"seesaw", 0.3, 1.745}, Case{"seesaw", 0.6, 5.236}, Case{"spin", 0.6, 1.7},
                        Case{"tumble", 0.3, 3.0}}) {
    SCOPED_TRACE(std::string(c.motion) + " " + std::to_string(c.time));
    Text3DScene scene(nullptr, settings({{"motion", SettingValue::choice(c.motion)}, {"depth", SettingValue::number(c.depth)}}), 1);
    scene.setTime(c.time);
    scene.resize({1280, 720}, 1);
    const Text3DScene::Uniforms u = scene.uniforms();
    // Used with a null device only for tile marking; begin sets the 1280×720 target the tiles
    // divide.
    gpu::TileResolve tiles(nullptr);
    tiles.begin(1280, 720);
    scene.markSlices(tiles, u);
    ASSERT_LT(tiles.coverage(), 0.5) << "only where the text is";
    // The slab's front and back in model z lie at ±depth / aspect, matching the model's y scale.
    const float half = scene.depth() / scene.textAspect();
    int missed = 0;
    for (int y = 0; y < text.height(); ++y)
      for (int x = 0; x < text.width(); ++x) {
        // Only texels at least half covered are checked, leaving faint fringes out.
        if ((text.pixel(x, y) >> 24) < 128) continue;
        for (float z : {-half, 0.0f, half}) {
          // Maps the texel centre to model xy in -1..1, with y flipped so the top row is +1.
          const Float4 p = u.modelViewProjection *
                           Float4{(x + 0.5f) / text.width() * 2 - 1, 1 - (y + 0.5f) / text.height() * 2, z, 1};
          // Perspective divide to NDC, then to pixels, with y flipped again because screen rows
          // run down.
          const float px = (p.x / p.w + 1) * 0.5f * 1280, py = (1 - p.y / p.w) * 0.5f * 720;
          missed += !tiles.marked(int(px) / tiles.tileSize(), int(py) / tiles.tileSize());
        }
      }
    EXPECT_EQ(missed, 0);
  }
}
