// One rendered frame of the snake scene.
#include "scenes/snake/SnakeScene.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

TEST(SnakeSceneGl, ShowsTheLcdInItsBezelAndUploadsOnlyChanges) {
  const auto& d = SnakeScene::descriptor();
  EXPECT_EQ(d.id, "snake");
  EXPECT_EQ(d.thumbnailWarmup, 20);
  // Built with the shared GPU device and the descriptor's default settings.
  SnakeScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 96624215);
  auto style = scene.style();
  EXPECT_EQ(style.modeA, engine::PixelPresentStyle::ModeA::fit);
  EXPECT_EQ(style.modeB, engine::PixelPresentStyle::ModeB::lcd);
  EXPECT_FLOAT_EQ(style.color.x, 0xA7 / 255.0f * 0.85f);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  // The 92 × 61 canvas fits the height: bezel columns at the sides in 0.85 × the backlight.
  EXPECT_EQ(frame.at(2, 90), 0xFF8EAB4Au);
  // Counts pixels whose green byte is below 0x50 as the dark LCD tone.
  int lit = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) lit += ((frame.at(x, y) >> 8) & 0xFF) < 0x50;
  EXPECT_GT(lit, 200) << "the dark LCD tone: frame, digits and snake";
  // A second render with no update between frames leaves the upload count at 1. One 0.25 s update
  // changes the picture and forces the second upload.
  scenetest::renderFrame(scene, 320, 180);
  EXPECT_EQ(scene.presenter().uploads(), 1) << "nothing changed between the frames";
  scene.update(0.25);
  scenetest::renderFrame(scene, 320, 180);
  EXPECT_EQ(scene.presenter().uploads(), 2);
}
