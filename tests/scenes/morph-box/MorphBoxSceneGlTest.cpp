// Small read-back renders of the morph box on the process's GPU device (llvmpipe without a GPU).
#include "scenes/morph-box/MorphBoxScene.h"

#include "../support/FrameLoop.h"
#include "platform/log/Log.h"

#include <map>

using namespace noctivar;
namespace scenetest = noctivar::scenes::scenetest;
using engine::SceneSettings;
using engine::SettingValue;
using scenes::MorphBoxScene;
using scenetest::Frame;

namespace {

constexpr int W = 160;
constexpr int H = 90;

SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(MorphBoxScene::descriptor().settings, stored);
}

} // namespace

TEST(MorphBoxSceneGl, ALitBoxInTheMiddleOfABlackFrame) {
  platform::LogCapture log;
  MorphBoxScene scene(engine::MetalSupport::device(),
                      settings({{"bounce", SettingValue::boolean(false)}, {"pattern", SettingValue::choice("faces")}}), 1);
  ASSERT_TRUE(scene.canDraw());
  scene.setTime(0.5 / 0.12); // the full flower
  Frame f = scenetest::renderFrame(scene, W, H);
  for (const auto& line : log.lines()) EXPECT_LT(line.level, platform::LogLevel::error) << line.message;
  EXPECT_EQ(f.at(0, 0), 0xFF000000u);
  EXPECT_EQ(f.at(W - 1, H - 1), 0xFF000000u);
  EXPECT_NE(f.at(W / 2, H / 2), 0xFF000000u);
  // Lit: many distinct shades; the box covers a fair part of the frame but not all of it.
  std::map<uint32_t, int> shades;
  int covered = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (f.at(x, y) != 0xFF000000u) ++covered, ++shades[f.at(x, y)];
  EXPECT_GT(covered, W * H / 20);
  EXPECT_LT(covered, W * H * 8 / 10);
  EXPECT_GT(shades.size(), 50u);
}

TEST(MorphBoxSceneGl, SameSeedSameBytesOtherSeedDiffers) {
  auto picture = [](uint64_t seed) {
    MorphBoxScene scene(engine::MetalSupport::device(), settings(), seed);
    scene.update(0.25);
    return scenetest::renderFrame(scene, W, H).bgra;
  };
  EXPECT_EQ(picture(4), picture(4));
  EXPECT_NE(picture(4), picture(5));
}

TEST(MorphBoxSceneGl, WithoutAPipelineTheTargetIsStillCleared) {
  scenetest::FrameLoop loop(W, H);
  loop.fillWithJunk();
  MorphBoxScene scene(nullptr, settings(), 1);
  EXPECT_FALSE(scene.canDraw());
  EXPECT_EQ(loop.render(scene).count(0xFF000000u), W * H);
}

TEST(MorphBoxSceneGl, SteadyFramesAllocateNothing) {
  scenetest::FrameLoop loop(W, H);
  MorphBoxScene scene(loop.device(), settings(), 3);
  EXPECT_EQ(loop.steadyAllocations(scene), 0u);
}
