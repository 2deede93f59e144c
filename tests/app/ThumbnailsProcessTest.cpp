// The app binary's thumbnails mode, as a user runs it: output line, exit status, PNG size, determinism.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One run of the binary: its exit status and all of its standard output.
struct Result {
  int status;
  std::string output;
};

Result runApp(const std::string& args, const fs::path& cwd) {
  // The display variables are removed so the app cannot reach a display. Standard error is
  // discarded, so `output` holds standard output only.
  std::string command = "cd '" + cwd.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" NOCTIVAR_APP "' " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 512> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  int status = pclose(pipe);
  // A run ended by a signal gives -1, which no exit status can equal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Width and height from the PNG header.
std::pair<uint32_t, uint32_t> pngSize(const std::string& bytes) {
  // Reads four bytes big-endian; for example 00 00 01 40 gives 320.
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
  };
  // Input shorter than the 24 bytes needed, or without "PNG" after the first byte, gives {0, 0},
  // so the size check fails instead of reading past the end.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  // The width and height of the IHDR chunk sit at bytes 16 and 20, after the 8-byte signature and
  // the chunk's length and type.
  return {be32(16), be32(20)};
}

class ThumbnailsProcess : public ::testing::Test {
protected:
  noctivar::testing::TempDir tmp{"noctivar-app"};
  // Initialised from `tmp`, so it must stay declared after it.
  const fs::path dir = tmp.path();
};

} // namespace

TEST_F(ThumbnailsProcess, RendersPipesAsTheReadmeSays) {
  Result r = runApp("--render-thumbnails out --only pipes --size 320x180", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "✔ pipes → out/pipes.png\n");
  std::string first = readAll(dir / "out" / "pipes.png");
  EXPECT_EQ(pngSize(first), (std::pair<uint32_t, uint32_t>{320, 180}));

  r = runApp("--render-thumbnails again --only pipes --size 320x180", dir);
  EXPECT_EQ(r.status, 0);
  // Same arguments and the default seed must give identical bytes.
  EXPECT_EQ(readAll(dir / "again" / "pipes.png"), first) << "same seed, same bytes";

  r = runApp("--render-thumbnails other --only pipes --size 320x180 --seed 5", dir);
  EXPECT_EQ(r.status, 0);
  // Changing only the seed must change the image.
  EXPECT_NE(readAll(dir / "other" / "pipes.png"), first);
}

TEST_F(ThumbnailsProcess, FailuresAndUsage) {
  Result r = runApp("--render-thumbnails out --only pipes --size 0x180", dir);
  EXPECT_EQ(r.status, 1);
  // A side of 0 is rejected before anything is rendered, with exit status 1.
  EXPECT_EQ(r.output, "✘ --size 0x180: the sides must be at least 1 pixel\n");

  r = runApp("--render-thumbnails out --only pipes --size 32x18 --suffix /x", dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "✘ --suffix /x: a file name must not contain \"/\"\n");

  // Without a mode the windowed app starts; with no display it says so, names the modes and fails.
  r = runApp("", dir);
  // With no mode and no display the run fails with status 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, ""); // the reason goes to standard error
}
