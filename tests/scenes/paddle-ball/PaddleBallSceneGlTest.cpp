// Rendered frames of the paddle-ball scene: its catalogue place, the glow look and upload on change.
#include "scenes/paddle-ball/PaddleBallScene.h"

#include "platform/clock/FakeClock.h"

#include "../support/SceneFixtures.h"
#include "../support/SceneGlRender.h"
#include "scenes/Catalogue.h"

using namespace noctivar;
using namespace noctivar::scenes;
using engine::SettingValue;

TEST(PaddleBallSceneGl, ShowsTheCourtThroughTheGlowAndUploadsOnlyChanges) {
  const auto& d = PaddleBallScene::descriptor();
  EXPECT_EQ(d.id, "paddle-ball");
  EXPECT_EQ(d.thumbnailWarmup, 4);
  // The scene sits right after snake in the catalogue.
  EXPECT_EQ(scenetest::catalogueIndex("paddle-ball"), scenetest::catalogueIndex("snake") + 1);

  platform::FakeClock clock;
  // At 08:08 both scores read "08".
  clock.setLocalTime({8, 8, 0, 0});
  PaddleBallScene scene(engine::MetalSupport::device(),
                        engine::SceneSettings(d.settings, {{"phosphor", SettingValue::choice("green")},
                                                           {"glow", SettingValue::number(0)}}),
                        96624215, clock);
  auto style = scene.style();
  EXPECT_EQ(style.modeA, engine::PixelPresentStyle::ModeA::fit);
  // The CRT mode stays even with the glow set to 0, while the strength follows the glow.
  EXPECT_EQ(style.modeB, engine::PixelPresentStyle::ModeB::crt) << "whatever the glow";
  EXPECT_FLOAT_EQ(style.strength, 0);
  EXPECT_FLOAT_EQ(style.color.z, 0.012f);
  auto frame = scenetest::renderFrame(scene, 640, 400);
  int green = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint32_t p = frame.at(x, y);
      // A pixel counts as green when its byte at bits 8–15 is above 0x90 and its byte at bits
      // 16–23 is below it.
      green += ((p >> 8) & 0xFF) > 0x90 && ((p >> 16) & 0xFF) < 0x90;
    }
  // At least the two scores ("08" "08": 4 × 4 cells, doubled) and the paddles glow green.
  EXPECT_GT(green, 2000);
  scenetest::renderFrame(scene, 640, 400);
  // The second render of an unchanged scene uploads nothing new, so the count stays at 1.
  EXPECT_EQ(scene.presenter().uploads(), 1);
  // A second of updates moves the court far enough to change the canvas, so the next render
  // uploads again.
  for (int i = 0; i < 4; ++i) scene.update(0.25);
  scenetest::renderFrame(scene, 640, 400);
  EXPECT_EQ(scene.presenter().uploads(), 2);
}
