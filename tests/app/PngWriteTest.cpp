/*
 * Checks writePNG, which turns a BitmapImage whose bytes run top row first in B G R A order into a
 * PNG with no alpha channel. The tests also check that it creates missing folders, gives identical
 * bytes for identical images and replaces an existing file without leaving a temporary beside it.
 * It throws filesystem_error or PngWriteError when it cannot write. The result is read back
 * through libpng's simplified API.
 */
#include "app/OffscreenRenderer.h"
#include "tests/support/TempDir.h"

#include "platform/fs/AtomicFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <png.h>
#include <unistd.h>

namespace fs = std::filesystem;
using noctivar::app::BitmapImage;
using noctivar::app::OffscreenRenderer;
using noctivar::app::PngWriteError;

namespace {

class PngWrite : public ::testing::Test {
protected:
  // Each test gets a fresh temporary folder of its own.
  noctivar::testing::TempDir tmp{"noctivar-png"};
  const fs::path dir = tmp.path();
};

// 3 by 2: rows top to bottom, B G R A with a junk alpha that must not matter.
BitmapImage sample() {
  return BitmapImage{3, 2, {0, 0, 255, 0,    0, 255, 0, 17,  255, 0, 0, 255,
                            10, 20, 30, 128, 40, 50, 60, 0,  70, 80, 90, 1}};
}

} // namespace

TEST_F(PngWrite, WritesOpaqueRgbPixelsTopRowFirstIntoANewFolder) {
  fs::path file = dir / "a" / "b" / "pipes.png";
  OffscreenRenderer::writePNG(sample(), file);

  png_image img{};
  // The simplified libpng API needs the version set before begin_read. The format is then set to
  // RGB, so 3 × 2 × 3 = 18 bytes come back.
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, file.c_str()));
  EXPECT_EQ(img.width, 3u);
  EXPECT_EQ(img.height, 2u);
  EXPECT_EQ(img.format & PNG_FORMAT_FLAG_ALPHA, 0u) << "no alpha channel: every pixel is opaque";
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
  // The first sample pixel, B 0 G 0 R 255, reads as red 255,0,0, and B 10 G 20 R 30 reads as
  // 30,20,10, so the channels are swapped and alpha is dropped.
  EXPECT_EQ(rgb, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 30, 20, 10, 60, 50, 40, 90, 80, 70}));
}

TEST_F(PngWrite, SameImageGivesTheSameBytesAndReplacesTheFile) {
  OffscreenRenderer::writePNG(sample(), dir / "one.png");
  OffscreenRenderer::writePNG(sample(), dir / "two.png");
  EXPECT_EQ(noctivar::platform::readFile(dir / "one.png"), noctivar::platform::readFile(dir / "two.png"));

  BitmapImage other = sample();
  other.bytes[0] = 99;
  OffscreenRenderer::writePNG(other, dir / "two.png");
  EXPECT_NE(noctivar::platform::readFile(dir / "one.png"), noctivar::platform::readFile(dir / "two.png"));
  // Only .png files remain after three writes, two of them to the same path.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().extension(), ".png") << "no temp file left";
}

TEST_F(PngWrite, FailuresThrowAndLeaveNoFile) {
  noctivar::platform::writeFileAtomically(dir / "plain", "x");
  // "plain" is a regular file, so a path beneath it cannot be created and filesystem_error
  // results.
  EXPECT_THROW(OffscreenRenderer::writePNG(sample(), dir / "plain" / "x.png"), fs::filesystem_error);

  // The bad images have zero width, negative sides, or 3 bytes where 3 × 2 × 4 = 24 are needed.
  for (BitmapImage bad : {BitmapImage{0, 2, {}}, BitmapImage{-1, -2, {}}, BitmapImage{3, 2, {1, 2, 3}}}) {
    EXPECT_THROW(OffscreenRenderer::writePNG(bad, dir / "bad.png"), PngWriteError);
  }
  EXPECT_FALSE(fs::exists(dir / "bad.png"));

  fs::create_directories(dir / "folder.png");
  // An existing folder at the target path is refused with PngWriteError.
  EXPECT_THROW(OffscreenRenderer::writePNG(sample(), dir / "folder.png"), PngWriteError);
}
