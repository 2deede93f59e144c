// A billboard of the raycaster.
#pragma once

#include "scenes/shared/RayTexture.h"
#include "scenes/shared/RayVector.h"

namespace noctivar::scenes {

// A billboard standing on the map. The texture is not owned: it belongs to the scene, which
// outlives every render call the sprite is passed to. A sprite without a texture is not drawn.
struct RaySprite {
  Float2 position;                     // the sprite's foot, map coordinates
  const RayTexture* texture = nullptr;
  float scale = 1;                     // height in wall heights
  float lift = 0;                      // foot raised by this many wall heights
  float tint = 1;                      // brightness factor of every texel
};

} // namespace noctivar::scenes
