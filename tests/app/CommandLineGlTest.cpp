// The benchmark and the video reel on the real GPU layer and FFmpeg, read back with ffprobe.
#include "app/CommandLineTools.h"
#include "app/VideoReel.h"
#include "engine/SceneRegistry.h"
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

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    ::pclose(pipe);
  }
  return output;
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
  EXPECT_EQ(lines(out.str()).at(1), "✘ pipes: texture not created");
  EXPECT_EQ(lines(out.str()).at(2), "✘ snake: texture not created");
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

  std::string stream = run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                           "stream=codec_name,profile,width,height,pix_fmt,nb_read_frames -of default=nw=1 '" +
                           output.string() + "'");
  EXPECT_EQ(stream, "codec_name=h264\nprofile=High\nwidth=64\nheight=36\npix_fmt=yuv420p\nnb_read_frames=10\n");
  // Presentation times in decode order; frame k is shown at k / fps.
  auto times = lines(run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
                         output.string() + "'"));
  std::sort(times.begin(), times.end());
  EXPECT_EQ(times, (std::vector<std::string>{"0.000000", "0.100000", "0.200000", "0.300000", "0.400000", "0.500000",
                                             "0.600000", "0.700000", "0.800000", "0.900000"}));
  std::string poster = run("ffprobe -v error -show_entries stream=codec_name,width,height -of default=nw=1 '" +
                           o.poster->string() + "'");
  EXPECT_EQ(poster, "codec_name=mjpeg\nwidth=64\nheight=36\n");
}

TEST(CommandLineGl, AReelIntoAMissingFolderFailsWithItsReason) {
  app::VideoReel::Options o;
  o.output = "/nonexistent/noctivar/reel.mp4";
  o.size = {64, 36};
  o.ids = {"pipes"};
  o.seconds = 0.5;
  o.fps = 10;
  std::ostringstream out, err;
  EXPECT_EQ(app::VideoReel::render(o, noctivar::scenes::catalogue(), out, err), 1);
  EXPECT_EQ(out.str(), "✘ /nonexistent/noctivar/reel.mp4: cannot create a file beside it: No such file or directory\n");
}
