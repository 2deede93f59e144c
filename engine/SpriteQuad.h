// One textured quad of the sprite pipelines: the per-instance record at vertex buffer 0.
#pragma once

#include "engine/Float4x4.h"

namespace noctivar::engine {

struct SpriteQuad {
  Float4 rect;  // left, top, width, height in pixels of the drawable, y growing downwards
  Float4 uv;    // texture coordinates of the first corner, then of the opposite one (v down)
  Float4 color; // RGBA multiplier
  Float4 extra; // x: rotation in radians about the quad's centre; y, z, w: 0

  static constexpr Float4 fullUV{0, 0, 1, 1};
};

static_assert(sizeof(SpriteQuad) == 64, "the shaders read 64-byte records");

} // namespace noctivar::engine
