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

namespace {

// The rows of a frame that hold a lit pixel: the badge's height on screen before any corner hit.
int litRows(const scenetest::Frame& f) {
  int first = -1, last = -1;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      if ((f.at(x, y) & 0xFFFFFF) != 0) {
        if (first < 0) first = y;
        last = y;
        break;
      }
  return first < 0 ? 0 : last - first + 1;
}

int badgeRows(const char* text, double size, int w, int h) {
  const auto& d = CornerBounceScene::descriptor();
  CornerBounceScene scene(engine::MetalSupport::device(),
                          engine::SceneSettings(d.settings, {{"text", engine::SettingValue::text(text)},
                                                             {"size", engine::SettingValue::number(size)}}),
                          96624215);
  return litRows(scenetest::renderFrame(scene, w, h));
}

} // namespace

TEST(CornerBounceSceneGl, TheBadgeKeepsItsSizeWhereItHasRoomAndGrowsWithTheSizeWhereItIsFitted) {
  // Where the badge leaves more than a second of travel it is `size` of the height tall; its outline
  // shows 224 of the picture's 230 rows. 1024x768 and 1920x1080 at half their size.
  const struct {
    const char* text;
    double size;
    int w, h;
  } kept[] = {{"NOCTIVAR", 0.4, 512, 384}, {"NOCTIVAR", 0.2, 512, 384}, {"NOCTIVARNOCT", 0.4, 960, 540}};
  for (const auto& c : kept) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.size) + " of " + std::to_string(c.h));
    EXPECT_NEAR(badgeRows(c.text, c.size, c.w, c.h), c.size * c.h * 224 / 230, 2.5) << "a faint row each side";
  }
  // Upright screens (1080x1920 at half its size, and 332x776), where the badge is
  // fitted: each larger size gives a taller badge.
  for (const auto& [w, h] : {std::pair{540, 960}, std::pair{332, 776}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    int previous = 0;
    for (double size : {0.12, 0.2, 0.3, 0.4}) {
      const int rows = badgeRows("NOCTIVAR", size, w, h);
      EXPECT_GT(rows, previous + 1) << size;
      previous = rows;
    }
  }
}
