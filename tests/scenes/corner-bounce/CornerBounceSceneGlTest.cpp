// Rendered frames of the corner bounce: the tinted badge on black, and the flash of a corner hit.
#include "scenes/corner-bounce/CornerBounceScene.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

TEST(CornerBounceSceneGl, TheBadgeShowsInItsColourAndACornerFlashes) {
  const auto& d = CornerBounceScene::descriptor();
  CornerBounceScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 96624215);
  auto frame = scenetest::renderFrame(scene, 640, 360);
  EXPECT_GT(frame.count(0xFF000000u), 640 * 360 / 2);
  const auto& badge = scene.badgeQuads().at(0);
  const engine::Float4 c = scene.model().badgeColor();
  // The outline's left edge, half-way down the badge.
  const int x = int(badge.rect.x + badge.rect.z * 10 / float(scene.model().badgeAspect() * 230) + 0.5f),
            y = int(badge.rect.y + badge.rect.w / 2 + 0.5f);
  const uint32_t p = frame.at(x, y);
  EXPECT_NEAR(double(p >> 16 & 0xFF), c.x * 255, 40) << std::hex << p;
  EXPECT_NEAR(double(p >> 8 & 0xFF), c.y * 255, 40);
  EXPECT_NEAR(double(p & 0xFF), c.z * 255, 40);

  scene.model().setPosition({0.9999f, 0.9999f});
  scene.model().setVelocity({1, 1});
  scene.model().simulate(1.0f / 120);
  auto flash = scenetest::renderFrame(scene, 640, 360);
  EXPECT_EQ(flash.at(160, 5) >> 16 & 0xFF, flash.at(160, 5) & 0xFF) << "a grey flash";
  EXPECT_GT(flash.at(160, 5) & 0xFF, 50u);
  EXPECT_FALSE(scene.counterQuads().empty());
}
