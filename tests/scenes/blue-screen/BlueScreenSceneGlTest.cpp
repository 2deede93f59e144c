// A rendered frame of the crash page: the blue page fills the drawable.
#include "scenes/blue-screen/BlueScreenScene.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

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
