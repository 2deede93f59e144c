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

TEST(MorphBoxSceneGl, EdgePixelsGetWhatFourSamplesGiveThem) {
  // The single-sample picture with its silhouettes and seams mended against the plain 4x picture,
  // over the cycle: the cube (seams, outline), the sphere, the flower (petals before petals).
  struct Case {
    const char* pattern;
    double time;
    uint64_t seed;
  };
  const Case cases[] = {
      {"faces", 0.3, 1}, {"checker", 2.0, 2}, {"rainbow", 4.2, 3}, {"checker", 4.8, 4}, {"faces", 6.5, 5},
  };
  constexpr int w = 480, h = 270;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " at " + std::to_string(c.time));
    auto picture = [&](bool plain) {
      MorphBoxScene scene(engine::MetalSupport::device(), settings({{"pattern", SettingValue::choice(c.pattern)}}),
                          c.seed);
      scene.setPlainMultisampling(plain);
      scene.setTime(c.time);
      return scenetest::renderFrame(scene, w, h);
    };
    const Frame plain = picture(true), mended = picture(false);
    int off = 0, far = 0, covered = 0; // pixels more than 8 and 38 levels off, pixels not black
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t a = plain.at(x, y), b = mended.at(x, y);
        if (a != 0xFF000000u) ++covered;
        int largest = 0;
        for (int shift : {0, 8, 16}) largest = std::max(largest, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
        off += largest > 8;
        far += largest > 38;
      }
    // Measured: at most 2.8 % and 0.41 % of the covered pixels. The single-sample picture alone
    // leaves 5.9-8.5 % and 2.0-3.6 %; taking the picture's colours for samples inside the edge's
    // triangles instead of its surface at the centre, 3.7-3.8 % more than 8 levels off.
    EXPECT_LE(off, covered * 32 / 1000);
    EXPECT_LE(far, covered / 100);
  }
}

TEST(MorphBoxSceneGl, OnEveryShapeTheBoxBouncesOffTheSidesAndStaysOnScreen) {
  // Frames every 0.75 s over a minute on upright screens (540x960, 332x776, scaled down) and a
  // square one: no lit pixel in the first or last column, and yet the box is no speck and its drift
  // reaches the top and bottom quarters and both sides' quarters.
  struct Shape {
    int w, h;
  };
  for (const Shape s : {Shape{108, 192}, Shape{83, 194}, Shape{160, 160}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    scenetest::FrameLoop loop(s.w, s.h);
    MorphBoxScene scene(loop.device(), settings(), 96624215);
    scene.resize({double(s.w), double(s.h)}, 1);
    int touching = 0, widest = 0;
    bool top = false, bottom = false, left = false, right = false;
    for (int sample = 0; sample < 80; ++sample) {
      for (int i = 0; i < 3; ++i) scene.update(0.25);
      loop.fillWithJunk();
      const Frame f = loop.render(scene);
      int x0 = s.w, x1 = -1, y0 = s.h, y1 = -1;
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
          if ((f.at(x, y) & 0xFFFFFF) != 0) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      touching += x0 == 0 || x1 == s.w - 1;
      widest = std::max(widest, x1 - x0 + 1);
      top |= y0 < s.h / 4;
      bottom |= y1 >= s.h * 3 / 4;
      left |= x0 < s.w / 4;
      right |= x1 >= s.w * 3 / 4;
    }
    EXPECT_EQ(touching, 0) << "frames that reach a side edge, of 80";
    EXPECT_GE(widest, s.w / 4);
    EXPECT_TRUE(top && bottom && left && right);
  }
}
