// One frame of a scene without any window, and PNG writing of such frames.
#pragma once

#include "app/BitmapImage.h"
#include "engine/Scene.h"
#include "engine/SceneSettings.h"
#include "engine/gpu/Gpu.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace noctivar::app {

// Thrown by writePNG when the image cannot be encoded or the file cannot be written.
class PngWriteError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Stateless: every call builds its own queue, scene driver and target and lets them go.
class OffscreenRenderer {
public:
  // The longest warm-up taken: a day of simulated time.
  static constexpr double maxWarmupSeconds = 86400;

  // One frame of a fresh scene instance at pixelWidth × pixelHeight, after `warmup` seconds of
  // 1/60 s updates (the descriptor's thumbnailWarmup when none; not scaled by the playback speed)
  // and one update of playbackSpeed/60. Without settings the defaults are used. Blocks until the GPU
  // is done. Nothing when there is no device, the size is below 1 or beyond the device's largest
  // texture, the warm-up is not finite, or the GPU reports an error (logged on the engine log).
  static std::optional<BitmapImage> image(const engine::SceneType& sceneType,
                                          const std::optional<engine::SceneSettings>& settings, uint64_t seed,
                                          int64_t pixelWidth, int64_t pixelHeight, double scale,
                                          std::optional<double> warmup);

  // The texels of a BGRA8 texture, top row first; nothing when they cannot be read.
  static std::optional<BitmapImage> imageFrom(const gpu::Texture& texture);

  // Writes `image` as an 8-bit RGB PNG (sRGB), replacing `file` atomically. Creates the parent
  // folder first; its error is thrown as the file system reports it (std::filesystem::filesystem_error).
  // Throws PngWriteError for an image without pixels or with the wrong byte count, and when the
  // file cannot be written.
  static void writePNG(const BitmapImage& image, const std::filesystem::path& file);
};

} // namespace noctivar::app
