// A rendered frame of the warning page through the tape look.
#include "scenes/fbi-warning/FBIWarningScene.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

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
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF;
      red += r > 120 && g < 70;
      dark += r < 40 && g < 40;
    }
  EXPECT_GT(red, 1500) << "the title box";
  EXPECT_GT(dark, 320 * 180 / 3);
}
