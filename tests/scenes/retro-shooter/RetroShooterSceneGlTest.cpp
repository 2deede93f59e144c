// Rendered frames of the shooter scene: its descriptor, its CRT look, and drawables of odd sizes.
#include "scenes/retro-shooter/RetroShooterScene.h"

#include "engine/SceneRegistry.h"

#include "../support/FrameLoop.h"
#include "scenes/Catalogue.h"

#include "../support/SceneFixtures.h"

using namespace noctivar;
using namespace noctivar::scenes;
using engine::SettingSpec;
using engine::SettingValue;

TEST(RetroShooterSceneGl, DescriptorAndCataloguePlace) {
  const auto& d = RetroShooterScene::descriptor();
  using K = SettingSpec::Kind;
  // The settings must appear in this order, with playback speed first.
  const std::vector<SettingSpec> expected{
      engine::playbackSpeedSpec(),
      {"walk", "Patrol speed", K::slider(0.5, 2.5, 0.1), SettingValue::number(1.2), std::nullopt},
      {"demons", "Demons", K::slider(0, 24, 1), SettingValue::number(10), std::nullopt},
      {"statusBar", "Status bar", K::toggle(), SettingValue::boolean(true), std::nullopt},
      {"weapon", "Show weapon", K::toggle(), SettingValue::boolean(true), std::nullopt},
      {"crt", "CRT effect", K::slider(0, 1, 0.05), SettingValue::number(0.35), std::nullopt},
  };
  scenetest::expectDescriptor(d, {"retro-shooter", "Retro Shooter",
                                  "Dark tech-base corridors, toxic slime and lurking pixel demons. No WASD required.", 5},
                              expected);
  // Catalogue order: after snake, right before maze-3d.
  const int snake = scenetest::catalogueIndex("snake"), at = scenetest::catalogueIndex("retro-shooter");
  ASSERT_GE(snake, 0);
  ASSERT_GE(at, 0);
  EXPECT_LT(snake, at);
  // The shooter must come immediately before maze-3d.
  EXPECT_EQ(at + 1, scenetest::catalogueIndex("maze-3d"));
}

TEST(RetroShooterSceneGl, ShowsTheViewAndTheBarThroughTheCrtLook) {
  const auto& d = RetroShooterScene::descriptor();
  // No settings are stored, so every descriptor default applies, including a crt of 0.35.
  RetroShooterScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 96624215);
  auto style = scene.style();
  EXPECT_EQ(style.modeA, engine::PixelPresentStyle::ModeA::fill);
  EXPECT_EQ(style.modeB, engine::PixelPresentStyle::ModeB::crt);
  // The CRT strength is taken from the "crt" setting.
  EXPECT_FLOAT_EQ(style.strength, 0.35f);
  scene.update(0.25);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  // A 320 × 180 drawable has the same 16:9 aspect as 1920 × 1080, so the canvas is 356 wide.
  EXPECT_EQ(scene.game().canvas().width(), 356);
  // The status bar's warm grey fills the bottom sixth.
  int bar = 0;
  for (int x = 0; x < 320; ++x) {
    // Row 172 of 180 lies in the bottom sixth, rows 150 to 179.
    const uint32_t p = frame.at(x, 172);
    // A pixel counts as bar grey when its red channel is above 0x20 and at least as large as its
    // blue channel.
    bar += ((p >> 16) & 0xFF) > 0x20 && ((p >> 16) & 0xFF) >= (p & 0xFF);
  }
  EXPECT_GT(bar, 200);
  scenetest::renderFrame(scene, 320, 180);
  // The second render changes nothing in the scene, so the presenter's upload count stays at 1.
  EXPECT_EQ(scene.presenter().uploads(), 1) << "nothing changed between the frames";

  // When crt is 0 the scene switches to pixelated presentation with strength 0.
  RetroShooterScene flat(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {{"crt", SettingValue::number(0)}}), 1);
  style = flat.style();
  EXPECT_EQ(style.modeA, engine::PixelPresentStyle::ModeA::fill);
  EXPECT_EQ(style.modeB, engine::PixelPresentStyle::ModeB::pixelated);
  EXPECT_EQ(style.strength, 0);
}

TEST(RetroShooterSceneGl, OddDrawableSizesRenderWithoutFailing) {
  const auto& d = RetroShooterScene::descriptor();
  RetroShooterScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 5);
  for (auto [w, h] : {std::pair{16, 16}, {1, 1}, {16, 4096}, {4096, 16}, {64, 36}}) {
    scene.update(0.2);
    auto frame = scenetest::renderFrame(scene, w, h);
    EXPECT_EQ(scene.game().canvas().height(), 200);
    // At every size, the centre pixel of the frame has full alpha.
    EXPECT_EQ(frame.at(w / 2, h / 2) >> 24, 0xFFu);
  }
}

TEST(RetroShooterSceneGl, SteadyFramesMakeNoGpuObjects) {
  scenetest::FrameLoop loop(320, 180);
  RetroShooterScene scene(loop.device(), engine::SceneSettings(RetroShooterScene::descriptor().settings, {}), 3);
  // Once the loop reaches steady frames, rendering must create no new GPU objects.
  EXPECT_EQ(loop.steadyAllocations(scene), 0u);
}
