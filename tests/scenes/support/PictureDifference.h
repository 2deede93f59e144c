// How far apart two pictures of one canvas are. A region repainted on its own can differ from the
// whole picture by a few levels at a few anti-aliased edge pixels: the rasteriser steps each edge from
// where its drawing starts. Anything larger is a region that was missed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace noctivar::scenes::scenetest {

struct PictureDifference {
  size_t pixels = 0; // pixels that differ at all
  int largest = 0;   // the largest difference of one channel
};

inline PictureDifference difference(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  PictureDifference d;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] == b[i]) continue;
    ++d.pixels;
    for (int shift : {0, 8, 16, 24})
      d.largest = std::max(d.largest, std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)));
  }
  return d;
}

} // namespace noctivar::scenes::scenetest
