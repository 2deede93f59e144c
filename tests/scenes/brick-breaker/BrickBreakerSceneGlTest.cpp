// Rendered frames of the brick-breaker scene: its catalogue place, the look and upload on change.
#include "scenes/brick-breaker/BrickBreakerScene.h"

#include "engine/SceneRegistry.h"

#include "../support/SceneGlRender.h"
#include "scenes/Catalogue.h"

using namespace noctivar;
using namespace noctivar::scenes;
using engine::SettingValue;

TEST(BrickBreakerSceneGl, ShowsTheCanvasPixelForPixelWithoutCrtAndUploadsOnlyChanges) {
  const auto& d = BrickBreakerScene::descriptor();
  EXPECT_EQ(d.id, "brick-breaker");
  EXPECT_EQ(d.thumbnailWarmup, 8);
  // The registry lookup must return the scene class's own descriptor function, compared by
  // address, so the catalogue entry and the class cannot point at different descriptors.
  EXPECT_EQ(engine::SceneRegistry::type(noctivar::scenes::catalogue(), "brick-breaker")->descriptor, &BrickBreakerScene::descriptor);

  // With crt at 0 the style is pixelated, so the rendered 320×200 frame must match the game's
  // canvas pixel for pixel, all 64000 of them.
  BrickBreakerScene flat(engine::MetalSupport::device(),
                         engine::SceneSettings(d.settings, {{"crt", SettingValue::number(0)}}), 96624215);
  EXPECT_EQ(flat.style().modeB, engine::PixelPresentStyle::ModeB::pixelated);
  auto frame = scenetest::renderFrame(flat, 320, 200);
  EXPECT_EQ(scenetest::pixelsMatching(frame, flat.game().canvas()), 320 * 200);
  // A second render with no update between: the serve pause keeps the ball on a still paddle, the
  // canvas does not change, and the presenter must not upload again.
  scenetest::renderFrame(flat, 320, 200);
  EXPECT_EQ(flat.presenter().uploads(), 1) << "the ball still waits on the paddle";
  // Four quarter-second updates outlast the serve pause, so the ball moves and the next frame
  // needs exactly one more upload.
  for (int i = 0; i < 4; ++i) flat.update(0.25);
  scenetest::renderFrame(flat, 320, 200);
  EXPECT_EQ(flat.presenter().uploads(), 2);

  BrickBreakerScene crt(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 96624215);
  auto style = crt.style();
  EXPECT_EQ(style.modeA, engine::PixelPresentStyle::ModeA::fit);
  EXPECT_EQ(style.modeB, engine::PixelPresentStyle::ModeB::crt);
  EXPECT_FLOAT_EQ(style.strength, 0.5f);
  EXPECT_FLOAT_EQ(style.color.z, 0.02f);
  // 640×300 is wider than the canvas's 320:200, so fitting by height scales by 300 / 200 = 1.5 to
  // a 480-wide picture, leaving 80-pixel bars on each side.
  auto wide = scenetest::renderFrame(crt, 640, 300); // fitted by height: bars at the sides
  // Column 2 lies inside the left bar, so its green channel must stay near black.
  EXPECT_LT(((wide.at(2, 150) >> 8) & 0xFF), 8u);
  int lit = 0;
  // Counts pixels of the fitted picture, x 80 to 559, whose red channel is above 120; the bright
  // wall must survive the CRT treatment.
  for (int y = 0; y < 300; ++y)
    for (int x = 80; x < 560; ++x) lit += ((wide.at(x, y) >> 16) & 0xFF) > 120;
  EXPECT_GT(lit, 8000) << "the wall shows through the CRT look";
}
