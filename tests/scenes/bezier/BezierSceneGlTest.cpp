// Small read-back renders of the Bezier curves on the process's GPU device (llvmpipe without a GPU).
#include "scenes/bezier/BezierScene.h"

#include "../support/FrameLoop.h"
#include "platform/log/Log.h"

#include <cmath>
#include <map>

using namespace noctivar;
namespace scenetest = noctivar::scenes::scenetest;
using engine::SceneSettings;
using engine::SettingValue;
using scenes::BezierScene;
using scenetest::Frame;

namespace {

// A small 16:9 target, so every pixel can be read back and scanned cheaply.
constexpr int W = 192;
constexpr int H = 108;

SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(BezierScene::descriptor().settings, stored);
}

} // namespace

TEST(BezierSceneGl, TheCurveInItsRainbowColourOnBlack) {
  // The capture collects log lines during the render; none may be at error level or above.
  platform::LogCapture log;
  BezierScene scene(engine::MetalSupport::device(),
                    settings({{"cycle", SettingValue::boolean(false)}, {"lineWidth", SettingValue::number(4)}}), 21);
  ASSERT_TRUE(scene.canDraw());
  scenetest::FrameLoop loop(W, H);
  // The scene is sized to the loop's target at scale 1 before the first render.
  scene.resize({double(W), double(H)}, 1);
  Frame f = loop.render(scene); // no trail yet: one opaque curve
  for (const auto& line : log.lines()) EXPECT_LT(line.level, platform::LogLevel::error) << line.message;
  // The curve covers only a small part of the frame, so more than half the pixels stay opaque
  // black.
  EXPECT_GT(f.count(0xFF000000u), W * H / 2);

  const engine::Float3 c = scenes::rainbow(scene.curves()[0].hue);
  // byte rounds a 0..1 channel to 0..255, and near accepts a difference of one either way.
  auto byte = [](float v) { return uint32_t(std::lround(v * 255)); };
  // Pixels in the middle of the line carry the colour itself; allow a step of rounding.
  int matching = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t p = f.at(x, y);
      auto near = [](uint32_t got, uint32_t want) { return got + 1 >= want && got <= want + 1; };
      matching += near(p >> 16 & 0xFF, byte(c.x)) && near(p >> 8 & 0xFF, byte(c.y)) && near(p & 0xFF, byte(c.z));
    }
  EXPECT_GT(matching, 100);
}

TEST(BezierSceneGl, WithoutAPipelineTheTargetIsStillCleared) {
  scenetest::FrameLoop loop(W, H);
  loop.fillWithJunk();
  // A null device leaves the scene without a pipeline. The target is filled with junk first, so an
  // all-black result shows the pass still clears it.
  BezierScene scene(nullptr, settings(), 1);
  EXPECT_EQ(loop.render(scene).count(0xFF000000u), W * H);
}

TEST(BezierSceneGl, SteadyFramesAllocateNothing) {
  scenetest::FrameLoop loop(W, H);
  BezierScene scene(loop.device(), settings({{"trail", SettingValue::number(2)}}), 3);
  // A trail of 2 fills within the first frames, after which 30 frames must allocate nothing.
  EXPECT_EQ(loop.steadyAllocations(scene, 30), 0u) << "once the trail is full";
}
