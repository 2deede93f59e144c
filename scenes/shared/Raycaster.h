// The first-person renderer of the corridor scenes: a textured column raycast of a grid map into a
// PixelCanvas, with textured floor and ceiling, distance fog and billboard sprites hidden behind
// walls through a per-column depth buffer. All on the CPU.
#pragma once

#include "engine/PixelCanvas.h"
#include "scenes/shared/RayCamera.h"
#include "scenes/shared/RayMap.h"
#include "scenes/shared/RaySprite.h"
#include "scenes/shared/RayTexture.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace noctivar::scenes {

class Raycaster {
public:
  std::vector<RayTexture> wallTextures;  // texture k for cells of value k + 1
  std::vector<RayTexture> floorTextures; // indexed by RayMap::floor
  std::optional<RayTexture> ceilingTexture; // none: a flat ceiling
  uint32_t fogColor = 0xFF000000;
  float fogDistance = 8; // fog reaches one half here
  // Per canvas column: the distance of the wall in that column during the last render.
  std::vector<float> depth;

  // Draws the view into canvas rows top ..< top + h at full canvas width, h = `height` or the
  // canvas height. Rows outside the canvas are skipped, whatever top and h say.
  void render(const RayMap& map, const RayCamera& camera, engine::PixelCanvas& canvas, int top,
              std::optional<int> height, std::span<const RaySprite> sprites);

  // The colour rule of every pixel written: c scaled by `shade`, then mixed with the fog colour by
  // the fog of distance d.
  uint32_t shaded(uint32_t c, float d, float shade) const;
  float fog(float d) const;

private:
  std::vector<uint32_t> order_; // sprite drawing order, kept to avoid allocating per frame
};

} // namespace noctivar::scenes
