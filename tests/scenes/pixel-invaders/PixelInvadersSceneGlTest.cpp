// Rendered frames of the pixel-invaders scene: its catalogue place, the look and upload on change.
#include "scenes/pixel-invaders/PixelInvadersScene.h"


#include "../support/SceneFixtures.h"
#include "../support/SceneGlRender.h"
#include "scenes/Catalogue.h"

using namespace noctivar;
using namespace noctivar::scenes;
using engine::SettingValue;

// Checks the descriptor and catalogue order, then a flat scene whose frame must equal the game
// canvas pixel for pixel and upload only on change, then a CRT scene at double size.
TEST(PixelInvadersSceneGl, ShowsTheCanvasPixelForPixelWithoutCrtAndUploadsOnlyChanges) {
  const auto& d = PixelInvadersScene::descriptor();
  EXPECT_EQ(d.id, "pixel-invaders");
  EXPECT_EQ(d.thumbnailWarmup, 6);
  using scenetest::catalogueIndex;
  EXPECT_GT(catalogueIndex("pixel-invaders"), catalogueIndex("block-drop")) << "corner-bounce may sit between them";
  EXPECT_EQ(catalogueIndex("brick-breaker"), catalogueIndex("pixel-invaders") + 1);

  // With crt at 0 the style uses pixelated presentation, so a 320 × 200 render reproduces the
  // canvas exactly.
  PixelInvadersScene flat(engine::MetalSupport::device(),
                          engine::SceneSettings(d.settings, {{"crt", SettingValue::number(0)}}), 96624215);
  EXPECT_EQ(flat.style().modeB, engine::PixelPresentStyle::ModeB::pixelated);
  auto frame = scenetest::renderFrame(flat, 320, 200);
  EXPECT_EQ(scenetest::pixelsMatching(frame, flat.game().canvas()), 320 * 200);
  // Nothing changed between these two renders, so the upload count stays at 1.
  scenetest::renderFrame(flat, 320, 200);
  EXPECT_EQ(flat.presenter().uploads(), 1);
  // The formation marches during these updates, so the canvas changes and the next render uploads
  // once more.
  for (int i = 0; i < 3; ++i) flat.update(0.2); // the formation has marched
  scenetest::renderFrame(flat, 320, 200);
  EXPECT_EQ(flat.presenter().uploads(), 2);

  // Empty stored settings take the descriptor defaults, which give fit, crt and strength 0.6.
  PixelInvadersScene crt(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 96624215);
  auto style = crt.style();
  EXPECT_EQ(style.modeA, engine::PixelPresentStyle::ModeA::fit);
  EXPECT_EQ(style.modeB, engine::PixelPresentStyle::ModeB::crt);
  EXPECT_FLOAT_EQ(style.strength, 0.6f);
  auto big = scenetest::renderFrame(crt, 640, 400);
  int green = 0;
  // The bottom 120 of 400 rows cover canvas rows 140 and below, where the overlay tints green. The
  // check counts pixels whose bits 8–15 exceed 0x80 while bits 16–23 stay under it.
  for (int y = 280; y < 400; ++y)
    for (int x = 0; x < 640; ++x) green += ((big.at(x, y) >> 8) & 0xFF) > 0x80 && ((big.at(x, y) >> 16) & 0xFF) < 0x80;
  EXPECT_GT(green, 2000) << "bunkers, cannon and ground in the overlay's green";
}
