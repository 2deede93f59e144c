// Small read-back renders of the pipes scene on the process's GPU device (llvmpipe without a GPU).
#include "scenes/pipes/PipesScene.h"

#include "platform/log/Log.h"
#include "engine/MetalSupport.h"
#include "engine/SceneDriver.h"
#include "engine/ScenePass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

using namespace noctivar;
using engine::SceneSettings;
using engine::SettingValue;
using scenes::PipesScene;

namespace {

constexpr int W = 160;
constexpr int H = 90;

gpu::Device& device() {
  gpu::Device* d = engine::MetalSupport::device();
  if (!d) ADD_FAILURE() << "no GPU device";
  return *d;
}

SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(PipesScene::descriptor().settings, stored);
}

std::unique_ptr<gpu::Texture> target() {
  return device().makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm, .width = W, .height = H,
                               .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
}

std::vector<uint8_t> pixels(const gpu::Texture& t) {
  std::vector<uint8_t> out(size_t(t.width()) * size_t(t.height()) * 4);
  EXPECT_TRUE(t.getBytes(out.data(), size_t(t.width()) * 4, {0, 0, t.width(), t.height()}));
  return out;
}

// Draws one frame of `scene` into `texture` and waits for it.
void renderFrame(engine::Scene& scene, gpu::Texture& texture, gpu::CommandQueue& queue) {
  auto error = engine::renderSceneFrame(scene, queue, texture);
  EXPECT_FALSE(error) << *error;
}

std::vector<uint8_t> picture(uint64_t seed, std::map<std::string, SettingValue> stored = {}) {
  engine::SceneDriver driver(engine::sceneType<PipesScene>(), &device(), settings(stored), seed);
  driver.resize(W, H, 1);
  for (int i = 0; i < 600; ++i) driver.scene().update(1.0 / 60);
  auto texture = target();
  auto queue = device().makeCommandQueue();
  renderFrame(driver.scene(), *texture, *queue);
  return pixels(*texture);
}

int channel(const std::vector<uint8_t>& px, int x, int y, int c) { return px[(size_t(y) * W + x) * 4 + size_t(c)]; }

int srgbByte(float linear) {
  float s = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
  return int(std::lround(s * 255));
}

} // namespace

TEST(PipesSceneGl, DrawsLitPipesOverThePaletteBackground) {
  platform::LogCapture log;
  auto px = picture(96624215);
  for (const auto& line : log.lines()) EXPECT_LT(line.level, platform::LogLevel::error) << line.message;

  // Corners show the gradient (dimmed by the vignette): dark, blue-ish on graphite, darker at the bottom.
  auto palette = scenes::PipesPalette::named("graphite");
  int topRed = srgbByte(palette.backgroundTop.x);
  EXPECT_NEAR(channel(px, W / 2, 0, 2), topRed, 14);
  EXPECT_LE(channel(px, W / 2, H - 1, 2), channel(px, W / 2, 0, 2));
  EXPECT_GE(channel(px, 0, 0, 0), channel(px, 0, 0, 2)) << "blue at least red in graphite's backdrop";
  for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 255) << "opaque";

  // Pipes: plenty of pixels much brighter than any backdrop pixel, with shading (several levels).
  int bright = 0;
  std::set<int> levels;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (channel(px, x, y, 1) > 90) {
        ++bright;
        levels.insert(channel(px, x, y, 1) / 16);
      }
  EXPECT_GT(bright, W * H / 40);
  EXPECT_GE(levels.size(), 5u);
}

TEST(PipesSceneGl, PipesFadeIntoTheBackdrop) {
  // Small, fast and crowded: the grid fills within a second or two, then the picture fades.
  engine::SceneDriver driver(engine::sceneType<PipesScene>(), &device(),
                             settings({{"density", SettingValue::number(6)},
                                       {"pipeCount", SettingValue::number(8)},
                                       {"speed", SettingValue::number(20)}}),
                             5);
  driver.resize(W, H, 1);
  auto& scene = static_cast<PipesScene&>(driver.scene());
  auto texture = target();
  auto queue = device().makeCommandQueue();
  auto brightest = [&] {
    renderFrame(scene, *texture, *queue);
    auto px = pixels(*texture);
    int most = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) most = std::max(most, channel(px, x, y, 1));
    return most;
  };
  int steps = 0;
  while (!scene.simulation().phase().isFading() && ++steps < 60 * 60) scene.update(1.0 / 60);
  ASSERT_TRUE(scene.simulation().phase().isFading());
  const int opaque = brightest(); // fade just begun
  while (scene.simulation().phase().isFading() && scene.simulation().phase().elapsed < 1.57) scene.update(1.0 / 120);
  ASSERT_TRUE(scene.simulation().phase().isFading());
  const int faded = brightest(); // fade about 0.02
  EXPECT_GT(opaque, 120);
  EXPECT_LT(faded, 70) << "only the backdrop is left";
}

TEST(PipesSceneGl, TheWholePictureFadesAtEveryDensity) {
  // Mid-fade, every pixel is the opaque picture mixed with the backdrop by the fade: pipes behind
  // others never show through, however crowded the frame (density 20 draws more shapes than the
  // per-pixel shading takes, and is lit as drawn). A still camera keeps the picture in place; the
  // backdrop is what the frame near the end of the fade leaves once the pipes' share is taken out.
  for (double density : {6.0, 20.0}) {
    SCOPED_TRACE(density);
    PipesScene scene(&device(),
                     settings({{"density", SettingValue::number(density)},
                               {"pipeCount", SettingValue::number(8)},
                               {"speed", SettingValue::number(20)},
                               {"camera", SettingValue::choice("still")}}),
                     5);
    scene.resize({double(W), double(H)}, 1);
    auto texture = target();
    auto queue = device().makeCommandQueue();
    auto frameAt = [&](double elapsed) {
      while (!scene.simulation().phase().isFading() || scene.simulation().phase().elapsed < elapsed)
        scene.update(1.0 / 120);
      renderFrame(scene, *texture, *queue);
      return std::pair{pixels(*texture), scene.makeUniforms().material.z};
    };
    const auto [opaque, one] = frameAt(0);
    const size_t shapes = scene.cylinderInstances().size() + scene.sphereInstances().size();
    if (density > 10) EXPECT_GT(shapes, PipesScene::shadedShapes);
    else EXPECT_LT(shapes, PipesScene::shadedShapes);
    const auto [faded, fade] = frameAt(0.8);
    const auto [last, lastFade] = frameAt(1.57);
    ASSERT_GT(one, 0.99f);
    ASSERT_NEAR(fade, 0.5f, 0.01f);
    ASSERT_LT(lastFade, 0.03f);
    int worst = 0, covered = 0;
    for (size_t i = 0; i < faded.size(); i += 4)
      for (size_t c = 0; c < 3; ++c) {
        const float backdrop = (float(last[i + c]) - lastFade * float(opaque[i + c])) / (1 - lastFade);
        covered += std::abs(float(opaque[i + c]) - backdrop) > 24;
        const float expected = fade * float(opaque[i + c]) + (1 - fade) * backdrop;
        worst = std::max(worst, int(std::lround(std::abs(float(faded[i + c]) - expected))));
      }
    EXPECT_GT(covered, W * H / 4) << "pipes cover much of the picture";
    EXPECT_LE(worst, 3);
  }
}

TEST(PipesSceneGl, SameSeedSameBytesOtherSeedDiffers) {
  auto a = picture(7);
  auto b = picture(7);
  auto c = picture(8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

// Where the device cannot hold 4x targets of the size (llvmpipe beyond about 10000 by 10000
// pixels) the scene draws with the samples it gets: the same picture but for its edges.
TEST(PipesSceneGl, DrawsWithFewerSamplesWhereTheDeviceCannotHoldFour) {
  const auto reference = picture(96624215);
  struct Lift {
    ~Lift() { device().limitTextureBytes(0); }
  } lift;
  const uint64_t fourTimes = uint64_t(W) * H * 4 * 4; // bytes of one 4x target
  for (uint64_t limit : {fourTimes - 1, fourTimes / 2 - 1}) {
    SCOPED_TRACE(limit);
    device().limitTextureBytes(limit);
    platform::LogCapture log;
    const auto px = picture(96624215);
    for (const auto& line : log.lines()) EXPECT_LT(line.level, platform::LogLevel::error) << line.message;
    int differing = 0;
    for (size_t i = 0; i < px.size(); i += 4)
      for (size_t c = 0; c < 3; ++c)
        if (std::abs(int(px[i + c]) - int(reference[i + c])) > 40) {
          ++differing;
          break;
        }
    EXPECT_LT(differing, W * H / 50) << "pixels that differ from the 4x picture by more than an edge's shade";
  }
}

TEST(PipesSceneGl, WithoutPipelinesTheTargetIsStillCleared) {
  auto texture = target();
  std::vector<uint8_t> junk(size_t(W) * H * 4, 0xAB);
  ASSERT_TRUE(texture->replaceRegion({0, 0, W, H}, junk.data(), size_t(W) * 4));
  PipesScene scene(nullptr, settings(), 1); // no GPU objects at all
  scene.update(1);
  auto queue = device().makeCommandQueue();
  renderFrame(scene, *texture, *queue);
  auto px = pixels(*texture);
  for (size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(px[i], 0);
    ASSERT_EQ(px[i + 1], 0);
    ASSERT_EQ(px[i + 2], 0);
    ASSERT_EQ(px[i + 3], 255);
  }
}

TEST(PipesSceneGl, SteadyFramesAllocateNothing) {
  PipesScene scene(&device(), settings(), 3);
  ASSERT_TRUE(scene.canDraw());
  scene.resize({double(W), double(H)}, 1);
  scene.update(0.25);
  auto texture = target();
  auto queue = device().makeCommandQueue();
  // The first frames fill the rings' four slots and make the targets.
  for (int i = 0; i < 4; ++i) renderFrame(scene, *texture, *queue);
  uint64_t before = device().allocationCount();
  for (int i = 0; i < 8; ++i) renderFrame(scene, *texture, *queue);
  EXPECT_EQ(device().allocationCount(), before);
}

TEST(PipesSceneGl, OutlinesMatchTheReferenceMeshesAtALargeSize) {
  // Where pipes meet balls, at 2560x1440 with thick pipes: the meshes chosen for the size against
  // 20-segment cylinders and 12x20 spheres (their facing halves). Share of pixels more than 15 % off.
  const int w = 2560, h = 1440;
  auto render = [&](std::optional<PipesScene::MeshDetail> detail) {
    PipesScene scene(&device(), settings({{"thickness", SettingValue::number(0.45)}}), 3);
    scene.resize({double(w), double(h)}, 1);
    for (int i = 0; i < 14 * 60; ++i) scene.update(1.0 / 60);
    scene.setFixedDetail(detail);
    auto texture = device().makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm, .width = w, .height = h,
                                         .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
    auto queue = device().makeCommandQueue();
    renderFrame(scene, *texture, *queue);
    std::vector<uint8_t> out(size_t(w) * h * 4);
    EXPECT_TRUE(texture->getBytes(out.data(), size_t(w) * 4, {0, 0, w, h}));
    return std::pair{out, scene.lastDetail()};
  };
  const auto [chosen, detail] = render(std::nullopt);
  const auto [fine, fineDetail] = render(PipesScene::MeshDetail{10, 6, 20});
  EXPECT_GT(detail.cylinderFacets, 4) << "large pipes get more facets than small ones";
  size_t off = 0;
  for (size_t i = 0; i < chosen.size(); i += 4) {
    int worst = 0;
    for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(chosen[i + c]) - int(fine[i + c])));
    off += worst > 38;
  }
  EXPECT_LE(double(off), 0.0001 * w * h) << off << " pixels";
}

TEST(PipesSceneGl, LightingEachPixelOncePerShapeMatchesLightingEveryFragment) {
  // The multisampled path draws shape numbers and lights each pixel once per shape among its
  // samples; lit as drawn, the picture is the same up to the rounding of each sample.
  const int w = 320, h = 180;
  PipesScene scene(&device(),
                   settings({{"thickness", SettingValue::number(0.45)}, {"palette", SettingValue::choice("signal")},
                             {"material", SettingValue::choice("metal")}, {"pipeCount", SettingValue::number(8)},
                             {"speed", SettingValue::number(20)}}),
                   11);
  scene.resize({double(w), double(h)}, 1);
  for (int i = 0; i < 120; ++i) scene.update(1.0 / 60);
  ASSERT_FALSE(scene.simulation().phase().isFading()) << "opaque pipes: lit as drawn, they blend only when fading";
  auto texture = device().makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm, .width = w, .height = h,
                                       .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  auto queue = device().makeCommandQueue();
  auto render = [&](bool perPixel) {
    scene.setPerPixelShading(perPixel);
    renderFrame(scene, *texture, *queue);
    std::vector<uint8_t> out(size_t(w) * h * 4);
    EXPECT_TRUE(texture->getBytes(out.data(), size_t(w) * 4, {0, 0, w, h}));
    return out;
  };
  const auto asDrawn = render(false), perPixel = render(true);
  int worst = 0, lit = 0;
  for (size_t i = 0; i < asDrawn.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(asDrawn[i + c]) - int(perPixel[i + c])));
    lit += std::max({asDrawn[i], asDrawn[i + 1], asDrawn[i + 2]}) > 100;
  }
  EXPECT_GT(lit, w * h / 20) << "pipes in the picture";
  EXPECT_LE(worst, 2);
}
