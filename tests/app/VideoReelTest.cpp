/*
 * Unit tests for the reel recorder and its H.264 writer: option parsing with fallbacks and
 * warnings, range refusals, a render entry point that leaves the output alone when it fails,
 * progress text, the scene schedule with its cross-fades, the blend, and the writer's colour tags
 * and error reporting. The schedule tests run `VideoReel::record` with `FakeFrames` and
 * `FakeSink`. `FakeFrames` paints each scene in one known byte, and `FakeSink` records what
 * arrives and can throw at a chosen frame, so blended values can be checked exactly. The
 * `VideoWriter` tests encode real files, then read them back with ffprobe and a decoding helper.
 */
#include "app/VideoReel.h"
#include "tests/app/DecodedVideo.h"
#include "platform/fs/AtomicFile.h"
#include "tests/support/FakeCatalogue.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <algorithm>

namespace fs = std::filesystem;
using noctivar::app::BitmapImage;
using noctivar::app::PixelSize;
using noctivar::app::VideoReel;
using noctivar::app::VideoSink;
using noctivar::app::VideoWriteError;
using noctivar::app::VideoWriter;
using Args = VideoReel::Arguments;

namespace {

// Keeps the first byte and the timestamp of every frame; can fail at a given frame.
struct FakeSink : VideoSink {
  // Every render fills all bytes, so the first byte stands for the whole frame.
  std::vector<int> firstBytes;
  std::vector<int64_t> times;
  // The index at which `append` throws; -1 never matches, because appended indices start at 0.
  int64_t failAt = -1;
  bool finished = false;
  void append(const uint8_t* bgra, size_t bytesPerRow, int64_t frameIndex) override {
    if (frameIndex == failAt) throw VideoWriteError("append failed");
    // The schedule tests record 2×1 frames, and 2 BGRA pixels make 8 bytes per row.
    EXPECT_EQ(bytesPerRow, 8u);
    firstBytes.push_back(bgra[0]);
    times.push_back(frameIndex);
  }
  void finish() override { finished = true; }
};

// Scene i paints every byte 10 × (i + 1).
struct FakeFrames {
  // Every (current, next) pair the recorder asked for, in order, so the schedule can be compared
  // as a whole.
  std::vector<std::pair<size_t, std::optional<size_t>>> calls;
  VideoReel::FrameRenderer renderer() {
    return [this](size_t current, std::optional<size_t> next, BitmapImage& a, BitmapImage& b) {
      calls.emplace_back(current, next);
      // Scene 0 paints 10, scene 1 paints 20, scene 2 paints 30.
      std::fill(a.bytes.begin(), a.bytes.end(), static_cast<uint8_t>(10 * (current + 1)));
      if (next) std::fill(b.bytes.begin(), b.bytes.end(), static_cast<uint8_t>(10 * (*next + 1)));
      // True reports a rendered frame; the failure test below passes a renderer that returns
      // false.
      return true;
    };
  }
};

} // namespace

// A run is requested only when `--render-video` is followed by a path, wherever it stands among
// the other flags. The defaults are 1280x828, 3.5 s, 30 fps and 3200000 bit/s. In `--only`, empty
// items are dropped, while order and duplicates are kept, so "b,a,,a" gives b, a, a.
TEST(VideoReel, Options) {
  using Ids = std::optional<std::vector<std::string>>;
  struct Case {
    Args args;
    bool requested;
    PixelSize size;
    Ids ids;
    double seconds;
    int64_t fps, bitrate;
    std::optional<std::string> poster;
    std::vector<std::string> warnings;
  } cases[] = {
      {{}, false},
      {{"--render-video"}, false},
      {{"--size", "64x36", "--render-video"}, false},
      {{"--render-video", "a.mp4"}, true, {1280, 828}, {}, 3.5, 30, 3200000, {}},
      {{"--render-video", "a.mp4", "--size", "1920x1080", "--only", "b,a,,a", "--seconds", "0.5", "--fps", "25",
        "--bitrate", "800000", "--poster", "p.jpg"},
       true, {1920, 1080}, Ids{{"b", "a", "a"}}, 0.5, 25, 800000, "p.jpg"},
      // An empty list is a list of no scenes, not every scene.
      {{"--render-video", "a.mp4", "--only", ","}, true, {1280, 828}, Ids(std::vector<std::string>{}), 3.5, 30, 3200000, {}},
      {{"--render-video", "a.mp4", "--only", ""}, true, {1280, 828}, Ids(std::vector<std::string>{}), 3.5, 30, 3200000, {}},
      // Values that do not parse, and sides or bit rates of 0 or less, fall back with a warning.
      {{"--render-video", "a.mp4", "--size", "0x0", "--seconds", "x", "--fps", "1e9", "--bitrate", "-1"},
       true, {1280, 828}, {}, 3.5, 30, 3200000, {},
       {"⚠ --size 0x0 is unusable; using 1280x828", "⚠ --seconds x is unusable; using 3.5",
        "⚠ --fps 1e9 is unusable; using 30", "⚠ --bitrate -1 is unusable; using 3200000"}},
      // Numbers that parse are kept, to be refused when out of range.
      {{"--render-video", "a.mp4", "--size", "-64x36", "--seconds", "-2", "--fps", "-1", "--bitrate", "0"},
       true, {1280, 828}, {}, -2, -1, 3200000, {},
       {"⚠ --size -64x36 is unusable; using 1280x828", "⚠ --bitrate 0 is unusable; using 3200000"}},
  };
  for (const auto& c : cases) {
    Args args = c.args;
    // The program name goes first, as in argv.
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
    // The poster path is compared as a string, so absent and present can share one expected value.
    EXPECT_EQ(o->poster ? std::optional<std::string>(o->poster->string()) : std::nullopt, c.poster);
    EXPECT_EQ(o->warnings, c.warnings) << ::testing::PrintToString(c.args);
  }
}

// The limits these cases mark are: even sides up to 8192x4320; seconds above 0 and up to 3600; fps
// from 1 to 240; a bit rate from 1000 to 800000000; at least one frame per scene; and at most a
// day in total. For example, 0.01 s at 10 fps is 0.1 of a frame, so it is refused. 24 scenes of
// 3600 s make 86400 s and pass, while 25 do not.
TEST(VideoReel, ValuesOutsideWhatAReelCanUseAreRefused) {
  struct Case {
    PixelSize size;
    double seconds;
    int64_t fps;
    int64_t bitrate;
    size_t scenes;
    bool refused;
  } cases[] = {
      {{64, 36}, 0.5, 10, 3200000, 1, false},
      {{65, 36}, 0.5, 10, 3200000, 1, true},
      {{64, 35}, 0.5, 10, 3200000, 1, true},
      {{0, 36}, 0.5, 10, 3200000, 1, true},
      {{8192, 4320}, 0.5, 10, 3200000, 1, false}, // H.264's largest frame
      {{8192, 4368}, 0.5, 10, 3200000, 1, true},
      {{16386, 2}, 0.5, 10, 3200000, 1, true},
      {{1LL << 40, 2}, 0.5, 10, 3200000, 1, true},
      {{64, 36}, 0, 10, 3200000, 1, true},
      {{64, 36}, -1, 10, 3200000, 1, true},
      {{64, 36}, NAN, 10, 3200000, 1, true},
      {{64, 36}, INFINITY, 10, 3200000, 1, true},
      {{64, 36}, 3600, 10, 3200000, 1, false},
      {{64, 36}, 3600.5, 10, 3200000, 1, true},
      {{64, 36}, 1e300, 30, 3200000, 1, true},
      {{64, 36}, 0.5, 0, 3200000, 1, true},
      {{64, 36}, 0.5, -30, 3200000, 1, true},
      {{64, 36}, 0.5, 240, 3200000, 1, false},
      {{64, 36}, 0.5, 241, 3200000, 1, true},
      {{64, 36}, 1e-9, 2000000000, 3200000, 1, true}, // once an int overflow in the encoder's set-up
      {{64, 36}, 0.5, 1LL << 31, 3200000, 1, true},
      {{64, 36}, 0.01, 10, 3200000, 1, true}, // less than a frame per scene
      {{64, 36}, 0.5, 10, 800000000, 1, false},
      {{64, 36}, 0.5, 10, 800000001, 1, true},
      {{64, 36}, 0.5, 10, 0, 1, true},
      {{64, 36}, 0.5, 10, 999, 1, true}, // the encoder counts in kbit/s
      {{64, 36}, 0.5, 10, 1000, 1, false},
      {{64, 36}, 3600, 10, 3200000, 24, false},
      {{64, 36}, 3600, 10, 3200000, 25, true}, // more than a day of video
  };
  for (const auto& c : cases) {
    VideoReel::Options o;
    o.size = c.size;
    o.seconds = c.seconds;
    o.fps = c.fps;
    o.bitrate = c.bitrate;
    // Only whether a refusal is given is checked here, not its wording.
    EXPECT_EQ(VideoReel::refusal(o, c.scenes).has_value(), c.refused)
        << c.size.width << "x" << c.size.height << " " << c.seconds << " s " << c.fps << " fps " << c.bitrate
        << " bit/s " << c.scenes << " scenes";
  }
}

// Each case fails with status 1 and prints one ✘ line on standard output. Afterwards the older
// reel, the folder and the FIFO must be unchanged.
TEST(VideoReel, TheModeNeverTouchesTheOutputUnlessItSucceeds) {
  noctivar::testing::TempDir tmp("noctivar-reel");
  fs::path existing = tmp.write("reel.mp4", "an older reel");
  fs::create_directories(tmp / "folder.mp4");
  ASSERT_EQ(::mkfifo((tmp / "fifo.mp4").c_str(), 0644), 0);
  using Ids = std::optional<std::vector<std::string>>;
  // The label repeats the output path exactly as it was given.
  const std::string label = "✘ " + existing.string() + ": ";
  struct Case {
    fs::path output;
    PixelSize size;
    Ids ids;
    std::string out;
    std::optional<fs::path> poster = {};
    int64_t bitrate = 3200000;
  } cases[] = {
      {existing, {65, 36}, {}, label + "the sides must be even for H.264 in 4:2:0, not 65x36\n"},
      {existing, {64, 36}, Ids{{"no-such-scene", "no-such-scene"}}, label + "no scene to record\n"},
      {existing, {64, 36}, {}, label + "--bitrate must be an integer from 1000 to 800000000\n", {}, 999},
      {existing, {64, 36}, Ids(std::vector<std::string>{}), label + "no scene to record\n"},
      {tmp / "folder.mp4", {64, 36}, {}, "✘ " + (tmp / "folder.mp4").string() + ": is a folder\n"},
      {tmp / "fifo.mp4", {64, 36}, {}, "✘ " + (tmp / "fifo.mp4").string() + ": is a FIFO\n"},
  };
  for (const auto& c : cases) {
    VideoReel::Options o;
    o.output = c.output;
    o.size = c.size;
    o.ids = c.ids;
    o.poster = c.poster;
    o.bitrate = c.bitrate;
    std::ostringstream out, err;
    EXPECT_EQ(VideoReel::render(o, noctivar::testing::fakeCatalogue(), out, err), 1);
    EXPECT_EQ(out.str(), c.out);
  }
  EXPECT_EQ(*noctivar::platform::readFile(existing), "an older reel");
  EXPECT_TRUE(fs::is_directory(tmp / "folder.mp4"));
  EXPECT_EQ(fs::status(tmp / "fifo.mp4").type(), fs::file_type::fifo);
  // Only the three entries made above remain, so no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 3);
}

// Both the warning from option parsing and the skipped id go to `err`, while the failure line goes
// to `out`.
TEST(VideoReel, WarningsGoToStandardErrorOnly) {
  auto o = VideoReel::options({"noctivar", "--render-video", "a.mp4", "--fps", "1e9", "--only", "nope"});
  ASSERT_TRUE(o);
  std::ostringstream out, err;
  EXPECT_EQ(VideoReel::render(*o, noctivar::testing::fakeCatalogue(), out, err), 1);
  EXPECT_EQ(err.str(), "⚠ --fps 1e9 is unusable; using 30\n⚠ --only nope names no scene; skipped\n");
  EXPECT_EQ(out.str(), "✘ a.mp4: no scene to record\n");
}

// On a terminal one line rewritten in place; into a file or a pipe, plain lines, one per tenth.
TEST(VideoReel, ProgressIsOneLineOnATerminalAndAFewPlainLinesElsewhere) {
  // 200 frames over two scenes: frames 1 to 100 belong to the first scene and 101 to 200 to the
  // second.
  for (bool terminal : {false, true}) {
    std::ostringstream err;
    auto progress = VideoReel::progressReporter(err, terminal, {"pipes", "snake"});
    const int frames = 200;
    for (int k = 1; k <= frames; ++k) progress(k <= 100 ? 0 : 1, double(k) / frames);
    const std::string text = err.str();
    if (terminal) {
      EXPECT_EQ(text.find('\n'), std::string::npos);
      // Each percent from 0 to 100 is written at most once, which bounds the rewrites well below
      // the 200 frames.
      EXPECT_LE(std::count(text.begin(), text.end(), '\r'), 102); // each percent once, not each frame
      // After each rewrite, `\x1b[K` erases whatever was left of a longer earlier line.
      EXPECT_TRUE(text.ends_with("\rrecording snake (2/2) 100%\x1b[K")) << text.substr(text.size() - 40);
    } else {
      EXPECT_EQ(text.find('\r'), std::string::npos);
      EXPECT_EQ(text.find('\x1b'), std::string::npos);
      // One line per tenth: every 20 frames, with the scene switching at 50%.
      EXPECT_EQ(text, "recording pipes (1/2) 10%\nrecording pipes (1/2) 20%\nrecording pipes (1/2) 30%\n"
                      "recording pipes (1/2) 40%\nrecording pipes (1/2) 50%\nrecording snake (2/2) 60%\n"
                      "recording snake (2/2) 70%\nrecording snake (2/2) 80%\nrecording snake (2/2) 90%\n"
                      "recording snake (2/2) 100%\n");
    }
  }
}

// 3.5 s at 30 fps makes 105 frames. In these cases the fade is half the frame rate, rounded down.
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
  // With a single scene there is nothing to fade into.
  EXPECT_EQ(VideoReel::mix(104, 105, 15, 1), 0.0f); // one scene: no cross-fade
  // A fade of 0 frames never mixes.
  EXPECT_EQ(VideoReel::mix(0, 1, 0, 3), 0.0f);      // no fade at 1 fps
}

// The expected values match a weight of mix × 256 rounded down, with (a × (256 − w) + b × w) >> 8.
// For example, at 1/15 the weight is 17, and (200 × 239 + 100 × 17) >> 8 = 193. At 0.999 the
// weight is 255, giving 254 rather than 255.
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

// 3 scenes of 5 frames, a 2-frame fade and 2×1 frames. Frames 3 and 4 of each scene mix into the
// next scene at 1/2 and 2/2.
TEST(VideoReel, TheScheduleCrossFadesEachSceneIntoTheNextAndTheLastIntoTheFirst) {
  FakeFrames frames;
  FakeSink sink;
  std::vector<int> poster;
  std::vector<double> progress;
  int64_t k = VideoReel::record(3, 5, 2, 2, 1, frames.renderer(), sink,
                                [&](size_t, double done) { progress.push_back(done); },
                                [&](const BitmapImage& a) { poster.push_back(a.bytes[0]); });
  // The return value is the number of frames appended: 3 × 5.
  EXPECT_EQ(k, 15);
  using Call = std::pair<size_t, std::optional<size_t>>;
  std::vector<Call> expectedCalls;
  std::vector<int> expectedBytes;
  for (size_t s = 0; s < 3; ++s) {
    // The next scene wraps around, so scene 2 fades into scene 0.
    int a = 10 * int(s + 1), b = 10 * int((s + 1) % 3 + 1);
    for (int f = 0; f < 5; ++f) expectedCalls.emplace_back(s, f >= 3 ? std::optional<size_t>((s + 1) % 3) : std::nullopt);
    // Frame 3 is the halfway mix, weight 128; frame 4 is already entirely the next scene.
    expectedBytes.insert(expectedBytes.end(), {a, a, a, (a * 128 + b * 128) >> 8, b});
  }
  EXPECT_EQ(frames.calls, expectedCalls);
  EXPECT_EQ(sink.firstBytes, expectedBytes);
  EXPECT_EQ(sink.times, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  // The poster is taken once, from the first scene's first frame before any mix.
  EXPECT_EQ(poster, std::vector<int>{10}); // the first scene alone
  EXPECT_EQ(progress.back(), 1.0);

  // All 24 scenes at the defaults: 2520 frames.
  FakeSink all;
  // 24 × 105 = 2520; the progress and poster callbacks are left out here.
  EXPECT_EQ(VideoReel::record(24, 105, 15, 2, 1, frames.renderer(), all), 2520);
}

TEST(VideoReel, AFailedAppendOrRenderStopsTheReel) {
  FakeFrames frames;
  FakeSink sink;
  sink.failAt = 3;
  // Appends 0, 1 and 2 succeed, then the throw at 3 ends the reel.
  EXPECT_THROW(VideoReel::record(2, 5, 2, 2, 1, frames.renderer(), sink), VideoWriteError);
  EXPECT_EQ(sink.times.size(), 3u);
  FakeSink other;
  auto failing = [](size_t, std::optional<size_t>, BitmapImage&, BitmapImage&) { return false; };
  // A render that reports failure raises `VideoWriteError` before any frame is appended.
  EXPECT_THROW(VideoReel::record(2, 5, 2, 2, 1, failing, other), VideoWriteError);
  EXPECT_TRUE(other.times.empty());
}

// Players read the matrix from the stream: it must say BT.709 in limited range, and the pixels must
// have been converted with that matrix, at a small size as at HD.
TEST(VideoWriter, FlatColoursComeBackWithinTwoLevelsAndTheStreamSaysBt709) {
  noctivar::testing::TempDir tmp("noctivar-colour");
  // Each colour is kept away from 0 and 255, so a tolerance of two levels is meaningful in limited
  // range.
  const noctivar::testing::Rgb colours[] = {{200, 30, 40}, {20, 180, 60}, {40, 60, 220}, {128, 128, 128}, {235, 235, 20}};
  for (PixelSize size : {PixelSize{64, 36}, PixelSize{1280, 720}}) {
    const int w = int(size.width), h = int(size.height);
    const fs::path file = tmp / ("flat-" + std::to_string(w) + ".mp4");
    {
      VideoWriter writer(file, w, h, 10, 8000000);
      std::vector<uint8_t> frame(size_t(w) * size_t(h) * 4);
      int64_t k = 0;
      for (const auto& c : colours) {
        for (size_t i = 0; i < frame.size(); i += 4) {
          // The input is BGRA: blue first, then green and red, with opaque alpha.
          frame[i] = c.b;
          frame[i + 1] = c.g;
          frame[i + 2] = c.r;
          frame[i + 3] = 255;
        }
        // Each colour fills two frames, so decoded frame k shows colour k / 2.
        for (int repeat = 0; repeat < 2; ++repeat) writer.append(frame.data(), size_t(w) * 4, k++);
      }
      writer.finish();
    }
    // The stream must be tagged tv range with BT.709 matrix, transfer and primaries.
    EXPECT_EQ(noctivar::testing::runCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                            "stream=color_range,color_space,color_transfer,color_primaries "
                                            "-of default=nw=1 '" + file.string() + "'"),
              "color_range=tv\ncolor_space=bt709\ncolor_transfer=bt709\ncolor_primaries=bt709\n");
    auto frames = noctivar::testing::decodedCentres(file, w, h);
    // 5 colours × 2 frames = 10.
    ASSERT_EQ(frames.size(), 2 * std::size(colours));
    for (size_t k = 0; k < frames.size(); ++k) {
      const auto& want = colours[k / 2];
      // A tolerance of two levels allows for rounding in the RGB to YUV conversion and back.
      EXPECT_NEAR(frames[k].r, want.r, 2) << w << "x" << h << " frame " << k;
      EXPECT_NEAR(frames[k].g, want.g, 2) << w << "x" << h << " frame " << k;
      EXPECT_NEAR(frames[k].b, want.b, 2) << w << "x" << h << " frame " << k;
    }
  }
}

// The encoder runs beside the caller: a write that fails there must reach the caller at a later
// append, so that a reel stops instead of rendering the rest for a file that cannot take it. The file
// is held to 64 KB, past its header.
TEST(VideoWriter, AWriteThatFailsStopsTheAppendsAfterIt) {
  noctivar::testing::TempDir tmp("noctivar-full");
  const int w = 256, h = 256;
  std::vector<uint8_t> noise(size_t(w) * size_t(h) * 4);
  uint32_t state = 1;
  int64_t appended = 0;
  bool thrown = false;
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the test
  // process.
  auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so the saved limits can be restored afterwards.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  try {
    VideoWriter writer(tmp / "full.mp4", w, h, 30, 50000000);
    for (; appended < 90; ++appended) {
      // Pseudo-random noise compresses poorly, so at 50 Mbit/s the file passes 64 KB within a few
      // frames.
      for (auto& byte : noise) byte = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
      writer.append(noise.data(), size_t(w) * 4, appended);
    }
  } catch (const VideoWriteError&) {
    thrown = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_TRUE(thrown) << appended << " frames appended";
  // At least one append returned before the failure surfaced.
  EXPECT_GT(appended, 0);
}
