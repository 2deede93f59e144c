// A rendered frame on the CPU: opaque pixels as B, G, R, A bytes with the alpha byte ignored.
#pragma once

#include <cstdint>
#include <vector>

namespace noctivar::app {

struct BitmapImage {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint8_t> bytes; // rows top to bottom, 4 × width bytes each

  int64_t bytesPerRow() const { return width * 4; }
  friend bool operator==(const BitmapImage&, const BitmapImage&) = default;
};

} // namespace noctivar::app
