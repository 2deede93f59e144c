/*
 * Builds procedural textures from hash, a wrapping 32-bit integer hash of a position and a seed,
 * scaled to [0, 1]. bricks lays out courses and mortar in texel space and shades each texel with
 * engine::scaled, taking per-brick and per-texel variation from hash.
 */
#include "scenes/shared/TexGen.h"

#include "engine/PixelCanvas.h"

#include <algorithm>

namespace noctivar::scenes {

float TexGen::hash(int64_t x, int64_t y, int64_t seed) {
  const uint32_t u = uint32_t(seed) * 2147483647u + uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
  const uint32_t v = (u ^ (u >> 13)) * 40801u;
  // The low 16 bits are divided by 65535, so 0 and 0xFFFF map to exactly 0 and 1.
  return float(v & 0xFFFF) / 65535;
}

RayTexture TexGen::bricks(int size, uint32_t brick, uint32_t mortar, int rows, int64_t seed) {
  size = std::max(size, 2);
  rows = std::clamp(rows, 1, size);
  // Integer division: with size 64 and rows 5, courseHeight is 12, and texel rows 60 to 63 form a
  // sixth, shorter course.
  const int courseHeight = size / rows, half = size / 2, quarter = size / 4;
  RayTexture t{size, std::vector<uint32_t>(size_t(size) * size_t(size))};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int course = y / courseHeight, r = y % courseHeight;
      const int px = course % 2 == 1 ? x + quarter : x;
      uint32_t c;
      // Mortar lies on each course's first row and wherever the shifted x is a multiple of half.
      // With size 64, an odd course has its vertical mortar at x 16 and 48.
      if (r == 0 || px % half == 0) {
        c = engine::scaled(mortar, 0.9f + 0.2f * hash(x, y, seed));
      } else {
        const int b = px / half;
        // id depends only on the course and the brick index, so hash(id, 0, seed) gives one shade
        // per brick; seed + 1 keeps the grain apart from the mortar's noise.
        const int id = (course * 7 + b * 13) & 255;
        c = engine::scaled(brick, 0.82f + 0.25f * hash(id, 0, seed) + 0.12f * hash(x, y, seed + 1) + (r == 1 ? 0.1f : 0.0f));
      }
      t.pixels[size_t(y) * size_t(size) + size_t(x)] = c;
    }
  return t;
}

} // namespace noctivar::scenes
