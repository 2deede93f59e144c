// Rendered frames of the maze scene: its descriptor, its look, and drawables of odd sizes.
#include "scenes/maze-3d/MazeScene.h"

#include "engine/SceneRegistry.h"

#include "../support/FrameLoop.h"
#include "scenes/Catalogue.h"

#include "../support/SceneFixtures.h"

using namespace noctivar;
using namespace noctivar::scenes;
using engine::SettingSpec;
using engine::SettingValue;

// The descriptor must list the playback speed setting followed by these four settings, in this
// order and with these defaults.
TEST(MazeSceneGl, DescriptorAndCataloguePlace) {
  const auto& d = MazeScene::descriptor();
  using K = SettingSpec::Kind;
  const std::vector<SettingSpec> expected{
      engine::playbackSpeedSpec(),
      {"walk", "Walking speed", K::slider(0.5, 3, 0.1), SettingValue::number(1.2), std::nullopt},
      {"size", "Maze size", K::choice({{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}}),
       SettingValue::choice("medium"), std::nullopt},
      {"walls", "Walls", K::choice({{"brick", "Brick"}, {"stone", "Stone"}, {"hedge", "Hedge"}}),
       SettingValue::choice("brick"), std::nullopt},
      {"pixelated", "Pixel look", K::toggle(), SettingValue::boolean(true), std::nullopt},
  };
  scenetest::expectDescriptor(d, {"maze-3d", "3D Maze",
                                  "Wander an endless brick labyrinth, chasing the glowing polyhedron.", 3},
                              expected);
  // Catalogue order: after snake, before block-drop.
  const int snake = scenetest::catalogueIndex("snake"), at = scenetest::catalogueIndex("maze-3d");
  ASSERT_GE(snake, 0);
  ASSERT_GE(at, 0);
  EXPECT_LT(snake, at);
  EXPECT_LT(at, scenetest::catalogueIndex("block-drop"));
}

TEST(MazeSceneGl, ShowsCorridorsFilledToTheEdgesAndUploadsOnlyChanges) {
  const auto& d = MazeScene::descriptor();
  MazeScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 96624215);
  // The default settings give fill mode, the pixelated look and strength 0.6.
  auto style = scene.style();
  EXPECT_EQ(style.modeA, engine::PixelPresentStyle::ModeA::fill);
  EXPECT_EQ(style.modeB, engine::PixelPresentStyle::ModeB::pixelated);
  EXPECT_FLOAT_EQ(style.strength, 0.6f);
  scene.update(0.25);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  // The pixelated canvas is 240 rows, so a 16:9 drawable gives 240 × 16/9 ≈ 426.7, rounded to 427
  // columns.
  EXPECT_EQ(scene.walk().canvas().width(), 427);
  // Light ceiling above, darker floor below, nothing left black at the edges.
  EXPECT_GT(frame.at(160, 2) & 0xFF, frame.at(160, 177) & 0xFF);
  for (int y : {0, 90, 179})
    for (int x : {0, 319}) EXPECT_NE(frame.at(x, y) & 0xFFFFFF, 0u) << x << "," << y;
  scenetest::renderFrame(scene, 320, 180);
  // A render with no update in between uploads no new pixels; after update(0.1) the next render
  // uploads once more.
  EXPECT_EQ(scene.presenter().uploads(), 1) << "nothing changed between the frames";
  scene.update(0.1);
  scenetest::renderFrame(scene, 320, 180);
  EXPECT_EQ(scene.presenter().uploads(), 2);

  MazeScene smooth(engine::MetalSupport::device(),
                   engine::SceneSettings(d.settings, {{"pixelated", SettingValue::boolean(false)}}), 1);
  EXPECT_EQ(smooth.style().modeB, engine::PixelPresentStyle::ModeB::smooth);
  scenetest::renderFrame(smooth, 320, 180);
  // Turning pixelated off doubles the canvas height to 480 rows.
  EXPECT_EQ(smooth.walk().canvas().height(), 480);
}

TEST(MazeSceneGl, OddDrawableSizesRenderWithoutFailing) {
  const auto& d = MazeScene::descriptor();
  MazeScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 5);
  // Extreme shapes, including 1×1 and 1:256, must still give an opaque centre pixel and a canvas
  // at most 720 wide.
  for (auto [w, h] : {std::pair{16, 16}, {1, 1}, {16, 4096}, {4096, 16}, {64, 36}}) {
    scene.update(0.2);
    auto frame = scenetest::renderFrame(scene, w, h);
    EXPECT_LE(scene.walk().canvas().width(), 720);
    EXPECT_EQ(frame.at(w / 2, h / 2) >> 24, 0xFFu);
  }
}

TEST(MazeSceneGl, SteadyFramesMakeNoGpuObjects) {
  scenetest::FrameLoop loop(320, 180);
  MazeScene scene(loop.device(), engine::SceneSettings(MazeScene::descriptor().settings, {}), 3);
  // steadyAllocations counts GPU objects created during steady frames.
  EXPECT_EQ(loop.steadyAllocations(scene), 0u);
}
