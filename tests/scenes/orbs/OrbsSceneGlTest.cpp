// Rendered frames of the orbs: additive glows on the palette's background.
#include "scenes/orbs/OrbsScene.h"

#include "../support/SceneGlRender.h"

#include <algorithm>

using namespace noctivar;
using namespace noctivar::scenes;

// Renders one orb and then two orbs at the same spot, and compares the byte at bits 16–23 of the
// centre pixel; because glows add, the doubled orb must be clearly brighter, not just equal.
TEST(OrbsSceneGl, GlowsAddUpOnThePaletteBackground) {
  const auto& d = OrbsScene::descriptor();
  OrbsScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 96624215);
  // The viewport still holds its initial width at this point; the 64 × 64 renders come later.
  EXPECT_EQ(scene.viewportWidth(), 1920) << "before any resize or frame";
  scene.field().setOrbs({{{0, 0, 2}, {0, 0, 0}, {0.2f, 0.2f, 0.2f}, 0.05f, 0}});
  auto one = scenetest::renderFrame(scene, 64, 64);
  EXPECT_EQ(one.at(0, 0), 0xFF03060Au) << "the aurora background (0.01, 0.025, 0.04)";
  scene.field().setOrbs({{{0, 0, 2}, {0, 0, 0}, {0.2f, 0.2f, 0.2f}, 0.05f, 0},
                         {{0, 0, 2}, {0, 0, 0}, {0.2f, 0.2f, 0.2f}, 0.05f, 0}});
  auto two = scenetest::renderFrame(scene, 64, 64);
  // With a = 40 the check below needs b above 60; a plain sum would give about 80, which leaves a
  // margin for rounding.
  int a = int((one.at(32, 32) >> 16) & 0xFF), b = int((two.at(32, 32) >> 16) & 0xFF);
  EXPECT_GT(a, 20);
  EXPECT_GT(b, a + a / 2);
  // The quad list follows the last setOrbs call, one quad per orb.
  EXPECT_EQ(scene.quads().size(), 2u);
}

TEST(OrbsSceneGl, TheGlowSpriteFadesOutBeforeItsCorners) {
  auto glow = OrbsScene::glowBitmap();
  ASSERT_EQ(glow.width(), 128);
  // The sprite's corner is fully transparent, so no square edge shows around a glow.
  EXPECT_EQ(glow.pixel(0, 0), 0u);
  EXPECT_GT(glow.pixel(64, 64) >> 24, 0xF0u);
  // 38 pixels from the centre of the 128-pixel sprite is 38/64 ≈ 0.6 of its 64-pixel radius, so
  // alpha should be near 64, give or take 12.
  EXPECT_NEAR(double(glow.pixel(64 + 38, 64) >> 24), 0.25 * 255, 12) << "0.6 of the radius";
}

TEST(OrbsSceneGl, ThumbnailsAfterLongWarmUpsStillShowOrbs) {
  const auto& d = OrbsScene::descriptor();
  OrbsScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 5);
  scene.resize({160, 90}, 1);
  double warmed = 0;
  for (double warmup : {30.0, 600.0}) {
    // warmed carries over between passes, so the 600 s pass adds only the 570 s after the first
    // check.
    for (; warmed < warmup; warmed += 1.0 / 60) scene.update(1.0 / 60);
    auto frame = scenetest::renderFrame(scene, 160, 90);
    int lit = 0; // pixels well above the background's green of 6
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 160; ++x) lit += ((frame.at(x, y) >> 8) & 0xFF) > 40;
    // 160 × 90 / 50 = 288 pixels, two percent of the frame.
    EXPECT_GT(lit, 160 * 90 / 50) << "glows cover some of the frame after " << warmup << " s";
  }
}

TEST(OrbsSceneGl, LongRunsShowThePalettesColoursNotWhite) {
  // Orbs that pile up add their glows to white; spread on their circuits they keep their colours.
  const auto& d = OrbsScene::descriptor();
  const int w = 192, h = 108;
  // Three seeds, each checked after cumulative warm-ups of 30, 600 and 3600 s in quarter-second
  // steps.
  for (uint64_t seed : {1u, 2u, 3u}) {
    OrbsScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), seed);
    double warmed = 0;
    for (double warmup : {30.0, 600.0, 3600.0}) {
      for (; warmed < warmup; warmed += 0.25) scene.update(0.25);
      auto frame = scenetest::renderFrame(scene, w, h);
      int white = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t c = frame.at(x, y);
          // A pixel counts as near-white only when its smallest colour byte is at least 230, so a
          // bright but saturated colour does not count.
          white += std::min({(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF}) >= 230;
        }
      // At most 192 × 108 / 50 = 414 pixels may be near-white.
      EXPECT_LE(white, w * h / 50) << "near-white pixels, seed " << seed << " after " << warmup << " s";
    }
  }
}
