// Rendered frames of the aquarium: water above sand, and three draws without rays and bubbles.
#include "scenes/aquarium/AquariumScene.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

TEST(AquariumSceneGl, WaterAboveSandAndOnlyTheDrawsAsked) {
  const auto& d = AquariumScene::descriptor();
  AquariumScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 96624215);
  scene.update(2);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  // Default settings give five draws: the three of the quiet tank below plus one each for rays and
  // bubbles.
  EXPECT_EQ(scene.draws(), 5);
  EXPECT_EQ(scene.backdropSize(), (std::array<int, 2>{320, 180})) << "the tank painted for this size";
  // The low byte is blue and bits 16 to 23 are red. At the top, blue outweighs red; near the
  // bottom-left corner, red outweighs blue.
  const uint32_t water = frame.at(160, 20), sand = frame.at(3, 177);
  EXPECT_GT(water & 0xFF, water >> 16 & 0xFF) << std::hex << water;
  EXPECT_GT(sand >> 16 & 0xFF, sand & 0xFF) << std::hex << sand;

  engine::SceneSettings bare(d.settings, {{"rays", engine::SettingValue::boolean(false)},
                                          {"bubbles", engine::SettingValue::boolean(false)}});
  AquariumScene quiet(engine::MetalSupport::device(), bare, 96624215);
  // Nothing is updated before rendering, yet the backdrop still takes the frame's 160 × 90 size.
  scenetest::renderFrame(quiet, 160, 90);
  EXPECT_EQ(quiet.draws(), 3) << "background, plants, fish";
  EXPECT_EQ(quiet.backdropSize(), (std::array<int, 2>{160, 90}));
}
