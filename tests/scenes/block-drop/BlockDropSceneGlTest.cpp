// One rendered frame of the block-drop scene.
#include "scenes/block-drop/BlockDropScene.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

TEST(BlockDropSceneGl, DrawsTheWellBlocksAndSidebar) {
  const auto& d = BlockDropScene::descriptor();
  EXPECT_EQ(d.id, "block-drop");
  BlockDropScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 96624215);
  for (int i = 0; i < 40 * 60; ++i) scene.update(1.0 / 60);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  // Clear colour at the corner, the frame's colour at the well's border.
  EXPECT_EQ(frame.at(0, 0), 0xFF040408u);
  const int cell = int(180 * 0.86f / 20), left = (320 - 10 * cell) / 2;
  EXPECT_EQ(frame.at(left - 3, 90), 0xFF383D52u);
  int bright = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = left; x < left + 10 * cell; ++x) {
      uint32_t p = frame.at(x, y);
      bright += (((p >> 16) & 0xFF) > 150 || ((p >> 8) & 0xFF) > 150 || (p & 0xFF) > 150);
    }
  EXPECT_GT(bright, 50) << "blocks on the board after 40 s of play";
}

TEST(BlockDropSceneGl, FramesOverTheKeptLayerMatchAFreshScene) {
  // The well and the board's glows are kept between frames and redrawn when a piece locks or a row
  // clears: every sampled frame of a long-running scene equals the first frame of a new scene in
  // the same state. 12 s of play at 60 frames a second lock pieces and clear rows.
  const auto& d = BlockDropScene::descriptor();
  const engine::SceneSettings settings(d.settings, {{"glow", engine::SettingValue::number(1)}});
  BlockDropScene running(engine::MetalSupport::device(), settings, 7);
  int compared = 0;
  for (int frame = 1; frame <= 12 * 60; ++frame) {
    running.update(1.0 / 60);
    auto shown = scenetest::renderFrame(running, 160, 96);
    if (frame % 37 != 0) continue;
    BlockDropScene fresh(engine::MetalSupport::device(), settings, 7);
    for (int i = 0; i < frame; ++i) fresh.update(1.0 / 60);
    ASSERT_EQ(shown.bgra, scenetest::renderFrame(fresh, 160, 96).bgra) << "frame " << frame;
    ++compared;
  }
  EXPECT_GT(running.game().lines(), 0) << "rows were cleared on the way";
  EXPECT_EQ(compared, 12 * 60 / 37);
}
