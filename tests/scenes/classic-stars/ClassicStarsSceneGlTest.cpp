// Rendered frames of the classic starfield: square pixels do not add up, round dots do.
#include "scenes/classic-stars/ClassicStarsScene.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

TEST(ClassicStarsSceneGl, SquareStarsAreSolidPixelsOnBlack) {
  const auto& d = ClassicStarsScene::descriptor();
  EXPECT_EQ(d.id, "classic-stars");
  ClassicStarsScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 96624215);
  scene.update(1);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  EXPECT_GT(frame.count(0xFF000000u), 320 * 180 / 2);
  EXPECT_GT(frame.count(0xFFFFFFFFu), 5) << "the nearest stars at full brightness";
  EXPECT_FALSE(scene.quads().empty());
  for (const auto& q : scene.quads()) EXPECT_EQ(q.color.w, 1);
}

TEST(ClassicStarsSceneGl, RoundDotsAddUp) {
  const auto& d = ClassicStarsScene::descriptor();
  engine::SceneSettings settings(d.settings, {{"square", engine::SettingValue::boolean(false)}});
  ClassicStarsScene scene(engine::MetalSupport::device(), settings, 5);
  // Two dots on the same spot: the additive pipeline makes the centre brighter than either alone.
  ClassicStarfield::Star star{{0, 0, 1}, {0.3f, 0.3f, 0.3f}};
  scene.field().setStars({star});
  auto one = scenetest::renderFrame(scene, 64, 64);
  scene.field().setStars({star, star});
  auto two = scenetest::renderFrame(scene, 64, 64);
  int a = int((one.at(32, 32) >> 16) & 0xFF), b = int((two.at(32, 32) >> 16) & 0xFF);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, a + a / 2);
}
