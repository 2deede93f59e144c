#include "app/VideoReel.h"
#include "platform/fs/AtomicFile.h"
#include "tests/support/FakeCatalogue.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using noctivar::app::BitmapImage;
using noctivar::app::PixelSize;
using noctivar::app::VideoReel;
using noctivar::app::VideoSink;
using noctivar::app::VideoWriteError;
using Args = VideoReel::Arguments;

namespace {

// Keeps the first byte and the timestamp of every frame; can fail at a given frame.
struct FakeSink : VideoSink {
  std::vector<int> firstBytes;
  std::vector<int64_t> times;
  int64_t failAt = -1;
  bool finished = false;
  void append(const uint8_t* bgra, size_t bytesPerRow, int64_t frameIndex) override {
    if (frameIndex == failAt) throw VideoWriteError("append failed");
    EXPECT_EQ(bytesPerRow, 8u);
    firstBytes.push_back(bgra[0]);
    times.push_back(frameIndex);
  }
  void finish() override { finished = true; }
};

// Scene i paints every byte 10 × (i + 1).
struct FakeFrames {
  std::vector<std::pair<size_t, std::optional<size_t>>> calls;
  VideoReel::FrameRenderer renderer() {
    return [this](size_t current, std::optional<size_t> next, BitmapImage& a, BitmapImage& b) {
      calls.emplace_back(current, next);
      std::fill(a.bytes.begin(), a.bytes.end(), static_cast<uint8_t>(10 * (current + 1)));
      if (next) std::fill(b.bytes.begin(), b.bytes.end(), static_cast<uint8_t>(10 * (*next + 1)));
      return true;
    };
  }
};

} // namespace

TEST(VideoReel, Options) {
  struct Case {
    Args args;
    bool requested;
    PixelSize size;
    std::vector<std::string> ids;
    double seconds;
    int64_t fps, bitrate;
    std::optional<std::string> poster;
  } cases[] = {
      {{}, false},
      {{"--render-video"}, false},
      {{"--size", "64x36", "--render-video"}, false},
      {{"--render-video", "a.mp4"}, true, {1280, 828}, {}, 3.5, 30, 3200000, {}},
      {{"--render-video", "a.mp4", "--size", "1920x1080", "--only", "b,a,,a", "--seconds", "0.5", "--fps", "25",
        "--bitrate", "800000", "--poster", "p.jpg"},
       true, {1920, 1080}, {"b", "a", "a"}, 0.5, 25, 800000, "p.jpg"},
      {{"--render-video", "a.mp4", "--size", "0x100", "--seconds", "x", "--fps", "2.5", "--bitrate", "0"},
       true, {1280, 828}, {}, 3.5, 30, 3200000, {}},
      {{"--render-video", "a.mp4", "--size", "-64x36", "--seconds", "-2", "--fps", "-1", "--bitrate", "-9"},
       true, {1280, 828}, {}, -2, -1, 3200000, {}},
  };
  for (const auto& c : cases) {
    Args args = c.args;
    args.insert(args.begin(), "noctivar");
    auto o = VideoReel::options(args);
    ASSERT_EQ(o.has_value(), c.requested) << ::testing::PrintToString(c.args);
    if (!o) continue;
    EXPECT_EQ(o->output, fs::path("a.mp4"));
    EXPECT_EQ(o->size, c.size);
    EXPECT_EQ(o->ids, c.ids);
    EXPECT_EQ(o->seconds, c.seconds);
    EXPECT_EQ(o->fps, c.fps);
    EXPECT_EQ(o->bitrate, c.bitrate);
    EXPECT_EQ(o->poster ? std::optional<std::string>(o->poster->string()) : std::nullopt, c.poster);
  }
}

TEST(VideoReel, UnusableValuesAreRefusedBeforeAnyWork) {
  struct Case {
    PixelSize size;
    double seconds;
    int64_t fps;
    bool refused;
  } cases[] = {
      {{64, 36}, 0.5, 10, false},     {{65, 36}, 0.5, 10, true},      {{64, 35}, 0.5, 10, true},
      {{64, 36}, 0, 10, true},        {{64, 36}, -1, 10, true},       {{64, 36}, NAN, 10, true},
      {{64, 36}, INFINITY, 10, true}, {{64, 36}, 0.5, 0, true},       {{64, 36}, 0.5, -30, true},
      {{64, 36}, 0.5, 1LL << 31, true}, {{64, 36}, 0.01, 10, true},   {{64, 36}, 1e300, 30, true},
      {{64, 36}, 0.1, 10, false},
  };
  for (const auto& c : cases) {
    VideoReel::Options o;
    o.size = c.size;
    o.seconds = c.seconds;
    o.fps = c.fps;
    EXPECT_EQ(VideoReel::refusal(o).has_value(), c.refused)
        << c.size.width << "x" << c.size.height << " " << c.seconds << " s " << c.fps << " fps";
  }
}

TEST(VideoReel, TheModeNeverTouchesTheOutputUnlessItSucceeds) {
  noctivar::testing::TempDir tmp("noctivar-reel");
  fs::path existing = tmp.write("reel.mp4", "an older reel");
  fs::create_directories(tmp / "folder.mp4");
  struct Case {
    fs::path output;
    PixelSize size;
    std::vector<std::string> ids;
    std::string line;
  } cases[] = {
      {existing, {65, 36}, {}, "the sides must be even for H.264 in 4:2:0, not 65x36"},
      {existing, {64, 36}, {"no-such-scene"}, "no scene to record"},
      {tmp / "folder.mp4", {64, 36}, {}, "is a folder"},
  };
  for (const auto& c : cases) {
    VideoReel::Options o;
    o.output = c.output;
    o.size = c.size;
    o.ids = c.ids;
    std::ostringstream out, err;
    EXPECT_EQ(VideoReel::render(o, noctivar::testing::fakeCatalogue(), out, err), 1);
    EXPECT_EQ(out.str(), "✘ " + c.output.string() + ": " + c.line + "\n");
  }
  EXPECT_EQ(*noctivar::platform::readFile(existing), "an older reel");
  EXPECT_TRUE(fs::is_directory(tmp / "folder.mp4"));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

TEST(VideoReel, FramesFadeAndMix) {
  EXPECT_EQ(VideoReel::framesPerScene(3.5, 30), 105);
  EXPECT_EQ(VideoReel::framesPerScene(0.5, 10), 5);
  struct Fade {
    int64_t fps, fade;
  } fades[] = {{30, 15}, {25, 12}, {1, 0}, {2, 1}};
  for (const auto& f : fades) EXPECT_EQ(VideoReel::fadeLength(f.fps), f.fade) << f.fps;
  // The defaults: frames 90 to 104 of each scene blend into the next with 1/15 to 15/15.
  EXPECT_EQ(VideoReel::mix(89, 105, 15, 24), 0.0f);
  EXPECT_EQ(VideoReel::mix(90, 105, 15, 24), 1.0f / 15);
  EXPECT_EQ(VideoReel::mix(104, 105, 15, 24), 1.0f);
  EXPECT_EQ(VideoReel::mix(104, 105, 15, 1), 0.0f); // one scene: no cross-fade
  EXPECT_EQ(VideoReel::mix(0, 1, 0, 3), 0.0f);      // no fade at 1 fps
}

TEST(VideoReel, BlendTable) {
  struct Case {
    uint8_t a, b;
    float mix;
    uint8_t out;
  } cases[] = {
      {200, 100, 0, 200}, {200, 100, 1.0f / 15, 193}, {200, 100, 0.5f, 150}, {200, 100, 1, 100},
      {255, 255, 0.5f, 255}, {0, 255, 1.0f / 256, 0}, {0, 255, 0.999f, 254},
  };
  for (const auto& c : cases) {
    uint8_t out = 0;
    VideoReel::blend(&c.a, &c.b, c.mix, &out, 1);
    EXPECT_EQ(out, c.out) << int(c.a) << " " << int(c.b) << " " << c.mix;
  }
}

TEST(VideoReel, TheScheduleCrossFadesEachSceneIntoTheNextAndTheLastIntoTheFirst) {
  FakeFrames frames;
  FakeSink sink;
  std::vector<int> poster;
  std::vector<double> progress;
  int64_t k = VideoReel::record(3, 5, 2, 2, 1, frames.renderer(), sink,
                                [&](size_t, double done) { progress.push_back(done); },
                                [&](const BitmapImage& a) { poster.push_back(a.bytes[0]); });
  EXPECT_EQ(k, 15);
  using Call = std::pair<size_t, std::optional<size_t>>;
  std::vector<Call> expectedCalls;
  std::vector<int> expectedBytes;
  for (size_t s = 0; s < 3; ++s) {
    int a = 10 * int(s + 1), b = 10 * int((s + 1) % 3 + 1);
    for (int f = 0; f < 5; ++f) expectedCalls.emplace_back(s, f >= 3 ? std::optional<size_t>((s + 1) % 3) : std::nullopt);
    expectedBytes.insert(expectedBytes.end(), {a, a, a, (a * 128 + b * 128) >> 8, b});
  }
  EXPECT_EQ(frames.calls, expectedCalls);
  EXPECT_EQ(sink.firstBytes, expectedBytes);
  EXPECT_EQ(sink.times, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(poster, std::vector<int>{10}); // the first scene alone
  EXPECT_EQ(progress.back(), 1.0);

  // All 24 scenes at the defaults: 2520 frames.
  FakeSink all;
  EXPECT_EQ(VideoReel::record(24, 105, 15, 2, 1, frames.renderer(), all), 2520);
}

TEST(VideoReel, AFailedAppendOrRenderStopsTheReel) {
  FakeFrames frames;
  FakeSink sink;
  sink.failAt = 3;
  EXPECT_THROW(VideoReel::record(2, 5, 2, 2, 1, frames.renderer(), sink), VideoWriteError);
  EXPECT_EQ(sink.times.size(), 3u);
  FakeSink other;
  auto failing = [](size_t, std::optional<size_t>, BitmapImage&, BitmapImage&) { return false; };
  EXPECT_THROW(VideoReel::record(2, 5, 2, 2, 1, failing, other), VideoWriteError);
  EXPECT_TRUE(other.times.empty());
}
