// Rendered frames of the digital rain: green glyphs from the atlas, white-ish heads.
#include "scenes/digital-rain/DigitalRainScene.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

TEST(DigitalRainSceneGl, GlyphsShowInTheTintOnANearBlackGround) {
  const auto& d = DigitalRainScene::descriptor();
  DigitalRainScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 96624215);
  // Advancing one second before rendering leaves the columns part-way down the frame.
  scene.update(1);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  int green = 0, dark = 0, bright = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint32_t p = frame.at(x, y);
      const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
      // Each pixel is counted as green if g > 80 and g > 2r, as dark if g < 8, and as bright if
      // all channels are over 150.
      green += g > 80 && g > 2 * r;
      dark += g < 8;
      bright += r > 150 && g > 150 && b > 150;
    }
  EXPECT_GT(green, 300);
  EXPECT_GT(dark, 320 * 180 / 4);
  EXPECT_GT(bright, 5) << "the heads";
  EXPECT_FALSE(scene.glowQuads().empty());
  // 320 / 18 = 17.8, truncated to 17 columns.
  EXPECT_EQ(scene.rain().columns().size(), 17u) << "320 / 18";
}
