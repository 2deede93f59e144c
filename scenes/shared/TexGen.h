// The procedural textures of the corridor scenes: the brick wall, and the integer hash that every
// procedural texture of both scenes is made from.
#pragma once

#include "scenes/shared/RayTexture.h"

#include <cstdint>

namespace noctivar::scenes {

class TexGen {
public:
  // A value in [0, 1] from wrapping 32-bit arithmetic on the three inputs.
  static float hash(int64_t x, int64_t y, int64_t seed);
  // Two bricks per course, `rows` courses of size / rows texels, odd courses shifted by a quarter of
  // the width, one-texel mortar lines; every brick its own shade, fine grain and a lighter top row.
  // `size` is raised to at least 2 and `rows` kept within 1 ... size.
  static RayTexture bricks(int size, uint32_t brick, uint32_t mortar, int rows, int64_t seed);
};

} // namespace noctivar::scenes
