/*
 * Renders one frame of a scene into an offscreen BGRA8 texture, copies its texels back into a
 * BitmapImage, and encodes such images as PNG files. `image` checks the device, the size and the
 * warm-up, steps the scene at 1/60 s, draws one frame and hands the texture to `imageFrom` for the
 * readback. `writePNG` validates the image and has the file-local `encode` build the whole PNG in
 * a string with libpng. Only then does it replace the file atomically.
 */
#include "app/OffscreenRenderer.h"

#include "platform/log/Log.h"
#include "engine/MetalSupport.h"
#include "engine/SceneDriver.h"
#include "engine/ScenePass.h"
#include "platform/fs/AtomicFile.h"

#include <cmath>

#include <csetjmp>
#include <png.h>
#include <string>
#include <vector>

namespace noctivar::app {

namespace {

// libpng write callback: `png_get_io_ptr` returns the `std::string*` registered in `encode`, so
// each chunk of encoded output is appended in memory.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

// Encodes into `out`; false when libpng gives up. Kept free of C++ objects with destructors between
// setjmp and longjmp.
bool encode(const BitmapImage& image, std::string& out, std::vector<png_byte>& row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng reports an error by longjmp-ing here with a nonzero result; both structs are freed and
  // the encode fails without touching `out`'s caller-visible file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // The flush callback does nothing because all output stays in `out` until `writePNG` writes it
  // in one step.
  png_set_write_fn(png, &out, appendBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  // Source rows are read with a stride of width·4 bytes, e.g. width 3 puts row 2 at byte 24; `row`
  // must already hold width·3 bytes, which `writePNG` provides.
  const auto width = static_cast<size_t>(image.width);
  for (int64_t y = 0; y < image.height; ++y) {
    const uint8_t* src = image.bytes.data() + static_cast<size_t>(y) * width * 4;
    for (size_t x = 0; x < width; ++x) { // B, G, R, (A ignored) -> R, G, B
      // One BGRA pixel 10, 20, 30, 255 becomes the RGB triple 30, 20, 10.
      row[3 * x + 0] = src[4 * x + 2];
      row[3 * x + 1] = src[4 * x + 1];
      row[3 * x + 2] = src[4 * x + 0];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

std::optional<BitmapImage> OffscreenRenderer::image(const engine::SceneType& sceneType,
                                                    const std::optional<engine::SceneSettings>& settings,
                                                    uint64_t seed, int64_t pixelWidth, int64_t pixelHeight,
                                                    double scale, std::optional<double> warmup) {
  gpu::Device* device = engine::MetalSupport::device();
  if (!device) return std::nullopt;
  // A size the device cannot hold is a failed render, not a crash; within it 4·w·h fits easily.
  const int64_t maxSide = device->maxTextureSize();
  if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > maxSide || pixelHeight > maxSide) return std::nullopt;
  const auto& descriptor = sceneType.descriptor();
  const double warmupSeconds = warmup.value_or(descriptor.thumbnailWarmup);
  if (!(warmupSeconds <= maxWarmupSeconds)) return std::nullopt; // NaN, infinite or beyond a day

  auto queue = device->makeCommandQueue();
  if (!queue) return std::nullopt;

  const engine::SceneSettings resolved = settings ? *settings : engine::SceneSettings(descriptor.settings, {});
  engine::SceneDriver driver(sceneType, device, resolved, seed); // counted until this call returns

  auto target = device->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                     .width = static_cast<int>(pixelWidth),
                                     .height = static_cast<int>(pixelHeight),
                                     .usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget});
  if (!target) return std::nullopt;
  driver.resize(pixelWidth, pixelHeight, scale);

  // The sum is accumulated step by step (the step counts depend on its rounding); the ceiling on the
  // warm-up keeps it far from magnitudes where adding 1/60 no longer changes it.
  constexpr double frame = 1.0 / 60;
  // A warm-up of one frame or less takes no updates here. For 0.04 s the loop updates once,
  // reaches t ≈ 0.033, updates again, reaches t = 0.05 and stops: two updates.
  if (warmupSeconds > frame) {
    double t = frame;
    do {
      driver.scene().update(frame);
      t += frame;
    } while (t < warmupSeconds);
  }

  driver.resize(target->width(), target->height(), scale);
  // The final step is scaled by the playback speed, unlike the warm-up steps.
  driver.scene().update(driver.playbackSpeed() * frame);
  // A non-empty result is an error text from the GPU path; it is logged and no image is returned.
  if (auto error = engine::renderSceneFrame(driver.scene(), *queue, *target)) {
    platform::Log::engine().error("offscreen render failed: " + *error);
    return std::nullopt;
  }
  return imageFrom(*target);
}

std::optional<BitmapImage> OffscreenRenderer::imageFrom(const gpu::Texture& texture) {
  if (texture.pixelFormat() != gpu::PixelFormat::bgra8Unorm || texture.width() < 1 || texture.height() < 1)
    return std::nullopt;
  BitmapImage image;
  image.width = texture.width();
  image.height = texture.height();
  // The buffer is zero-filled to bytesPerRow·height so that `getBytes` can copy the full (0, 0,
  // width, height) region with that row stride.
  image.bytes.assign(static_cast<size_t>(image.bytesPerRow()) * static_cast<size_t>(image.height), 0);
  if (!texture.getBytes(image.bytes.data(), static_cast<size_t>(image.bytesPerRow()),
                        {0, 0, texture.width(), texture.height()}))
    return std::nullopt;
  return image;
}

void OffscreenRenderer::writePNG(const BitmapImage& image, const std::filesystem::path& file) {
  // Any error from creating the folder propagates as `filesystem_error`, before any encoding is
  // done.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());

  // PNG sides are limited to 2^31 - 1 pixels (so w·h·4 fits 64 bits); the byte count must match.
  constexpr int64_t maxSide = 0x7FFFFFFF;
  bool sized = image.width > 0 && image.height > 0 && image.width <= maxSide && image.height <= maxSide &&
               image.bytes.size() == static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) * 4;
  if (!sized) throw PngWriteError("the image has no pixels to write");

  std::string encoded;
  std::vector<png_byte> row(static_cast<size_t>(image.width) * 3);
  // Encoding finishes in memory before the file is opened, so a failed encode leaves an existing
  // file unchanged.
  if (!encode(image, encoded, row)) throw PngWriteError("the PNG data could not be encoded");
  try {
    platform::writeFileAtomically(file, encoded);
  } catch (const std::filesystem::filesystem_error& e) {
    // Only `filesystem_error` from the atomic write is rewrapped; its error code's message is kept
    // in the text.
    throw PngWriteError("the file could not be written: " + std::string(e.code().message()));
  }
}

} // namespace noctivar::app
