// A square texture of 0xAARRGGBB texels whose side is a power of two; lookups mask with size − 1.
#pragma once

#include <cstdint>
#include <vector>

namespace noctivar::scenes {

struct RayTexture {
  int size = 0;
  std::vector<uint32_t> pixels; // size × size, row by row from the top
  friend bool operator==(const RayTexture&, const RayTexture&) = default;
};

} // namespace noctivar::scenes
