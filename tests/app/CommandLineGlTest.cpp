// The benchmark and the video reel on the real GPU layer and FFmpeg, read back with ffprobe.
#include "app/CommandLineTools.h"
#include "app/VideoReel.h"
#include "engine/MetalSupport.h"
#include "engine/SceneRegistry.h"
#include "engine/gpu/Gpu.h"
#include "tests/app/DecodedVideo.h"
#include "tests/support/TempDir.h"
#include "scenes/Catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace noctivar;

namespace {

std::vector<engine::SceneType> twoScenes() {
  return {*engine::SceneRegistry::type(noctivar::scenes::catalogue(), "pipes"), *engine::SceneRegistry::type(noctivar::scenes::catalogue(), "snake")};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

} // namespace

TEST(CommandLineGl, BenchmarkReportsEveryScene) {
  std::ostringstream out;
  auto scenes = twoScenes();
  EXPECT_EQ(app::CommandLineTools::benchmark(64, 36, 3, scenes, out), 0);
  auto report = lines(out.str());
  ASSERT_EQ(report.size(), 3u) << out.str();
  EXPECT_TRUE(std::regex_match(report[0], std::regex(".+, 64x36, 3 frames"))) << report[0];
  const std::string ms = R"(avg \d+\.\d\d ms, p95 \d+\.\d\d ms)";
  EXPECT_TRUE(std::regex_match(report[1], std::regex("pipes      GPU " + ms + R"( \(≈\d+% of a 60 fps frame\) \| CPU )" + ms)))
      << report[1];
  EXPECT_TRUE(std::regex_match(report[2], std::regex("snake      GPU " + ms + ".*"))) << report[2];

  out.str("");
  EXPECT_EQ(app::CommandLineTools::benchmark(1 << 20, 36, 3, scenes, out), 1);
  ASSERT_EQ(lines(out.str()).size(), 1u) << out.str(); // refused once, before any scene
  EXPECT_TRUE(out.str().starts_with("✘ --size 1048576x36: larger than the GPU's largest texture")) << out.str();
}

TEST(CommandLineGl, ATinyReelReadsBackAsHighProfileH264WithItsPoster) {
  noctivar::testing::TempDir tmp("noctivar-reel-gl");
  fs::path output = tmp / "reel.mp4";
  std::ofstream(output) << "an older reel"; // replaced only by a complete one
  app::VideoReel::Options o;
  o.output = output;
  o.size = {64, 36};
  o.ids = {"pipes", "snake"};
  o.seconds = 0.5;
  o.fps = 10;
  o.poster = tmp / "posters" / "first.jpg";
  std::ostringstream out, err;
  ASSERT_EQ(app::VideoReel::render(o, noctivar::scenes::catalogue(), out, err), 0) << out.str();
  EXPECT_EQ(out.str(), "✔ " + output.string() + ": 10 frames, 2 scenes\n");
  EXPECT_NE(err.str().find("recording snake (2/2) 100%"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2); // no temporary left

  std::string stream = noctivar::testing::runCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                           "stream=codec_name,profile,width,height,pix_fmt,nb_read_frames -of default=nw=1 '" +
                           output.string() + "'");
  EXPECT_EQ(stream, "codec_name=h264\nprofile=High\nwidth=64\nheight=36\npix_fmt=yuv420p\nnb_read_frames=10\n");
  // Presentation times in decode order; frame k is shown at k / fps.
  auto times = lines(noctivar::testing::runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
                         output.string() + "'"));
  std::sort(times.begin(), times.end());
  EXPECT_EQ(times, (std::vector<std::string>{"0.000000", "0.100000", "0.200000", "0.300000", "0.400000", "0.500000",
                                             "0.600000", "0.700000", "0.800000", "0.900000"}));
  std::string poster = noctivar::testing::runCommand("ffprobe -v error -show_entries stream=codec_name,width,height -of default=nw=1 '" +
                           o.poster->string() + "'");
  EXPECT_EQ(poster, "codec_name=mjpeg\nwidth=64\nheight=36\n");
}

TEST(CommandLineGl, AReelWhoseFolderCannotBeMadeFailsWithItsReason) {
  noctivar::testing::TempDir tmp("noctivar-reel-folder");
  std::ofstream(tmp.path() / "file") << "file"; // a file where the reel's folder would go
  app::VideoReel::Options o;
  o.output = tmp.path() / "file" / "reel.mp4";
  o.size = {64, 36};
  o.ids = {"pipes"};
  o.seconds = 0.5;
  o.fps = 10;
  std::ostringstream out, err;
  EXPECT_EQ(app::VideoReel::render(o, noctivar::scenes::catalogue(), out, err), 1);
  EXPECT_EQ(out.str().rfind("✘ " + o.output.string() + ": ", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("Not a directory"), std::string::npos) << out.str();
  EXPECT_FALSE(std::filesystem::exists(o.output));
}

namespace {

// A scene that fills its frame with one colour: what a fade frame must be is then known exactly.
template <int R, int G, int B> class FlatScene final : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor() {
    static const std::string id = "flat-" + std::to_string(R) + "-" + std::to_string(G) + "-" + std::to_string(B);
    static const engine::SceneDescriptor d{id, id, "NOCTIVAR", "1.0", "", {engine::playbackSpeedSpec()}, 0};
    return d;
  }
  FlatScene(gpu::Device*, const engine::SceneSettings&, uint64_t) {}
  void resize(platform::Size, double) override {}
  void update(double) override {}
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) override {
    pass.colorAttachments[0].clearColor = {R / 255.0, G / 255.0, B / 255.0, 1};
    cb.encodeClearOnly(pass);
  }
};

} // namespace

// Each frame inside a fade must be the mix of both scenes' frames, so a fade that loses the next
// scene (or shows the current one twice) is caught, in both directions of the loop.
TEST(CommandLineGl, FadeFramesAreTheMixOfBothScenes) {
  const std::array<noctivar::testing::Rgb, 2> colours{{{200, 40, 30}, {20, 90, 230}}};
  const std::vector<engine::SceneType> catalogue{engine::sceneType<FlatScene<200, 40, 30>>(),
                                                 engine::sceneType<FlatScene<20, 90, 230>>()};
  noctivar::testing::TempDir tmp("noctivar-reel-fade");
  app::VideoReel::Options o;
  o.output = tmp / "fade.mp4";
  o.size = {64, 36};
  o.seconds = 1;
  o.fps = 10; // 10 frames a scene, the last 5 fading into the next
  o.bitrate = 8000000;
  std::ostringstream out, err;
  ASSERT_EQ(app::VideoReel::render(o, catalogue, out, err), 0) << out.str();
  auto frames = noctivar::testing::decodedCentres(o.output, 64, 36);
  ASSERT_EQ(frames.size(), 20u);
  for (size_t k = 0; k < frames.size(); ++k) {
    const size_t scene = k / 10, f = k % 10;
    const float mix = app::VideoReel::mix(int64_t(f), 10, 5, 2);
    const auto& a = colours[scene];
    const auto& b = colours[(scene + 1) % 2];
    auto expected = [&](double x, double y) {
      uint8_t ax = uint8_t(x), by = uint8_t(y), result = 0;
      app::VideoReel::blend(&ax, &by, mix, &result, 1);
      return double(result);
    };
    EXPECT_NEAR(frames[k].r, expected(a.r, b.r), 3) << "frame " << k << " mix " << mix;
    EXPECT_NEAR(frames[k].g, expected(a.g, b.g), 3) << "frame " << k << " mix " << mix;
    EXPECT_NEAR(frames[k].b, expected(a.b, b.b), 3) << "frame " << k << " mix " << mix;
  }
}

namespace {

// Scenes that count their instances and their rendered frames.
struct Counts {
  int live = 0, peak = 0, renders = 0;
};
Counts counts;

template <int I> class CountingScene final : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor() {
    static const engine::SceneDescriptor d{"counting-" + std::to_string(I), "Counting", "NOCTIVAR", "1.0", "",
                                           {engine::playbackSpeedSpec()}, 0};
    return d;
  }
  CountingScene(gpu::Device*, const engine::SceneSettings&, uint64_t) {
    counts.peak = std::max(counts.peak, ++counts.live);
  }
  ~CountingScene() override { --counts.live; }
  void resize(platform::Size, double) override {}
  void update(double) override {}
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) override {
    ++counts.renders;
    cb.encodeClearOnly(pass);
  }
};

const std::vector<engine::SceneType> countingCatalogue{
    engine::sceneType<CountingScene<0>>(), engine::sceneType<CountingScene<1>>(), engine::sceneType<CountingScene<2>>(),
    engine::sceneType<CountingScene<3>>(), engine::sceneType<CountingScene<4>>(), engine::sceneType<CountingScene<5>>()};

} // namespace

// A reel holds the scene it shows and the one it fades into: never the whole list, whose memory
// grows with every scene, nor the first scene all the way to the closing fade.
TEST(CommandLineGl, AReelHoldsAtMostTwoScenesAtOnce) {
  noctivar::testing::TempDir tmp("noctivar-reel-drivers");
  for (int64_t fps : {10, 1}) {
    counts = {};
    app::VideoReel::Options o;
    o.output = tmp / "six.mp4";
    o.size = {16, 16};
    o.seconds = 1;
    o.fps = fps;
    std::ostringstream out, err;
    ASSERT_EQ(app::VideoReel::render(o, countingCatalogue, out, err), 0) << out.str();
    EXPECT_EQ(counts.peak, fps > 1 ? 2 : 1) << fps << " fps";
    EXPECT_EQ(counts.live, 0);
  }
}

namespace {

// A scene whose colour tells how many updates it has had (40 levels of red per update, modulo 6).
class SteppingScene final : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor() {
    static const engine::SceneDescriptor d{"stepping", "Stepping", "NOCTIVAR", "1.0", "", {engine::playbackSpeedSpec()}, 0};
    return d;
  }
  SteppingScene(gpu::Device*, const engine::SceneSettings&, uint64_t) {}
  void resize(platform::Size, double) override {}
  void update(double) override { ++updates; }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) override {
    pass.colorAttachments[0].clearColor = {red(updates) / 255.0, 0.5, 0.5, 1};
    cb.encodeClearOnly(pass);
  }
  static int red(int updates) { return 30 + 40 * (updates % 6); }
  int updates = 0;
};

} // namespace

// The last scene fades back into the first as it is right after its own segment, advanced one
// update per frame of the fade: not into a fresh instance of it.
TEST(CommandLineGl, TheClosingFadeContinuesTheFirstScene) {
  const std::vector<engine::SceneType> catalogue{engine::sceneType<SteppingScene>(),
                                                 engine::sceneType<FlatScene<20, 90, 230>>()};
  noctivar::testing::TempDir tmp("noctivar-reel-closing");
  app::VideoReel::Options o;
  o.output = tmp / "closing.mp4";
  o.size = {64, 36};
  o.seconds = 1;
  o.fps = 10; // 10 frames a scene, the last 5 fading into the next
  o.bitrate = 8000000;
  std::ostringstream out, err;
  ASSERT_EQ(app::VideoReel::render(o, catalogue, out, err), 0) << out.str();
  auto frames = noctivar::testing::decodedCentres(o.output, 64, 36);
  ASSERT_EQ(frames.size(), 20u);
  for (int64_t f = 5; f < 10; ++f) {
    const float mix = app::VideoReel::mix(f, 10, 5, 2);
    uint8_t flat = 20, stepped = uint8_t(SteppingScene::red(int(10 + f - 4))), expected = 0;
    app::VideoReel::blend(&flat, &stepped, mix, &expected, 1);
    EXPECT_NEAR(frames[size_t(10 + f)].r, expected, 3) << "frame " << 10 + f << " mix " << mix;
  }
}

// The context keeps every program it links: a reel lets go of those of the scenes it is done with,
// or its memory grows with every scene.
TEST(CommandLineGl, AReelLeavesNoProgramOfItsScenesBehind) {
  noctivar::testing::TempDir tmp("noctivar-reel-programs");
  gpu::Device* device = engine::MetalSupport::device();
  ASSERT_NE(device, nullptr);
  const int64_t before = device->programsAlive();
  app::VideoReel::Options o;
  o.output = tmp / "three.mp4";
  o.size = {32, 32};
  o.seconds = 0.5;
  o.fps = 10;
  o.ids = std::vector<std::string>{"starfield", "polygons", "snake"};
  std::ostringstream out, err;
  ASSERT_EQ(app::VideoReel::render(o, noctivar::scenes::catalogue(), out, err), 0) << out.str();
  EXPECT_LE(device->programsAlive(), before);
}

// The first frame after a scene is built pays for its first-use costs: it is rendered untimed.
TEST(CommandLineGl, TheBenchmarkRendersOneUntimedFramePerScene) {
  counts = {};
  std::ostringstream out;
  std::vector<engine::SceneType> two(countingCatalogue.begin(), countingCatalogue.begin() + 2);
  EXPECT_EQ(app::CommandLineTools::benchmark(16, 16, 3, two, out), 0) << out.str();
  EXPECT_EQ(counts.renders, 2 * (1 + 3));
}
