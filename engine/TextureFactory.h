// Textures painted on the CPU: the soft round glow, and the upload of any painted bitmap.
#pragma once

#include "engine/gfx2d/Bitmap.h"
#include "engine/gpu/Gpu.h"

#include <memory>

namespace noctivar::engine {

class TextureFactory {
public:
  // An n × n glow, n = max(size, 1): white from alpha 1 at the centre through 0.25 at a quarter of
  // the radius to 0 at the radius n/2; the corners stay transparent. Null without a device.
  static std::unique_ptr<gpu::Texture> radialGlow(gpu::Device* device, int size);
  // The bitmap painted by radialGlow.
  static gfx2d::Bitmap radialGlowBitmap(int size);
  // A BGRA8Unorm, shader-read texture holding the bitmap's pixels; null without a device, for an
  // empty bitmap, or when the texture cannot be made.
  static std::unique_ptr<gpu::Texture> texture(gpu::Device* device, const gfx2d::Bitmap& bitmap);
};

} // namespace noctivar::engine
