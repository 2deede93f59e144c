// A rendered frame of the crash page: the blue page fills the drawable.
#include "scenes/blue-screen/BlueScreenScene.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

// At 320 × 180 both corners show the page's background. More than 100 pure-white pixels show that
// the text and the square were drawn.
TEST(BlueScreenSceneGl, FillsTheDrawableWithThePage) {
  BlueScreenScene scene(engine::MetalSupport::device(),
                        engine::SceneSettings(BlueScreenScene::descriptor().settings, {}), 96624215);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  EXPECT_EQ(frame.at(2, 2), 0xFF0A6CC2u);
  EXPECT_EQ(frame.at(317, 177), 0xFF0A6CC2u);
  int white = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) white += frame.at(x, y) == 0xFFFFFFFFu;
  EXPECT_GT(white, 100) << "the text and the code square";
}

// An upright 180 × 320 drawable fits the 16:10 page to its width.
TEST(BlueScreenSceneGl, AnUprightScreenShowsTheWholePageBetweenBarsOfItsColour) {
  BlueScreenScene scene(engine::MetalSupport::device(),
                        engine::SceneSettings(BlueScreenScene::descriptor().settings, {}), 96624215);
  auto frame = scenetest::renderFrame(scene, 180, 320);
  // The 16:10 page is 180 × 112.5 in the middle; stretched, its code square would reach row 259.
  const int top = 103, bottom = 217;
  int bright = 0, outside = 0;
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 180; ++x) {
      const uint32_t p = frame.at(x, y);
      if ((p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) > 200 && (p & 0xFF) > 200) {
        ++bright;
        outside += y < top || y > bottom;
      }
    }
  EXPECT_GT(bright, 40) << "the text and the code square";
  EXPECT_EQ(outside, 0);
  // The letterbox bars above and below the page are filled with the same blue as the page.
  EXPECT_EQ(frame.at(2, 2), 0xFF0A6CC2u) << "the bars are the page's blue";
  EXPECT_EQ(frame.at(177, 317), 0xFF0A6CC2u);
}
