// A rendered frame of the warning page through the tape look.
#include "scenes/fbi-warning/FBIWarningScene.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

// Renders the page with the clean tape at 320×180 and sorts pixels by their red and green channels
// alone.
TEST(FBIWarningSceneGl, ShowsTheRedBoxOnBlack) {
  FBIWarningScene scene(engine::MetalSupport::device(),
                        engine::SceneSettings(FBIWarningScene::descriptor().settings,
                                              {{"tape", engine::SettingValue::choice("clean")}}),
                        96624215);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  int red = 0, dark = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint32_t p = frame.at(x, y);
      // Pixels are 0xAARRGGBB words, so bits 16–23 are red and 8–15 green; blue is ignored, and a
      // pixel counts as red when red > 120 and green < 70.
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF;
      red += r > 120 && g < 70;
      dark += r < 40 && g < 40;
    }
  EXPECT_GT(red, 1500) << "the title box";
  // More than a third of the 57,600 pixels (19,200) must be near-black, because the page's
  // background is black.
  EXPECT_GT(dark, 320 * 180 / 3);
}

// Same page on a portrait 180×320 drawable: the page must keep its 16:9 shape and sit between
// black bars instead of stretching.
TEST(FBIWarningSceneGl, AnUprightScreenShowsTheWholePageBetweenBlackBars) {
  FBIWarningScene scene(engine::MetalSupport::device(),
                        engine::SceneSettings(FBIWarningScene::descriptor().settings,
                                              {{"tape", engine::SettingValue::choice("clean")}}),
                        96624215);
  auto frame = scenetest::renderFrame(scene, 180, 320);
  // The 16:9 page is 180 × 101.25 in the middle; stretched, its title box would start at row 35.
  const int top = 109, bottom = 211;
  int red = 0, outside = 0;
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 180; ++x) {
      const uint32_t p = frame.at(x, y);
      if ((p >> 16 & 0xFF) > 120 && (p >> 8 & 0xFF) < 70) {
        ++red;
        // Rows 109 to 211 hold the page: 180 × 9/16 = 101.25 rows, centred from (320 − 101.25)/2 ≈
        // 109.4. Any red pixel outside them means the page was stretched.
        outside += y < top || y > bottom;
      }
    }
  EXPECT_GT(red, 600) << "the title box";
  EXPECT_EQ(outside, 0);
  // Corners fall in the bars, so they must be exactly opaque black.
  EXPECT_EQ(frame.at(2, 2), 0xFF000000u);
  EXPECT_EQ(frame.at(177, 317), 0xFF000000u);
}
