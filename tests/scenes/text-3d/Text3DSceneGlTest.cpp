// Small read-back renders of the 3D text on the process's GPU device (llvmpipe without a GPU).
#include "scenes/text-3d/Text3DScene.h"

#include "../support/FrameLoop.h"
#include "platform/log/Log.h"

#include <map>

using namespace noctivar;
namespace scenetest = noctivar::scenes::scenetest;
using engine::SceneSettings;
using engine::SettingValue;
using scenes::Text3DScene;
using scenetest::Frame;

namespace {

constexpr int W = 192;
constexpr int H = 108;

SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(Text3DScene::descriptor().settings, stored);
}

} // namespace

TEST(Text3DSceneGl, SolidRedTextInTheMiddleOfABlackFrame) {
  platform::LogCapture log;
  Text3DScene scene(engine::MetalSupport::device(),
                    settings({{"surface", SettingValue::choice("solid")},
                              {"color", SettingValue::color({0.9, 0.1, 0.1, 1})},
                              {"motion", SettingValue::choice("spin")}}),
                    1);
  ASSERT_TRUE(scene.canDraw());
  scene.setTime(0.3); // nearly face-on
  Frame f = scenetest::renderFrame(scene, W, H);
  for (const auto& line : log.lines()) EXPECT_LT(line.level, platform::LogLevel::error) << line.message;
  EXPECT_EQ(f.at(0, 0), 0xFF000000u);
  EXPECT_EQ(f.at(W - 1, H / 2), 0xFF000000u);
  int red = 0, other = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t p = f.at(x, y);
      if (p == 0xFF000000u) continue;
      int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
      (r > 2 * g + 10 && r > 2 * b + 10 ? red : other)++;
    }
  EXPECT_GT(red, 400) << "the red letters";
  EXPECT_LT(other, red / 4) << "only edges and highlights are not red";
}

TEST(Text3DSceneGl, WithoutAPipelineOrTextureTheTargetIsStillCleared) {
  scenetest::FrameLoop loop(W, H);
  loop.fillWithJunk();
  Text3DScene scene(nullptr, settings(), 1);
  EXPECT_FALSE(scene.canDraw());
  EXPECT_EQ(loop.render(scene).count(0xFF000000u), W * H);
}

TEST(Text3DSceneGl, SteadyFramesAllocateNothing) {
  scenetest::FrameLoop loop(W, H);
  Text3DScene scene(loop.device(), settings(), 3);
  EXPECT_EQ(loop.steadyAllocations(scene), 0u);
}
