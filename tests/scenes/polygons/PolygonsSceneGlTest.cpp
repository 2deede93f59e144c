// Small read-back renders of the polygons on the process's GPU device (llvmpipe without a GPU).
#include "scenes/polygons/PolygonsScene.h"

#include "../support/FrameLoop.h"
#include "platform/log/Log.h"

#include <map>

using namespace noctivar;
namespace scenetest = noctivar::scenes::scenetest;
using engine::SceneSettings;
using engine::SettingValue;
using scenes::PolygonsScene;
using scenetest::Frame;

namespace {

// Target size for every render here; sample positions below are derived from it (W / 4, H / 4).
constexpr int W = 192;
constexpr int H = 108;
constexpr uint32_t clearColor = 0xFF020203u; // (0.008, 0.008, 0.012)

// Builds settings from the scene's own schema: stored values override, and any setting not given
// takes its default.
SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(PolygonsScene::descriptor().settings, stored);
}

// The most frequent pixel value other than `except`.
uint32_t commonest(const Frame& f, uint32_t except) {
  // An ordered map makes ties resolve to the smallest value, because only a strictly larger count
  // replaces `best`.
  std::map<uint32_t, int> counts;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      if (f.at(x, y) != except) ++counts[f.at(x, y)];
  // If every pixel equals `except`, the result stays 0.
  uint32_t best = 0;
  int most = 0;
  for (auto [value, n] : counts)
    if (n > most) best = value, most = n;
  return best;
}

} // namespace

TEST(PolygonsSceneGl, AnEmberOutlineOnTheDarkClearColour) {
  // Captures log lines during the test so the check below fails on any error-level message.
  platform::LogCapture log;
  // One thick triangle, no trail yet: full-coverage line pixels are the palette colour plus the
  // clear colour (additive), everything else is the clear colour.
  PolygonsScene scene(engine::MetalSupport::device(),
                      settings({{"shapes", SettingValue::number(1)}, {"vertices", SettingValue::number(3)},
                                {"palette", SettingValue::choice("ember")}, {"lineWidth", SettingValue::number(4)}}),
                      11);
  ASSERT_TRUE(scene.canDraw());
  scenetest::FrameLoop loop(W, H);
  // Resizing before rendering sets the bounds and pixel size to this target.
  scene.resize({double(W), double(H)}, 1);
  Frame f = loop.render(scene);
  for (const auto& line : log.lines()) EXPECT_LT(line.level, platform::LogLevel::error) << line.message;
  EXPECT_EQ(f.at(0, 0), clearColor);
  EXPECT_GT(f.count(clearColor), W * H / 2);
  uint32_t line = commonest(f, clearColor);
  // Additive blending adds ember's first colour (232, 163, 61) to the clear colour's bytes (2, 2,
  // 3) channel by channel, with opaque alpha.
  EXPECT_EQ(line, 0xFF000000u | (232u + 2) << 16 | (163u + 2) << 8 | (61u + 3)) << std::hex << line;
  // Three sides, four pixels wide, each at least 15 pixels long, give more than 180 pixels.
  EXPECT_GT(f.count(line), 3 * 60) << "three sides, four pixels wide";
}

TEST(PolygonsSceneGl, SceneCoordinatesMapOntoTheDrawable) {
  // The record and the shader agree: x spans ±bounds.x and y ±1 (up) over the whole target.
  PolygonsScene scene(engine::MetalSupport::device(),
                      settings({{"shapes", SettingValue::number(1)}, {"vertices", SettingValue::number(3)},
                                {"palette", SettingValue::choice("mono")}, {"lineWidth", SettingValue::number(2)}}),
                      1);
  scenetest::FrameLoop loop(W, H);
  scene.resize({double(W), double(H)}, 1);
  // x runs over ±bx and y over ±1 upward, so corners at x = ±bx/2 and y = 0.5 land at W/4 and
  // 3W/4, a quarter of the way down.
  const float bx = scene.bounds().x;
  scene.shapes()[0].points = {{-bx * 0.5f, 0.5f}, {bx * 0.5f, 0.5f}, {0, -0.5f}};
  Frame f = loop.render(scene);
  auto lit = [&](int x, int y) { return f.at(x, y) != clearColor; };
  EXPECT_TRUE(lit(W / 2, H / 4)) << "the top side at y = 0.5 is a quarter down";
  // Inset by 4 pixels from each end of the top side so the sample stays on the line.
  EXPECT_TRUE(lit(W / 4 + 4, H / 4));
  EXPECT_TRUE(lit(3 * W / 4 - 4, H / 4));
  EXPECT_FALSE(lit(W / 8, H / 4)) << "the side ends at x = -bounds.x / 2";
  EXPECT_FALSE(lit(W / 2, H / 2)) << "inside the triangle";
  // Four pixels above a 2-wide line lies clear of it.
  EXPECT_FALSE(lit(W / 2, H / 4 - 4));
}

TEST(PolygonsSceneGl, SameSeedSameBytesOtherSeedDiffers) {
  // Two 0.25 s updates, then one render; the lambda returns the raw BGRA bytes so seeds can be
  // compared byte for byte.
  auto picture = [](uint64_t seed) {
    PolygonsScene scene(engine::MetalSupport::device(), settings(), seed);
    scene.update(0.25);
    scene.update(0.25);
    return scenetest::renderFrame(scene, W, H).bgra;
  };
  EXPECT_EQ(picture(4), picture(4));
  EXPECT_NE(picture(4), picture(5));
}

TEST(PolygonsSceneGl, WithoutAPipelineTheTargetIsStillCleared) {
  scenetest::FrameLoop loop(W, H);
  loop.fillWithJunk();
  // A null device leaves no pipeline. The junk fill makes the full clear-colour count prove that
  // the render really cleared the target.
  PolygonsScene scene(nullptr, settings(), 1);
  EXPECT_EQ(loop.render(scene).count(clearColor), W * H);
}

TEST(PolygonsSceneGl, SteadyFramesAllocateNothing) {
  scenetest::FrameLoop loop(W, H);
  PolygonsScene scene(loop.device(), settings({{"trail", SettingValue::number(2)}}), 3);
  // With a 2-sample trail the history fills quickly, and the following 30 frames must make no
  // allocations.
  EXPECT_EQ(loop.steadyAllocations(scene, 30), 0u) << "once the trail is full";
}
