// Small read-back renders of the 3D text on the process's GPU device (llvmpipe without a GPU).
#include "scenes/text-3d/Text3DScene.h"

#include "../support/FrameLoop.h"
#include "../support/PictureDifference.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <map>
#include <span>
#include <string>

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

namespace {

// Pixels in narrow stripes along rows: runs of 1 to 3 pixels inside the text (no black beside
// them) that are brighter, or darker, than the pixels on both sides by more than `step` levels.
// A wall drawn from slices with gaps between them alternates at the slices' spacing.
int stripePixels(const Frame& f, int step) {
  auto level = [&](int x, int y) {
    const uint32_t p = f.at(x, y);
    return int(p >> 16 & 0xFF) + int(p >> 8 & 0xFF) + int(p & 0xFF);
  };
  int stripes = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 1; x + 1 < f.width; ++x) {
      const int left = level(x - 1, y);
      if (left == 0) continue;
      for (int run = 1; run <= 3 && x + run < f.width; ++run) {
        const int right = level(x + run, y);
        if (right == 0) break;
        int lo = 3 * 255, hi = 0;
        bool black = false;
        for (int i = 0; i < run; ++i) {
          const int v = level(x + i, y);
          lo = std::min(lo, v), hi = std::max(hi, v);
          black = black || v == 0;
        }
        if (black) break;
        if ((lo > left + 3 * step && lo > right + 3 * step) || (hi < left - 3 * step && hi < right - 3 * step)) {
          stripes += run;
          x += run - 1;
          break;
        }
      }
    }
  return stripes;
}

} // namespace

// Seen at a wide angle, a wall is a stack of slice edges: rays that enter it between two slices
// must still find the wall, not slip through to the far side in stripes at the slices' spacing.
// (Slicing still steps the silhouette and ripples the shading a little: under 3 %.)
TEST(Text3DSceneGl, WallsSeenAtAWideAngleHaveNoStripes) {
  struct Case {
    const char* text;
    double depth;
    double angle; // about y
  };
  for (const Case& c : {Case{"OC", 0.6, 0.9}, Case{"VA", 0.3, -1.0}}) {
    SCOPED_TRACE(c.text);
    Text3DScene scene(engine::MetalSupport::device(),
                      settings({{"text", SettingValue::text(c.text)},
                                {"surface", SettingValue::choice("solid")},
                                {"color", SettingValue::color({0.8, 0.8, 0.8, 1})},
                                {"motion", SettingValue::choice("spin")},
                                {"depth", SettingValue::number(c.depth)},
                                {"size", SettingValue::number(1)}}),
                      1);
    ASSERT_TRUE(scene.canDraw());
    scene.setTime(c.angle / 0.8);
    Frame f = scenetest::renderFrame(scene, 640, 360);
    int inside = 0;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) inside += f.at(x, y) != 0xFF000000u;
    EXPECT_GT(inside, 640 * 360 / 8) << "a large picture of the walls";
    EXPECT_LT(stripePixels(f, 12), inside * 3 / 100);
  }
}

// The shading pass over the slices' numbers at one sample gives the picture of shading every slice
// as it is drawn into four samples, also where a slice's quad ends inside a pixel and its samples
// see different slices or none. Nearly edge-on (spin at 1.9 and 2.0) that happens along the whole
// text, and the shading of surfaces seen so steeply differs by a few levels between the two ways of
// finding a pixel's point.
TEST(Text3DSceneGl, TheShadingPassGivesThePictureOfShadingEverySlice) {
  struct Case {
    const char* motion;
    const char* surface;
    double time;
    int drawn;   // pixels at least
    int largest; // levels at most
  };
  for (const Case& c : {Case{"seesaw", "chrome", 3.1, 2880, 2}, Case{"tumble", "rainbow", 2.0, 2880, 2},
                        Case{"wobble", "gold", 5.0, 2880, 2}, Case{"spin", "solid", 1.2, 2880, 2},
                        Case{"spin", "chrome", 1.9, 1000, 24}, Case{"spin", "gold", 2.0, 1000, 24}}) {
    SCOPED_TRACE(std::string(c.motion) + " " + c.surface);
    Text3DScene scene(engine::MetalSupport::device(),
                      settings({{"text", SettingValue::text("OC VA")},
                                {"surface", SettingValue::choice(c.surface)},
                                {"motion", SettingValue::choice(c.motion)},
                                {"size", SettingValue::number(1)}}),
                      1);
    ASSERT_TRUE(scene.canDraw());
    scene.setTime(c.time);
    const Frame shaded = scenetest::renderFrame(scene, 320, 180);
    scene.setShadingPass(false);
    const Frame direct = scenetest::renderFrame(scene, 320, 180);
    auto pixels = [](const Frame& f) {
      return std::span(reinterpret_cast<const uint32_t*>(f.bgra.data()), f.bgra.size() / 4);
    };
    EXPECT_LT(direct.count(0xFF000000u), 320 * 180 - c.drawn) << "the text is in the picture";
    const scenetest::PictureDifference d = scenetest::difference(pixels(shaded), pixels(direct));
    EXPECT_LE(d.largest, c.largest) << d.pixels << " pixels differ";
  }
}
