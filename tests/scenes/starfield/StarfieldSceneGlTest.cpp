// Small read-back renders of the starfield on the process's GPU device (llvmpipe without a GPU).
#include "scenes/starfield/StarfieldScene.h"

#include "../support/FrameLoop.h"
#include "platform/log/Log.h"

#include <array>
#include <map>

using namespace noctivar;
namespace scenetest = noctivar::scenes::scenetest;
using engine::SceneSettings;
using engine::SettingValue;
using scenes::StarfieldScene;
using scenetest::Frame;

namespace {

constexpr int W = 192;
constexpr int H = 108;

SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(StarfieldScene::descriptor().settings, stored);
}

int red(uint32_t argb) { return int(argb >> 16 & 0xFF); }
int green(uint32_t argb) { return int(argb >> 8 & 0xFF); }
int blue(uint32_t argb) { return int(argb & 0xFF); }

Frame picture(uint64_t seed, std::map<std::string, SettingValue> stored = {}) {
  StarfieldScene scene(engine::MetalSupport::device(), settings(stored), seed);
  scene.update(0.25);
  return scenetest::renderFrame(scene, W, H);
}

} // namespace

TEST(StarfieldSceneGl, StarsOnADarkBackdrop) {
  platform::LogCapture log;
  Frame f = picture(96624215);
  for (const auto& line : log.lines()) EXPECT_LT(line.level, platform::LogLevel::error) << line.message;

  int dark = 0, bright = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t p = f.at(x, y);
      ASSERT_EQ(p >> 24, 0xFFu) << "opaque";
      dark += red(p) < 16 && green(p) < 16 && blue(p) < 20;
      bright += green(p) > 120;
    }
  EXPECT_GT(dark, W * H * 6 / 10) << "mostly deep space";
  EXPECT_GT(bright, 10) << "bright stars";
  // The corners are the darkest part of the backdrop, never pure black (the faint glow) nor grey.
  EXPECT_LT(green(f.at(0, 0)), 8);
}

TEST(StarfieldSceneGl, TemperatureTintsTheStars) {
  auto balance = [](const Frame& f) {
    long r = 0, b = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint32_t p = f.at(x, y);
        if (green(p) > 40) r += red(p), b += blue(p);
      }
    return std::pair{r, b};
  };
  auto [warmR, warmB] = balance(picture(5, {{"temperature", SettingValue::number(3000)}}));
  auto [coolR, coolB] = balance(picture(5, {{"temperature", SettingValue::number(12000)}}));
  EXPECT_GT(warmR, warmB * 3 / 2) << "3000 K is orange";
  EXPECT_GT(coolB, coolR) << "12000 K is blue-white";
}

TEST(StarfieldSceneGl, SameSeedSameBytesOtherSeedDiffers) {
  EXPECT_EQ(picture(7).bgra, picture(7).bgra);
  EXPECT_NE(picture(7).bgra, picture(8).bgra);
}

TEST(StarfieldSceneGl, TheCopiedBackgroundReplacesEveryPixel) {
  // Frames load what the target holds after the background is copied in: nothing older may show,
  // in the first frame nor after the target was drawn over by something else.
  scenetest::FrameLoop loop(W, H);
  StarfieldScene scene(loop.device(), settings(), 7);
  scene.update(0.25);
  scene.resize({double(W), double(H)}, 1);
  for (int frame = 0; frame < 2; ++frame) {
    loop.fillWithJunk();
    EXPECT_EQ(loop.render(scene).bgra, picture(7).bgra) << "frame " << frame;
  }
}

TEST(StarfieldSceneGl, WithoutPipelinesTheTargetIsStillCleared) {
  scenetest::FrameLoop loop(W, H);
  loop.fillWithJunk();
  StarfieldScene scene(nullptr, settings(), 1);
  scene.update(1);
  EXPECT_EQ(loop.render(scene).count(0xFF000000u), W * H);
}

TEST(StarfieldSceneGl, SteadyFramesAllocateNothing) {
  scenetest::FrameLoop loop(W, H);
  StarfieldScene scene(loop.device(), settings(), 3);
  ASSERT_TRUE(scene.canDraw());
  EXPECT_EQ(loop.steadyAllocations(scene), 0u);
}
