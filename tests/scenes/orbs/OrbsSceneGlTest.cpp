// Rendered frames of the orbs: additive glows on the palette's background.
#include "scenes/orbs/OrbsScene.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

TEST(OrbsSceneGl, GlowsAddUpOnThePaletteBackground) {
  const auto& d = OrbsScene::descriptor();
  OrbsScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 96624215);
  EXPECT_EQ(scene.viewportWidth(), 1920) << "before any resize or frame";
  scene.field().setOrbs({{{0, 0, 2}, {0, 0, 0}, {0.2f, 0.2f, 0.2f}, 0.05f, 0}});
  auto one = scenetest::renderFrame(scene, 64, 64);
  EXPECT_EQ(one.at(0, 0), 0xFF03060Au) << "the aurora background (0.01, 0.025, 0.04)";
  scene.field().setOrbs({{{0, 0, 2}, {0, 0, 0}, {0.2f, 0.2f, 0.2f}, 0.05f, 0},
                         {{0, 0, 2}, {0, 0, 0}, {0.2f, 0.2f, 0.2f}, 0.05f, 0}});
  auto two = scenetest::renderFrame(scene, 64, 64);
  int a = int((one.at(32, 32) >> 16) & 0xFF), b = int((two.at(32, 32) >> 16) & 0xFF);
  EXPECT_GT(a, 20);
  EXPECT_GT(b, a + a / 2);
  EXPECT_EQ(scene.quads().size(), 2u);
}

TEST(OrbsSceneGl, TheGlowSpriteFadesOutBeforeItsCorners) {
  auto glow = OrbsScene::glowBitmap();
  ASSERT_EQ(glow.width(), 128);
  EXPECT_EQ(glow.pixel(0, 0), 0u);
  EXPECT_GT(glow.pixel(64, 64) >> 24, 0xF0u);
  EXPECT_NEAR(double(glow.pixel(64 + 38, 64) >> 24), 0.25 * 255, 12) << "0.6 of the radius";
}
