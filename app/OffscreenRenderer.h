// One frame of a scene without any window, and PNG writing of such frames.
#pragma once

#include "app/BitmapImage.h"

#include <filesystem>
#include <stdexcept>

namespace noctivar::app {

// Thrown by writePNG when the image cannot be encoded or the file cannot be written.
class PngWriteError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class OffscreenRenderer {
public:
  // Writes `image` as an 8-bit RGB PNG (sRGB), replacing `file` atomically. Creates the parent
  // folder first; its error is thrown as the file system reports it (std::filesystem::filesystem_error).
  // Throws PngWriteError for an image without pixels or with the wrong byte count, and when the
  // file cannot be written.
  static void writePNG(const BitmapImage& image, const std::filesystem::path& file);
};

} // namespace noctivar::app
