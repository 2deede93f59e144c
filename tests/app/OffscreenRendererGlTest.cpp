// The off-screen renderer on the process's GPU device: sizes, warm-up, settings and the live count.
#include "app/CommandLineTools.h"
#include "tests/support/TempDir.h"
#include "app/OffscreenRenderer.h"

#include "engine/LiveInstances.h"
#include "engine/MetalSupport.h"
#include "engine/SceneRegistry.h"
#include "scenes/pipes/PipesScene.h"
#include "scenes/Catalogue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <unistd.h>

using namespace noctivar;
using app::OffscreenRenderer;
using engine::SceneSettings;
using engine::SettingValue;

namespace {

// A scene that records what it is asked to do and only clears its target.
struct Recording {
  // Each dt passed to update, in call order, so a test can count the warm-up steps and look at the
  // final step apart from them.
  std::vector<double> updates;
  std::vector<platform::Size> resizes;
  SceneSettings settings;
  uint64_t seed = 0;
};
// This single shared record is reset by every RecordingScene constructor, so after each image call
// it holds only that render's calls; read it before rendering again.
Recording recording;

class RecordingScene final : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor() {
    // The scene has one setting, playbackSpeed. The trailing 0.5 is the warm-up in seconds that
    // applies when none is given, as the nullopt case below relies on.
    static const engine::SceneDescriptor d{"recording", "Recording", "NOCTIVAR", "1.0", "",
                                           {engine::playbackSpeedSpec()}, 0.5};
    return d;
  }
  // The constructor captures the settings and seed exactly as the renderer passes them, so the
  // tests can compare them with what was asked.
  RecordingScene(gpu::Device*, const SceneSettings& settings, uint64_t seed) {
    recording = {};
    recording.settings = settings;
    recording.seed = seed;
  }
  void resize(platform::Size size, double) override { recording.resizes.push_back(size); }
  void update(double dt) override { recording.updates.push_back(dt); }
  // Clearing is enough because these tests check the calls the scene receives, not the pixels.
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) override { cb.encodeClearOnly(pass); }
};

const engine::SceneType recordingType = engine::sceneType<RecordingScene>();
const engine::SceneType pipesType = engine::sceneType<scenes::PipesScene>();

// This builds on the descriptor's specs and overrides only playbackSpeed.
SceneSettings speed(double s) {
  return SceneSettings(RecordingScene::descriptor().settings, {{"playbackSpeed", SettingValue::number(s)}});
}

} // namespace

// The test asserts a device rather than skipping, so it fails where no GPU device exists. The byte
// count is width × height × 4, here 64 × 36 × 4 = 9216. A live count of 0 afterwards shows the
// pipes instance is gone once image returns.
TEST(OffscreenRenderer, RendersAnOpaqueImageOfTheRequestedSize) {
  ASSERT_TRUE(engine::MetalSupport::device());
  auto image = OffscreenRenderer::image(pipesType, std::nullopt, 96624215, 64, 36, 2.0, 1.0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 64);
  EXPECT_EQ(image->height, 36);
  EXPECT_EQ(image->bytes.size(), 64u * 36 * 4);
  EXPECT_EQ(engine::LiveInstances::shared().count("pipes"), 0);
}

// Warm-up runs in 1/60 s steps, and zero, one step or a negative value gives none. For example,
// 2.0 s gives 120 steps plus the final update, 121 in all.
TEST(OffscreenRenderer, WarmupStepsAndTheFinalUpdate) {
  struct Case {
    std::optional<double> warmup;
    size_t steps;
  } cases[] = {{0.0, 0}, {1.0 / 60, 0}, {-3.0, 0}, {0.05, 2}, {0.5, 30}, {1.0, 59}, {2.0, 120}, {8.0, 480},
               {std::nullopt, 30}}; // the descriptor's 0.5 s
  for (const auto& c : cases) {
    ASSERT_TRUE(OffscreenRenderer::image(recordingType, speed(2), 1, 8, 4, 1.0, c.warmup));
    // One update more than the steps, because a final update always follows the warm-up. A failure
    // prints the warm-up, with -1 standing for nullopt.
    ASSERT_EQ(recording.updates.size(), c.steps + 1) << c.warmup.value_or(-1);
    for (size_t i = 0; i < c.steps; ++i) ASSERT_EQ(recording.updates[i], 1.0 / 60);
    // At speed 2 the last dt is 2/60, while every warm-up step stays at 1/60.
    EXPECT_EQ(recording.updates.back(), 2.0 / 60) << "only the final update follows the playback speed";
  }
  EXPECT_EQ(engine::LiveInstances::shared().count("recording"), 0);
}

// playbackSpeed -1 and an "extra" key that the descriptor lacks are passed straight to the scene.
TEST(OffscreenRenderer, SettingsSeedAndScaleReachTheScene) {
  SceneSettings explicitSettings;
  explicitSettings.values() = {{"playbackSpeed", SettingValue::number(-1)}, {"extra", SettingValue::boolean(true)}};
  ASSERT_TRUE(OffscreenRenderer::image(recordingType, explicitSettings, 77, 40, 20, 2.0, 0.0));
  EXPECT_EQ(recording.settings, explicitSettings) << "used as given, no defaults merged in";
  EXPECT_EQ(recording.seed, 77u);
  EXPECT_EQ(recording.updates.back(), 1.0 / 60) << "a negative speed counts as 1";
  // Scale 2.0 turns 40×20 pixels into 20×10 points, and only one resize is recorded.
  ASSERT_EQ(recording.resizes.size(), 1u) << "the second resize changes nothing";
  EXPECT_EQ(recording.resizes[0], (platform::Size{20, 10}));

  // With no settings given, the scene gets the descriptor's specs with no overrides.
  ASSERT_TRUE(OffscreenRenderer::image(recordingType, std::nullopt, 1, 8, 4, 1.0, 0.0));
  EXPECT_EQ(recording.settings, SceneSettings(RecordingScene::descriptor().settings, {}));
}

TEST(OffscreenRenderer, UnusableSizesAndWarmupsFailWithoutACrash) {
  // Each listed size is zero, negative, one past the device's limit on one side, at an int64
  // extreme, or 2^32, which no 32-bit int holds.
  const int64_t max = engine::MetalSupport::device()->maxTextureSize();
  const std::pair<int64_t, int64_t> sizes[] = {{0, 10}, {10, 0}, {-5, 10}, {max + 1, 4}, {4, max + 1},
                                               {INT64_MAX, INT64_MAX}, {INT64_MIN, 1}, {int64_t(1) << 32, 1}};
  for (auto [w, h] : sizes) {
    EXPECT_FALSE(OffscreenRenderer::image(recordingType, std::nullopt, 1, w, h, 1.0, 0.0)) << w << "x" << h;
  }
  // Infinite and NaN warm-ups are refused as well as unusable sizes.
  EXPECT_FALSE(OffscreenRenderer::image(recordingType, std::nullopt, 1, 8, 4, 1.0, INFINITY));
  EXPECT_FALSE(OffscreenRenderer::image(recordingType, std::nullopt, 1, 8, 4, 1.0, NAN));
  for (double endless : {1e308, 1e9, OffscreenRenderer::maxWarmupSeconds + 1}) // would run for ever or for hours
    EXPECT_FALSE(OffscreenRenderer::image(recordingType, std::nullopt, 1, 8, 4, 1.0, endless)) << endless;
  EXPECT_EQ(engine::LiveInstances::shared().count("recording"), 0);
}

TEST(OffscreenRenderer, ThumbnailsWithTheRealRenderer) {
  noctivar::testing::TempDir tmp{"noctivar-thumbs"};
  const std::filesystem::path dir = tmp.path();
  // The lambda adapts the static image function to the callable that renderThumbnails takes.
  auto render = [](const engine::SceneType& t, const SceneSettings& s, uint64_t seed, int64_t w, int64_t h,
                   double scale, std::optional<double> warmup) {
    return OffscreenRenderer::image(t, s, seed, w, h, scale, warmup);
  };
  std::ostringstream out;
  auto folder = (dir / "thumbs").string();
  EXPECT_EQ(app::CommandLineTools::renderThumbnails({"noctivar", "--render-thumbnails", folder, "--only", "pipes", "--size",
                                        "64x36", "--warmup", "1"},
                                       noctivar::scenes::catalogue(), render, out),
            0);
  // A success prints one ✔ line with the output path, exits with 0, and creates the missing thumbs
  // folder.
  EXPECT_EQ(out.str(), "✔ pipes → " + folder + "/pipes.png\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "thumbs" / "pipes.png"));

  // Sides below 1 are refused before any work; beyond the GPU the renderer gives nothing.
  const std::pair<const char*, std::string> sizes[] = {
      {"0x36", "✘ --size 0x36: the sides must be at least 1 pixel\n"},
      {"-64x36", "✘ --size -64x36: the sides must be at least 1 pixel\n"},
      {"999999x36", "✘ pipes: render failed\n"}};
  // The output is cleared on each pass, so only that run's line is compared. 999999x36 passes the
  // size check, and the failure then comes from the renderer.
  for (const auto& [size, line] : sizes) {
    out.str("");
    EXPECT_EQ(app::CommandLineTools::renderThumbnails({"noctivar", "--render-thumbnails", folder, "--only", "pipes", "--size", size},
                                         noctivar::scenes::catalogue(), render, out),
              1);
    EXPECT_EQ(out.str(), line) << size;
  }
}
