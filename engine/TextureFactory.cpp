/*
 * Paints bitmaps on the CPU and uploads them. radialGlow paints through radialGlowBitmap and
 * passes the result to texture(), which makes a single-sample texture of the bitmap's size and
 * copies the pixels in.
 */
#include "engine/TextureFactory.h"

#include "engine/gfx2d/Painter.h"

#include <algorithm>

namespace noctivar::engine {

gfx2d::Bitmap TextureFactory::radialGlowBitmap(int size) {
  const int n = std::max(size, 1);
  gfx2d::Bitmap bitmap(n, n);
  {
    gfx2d::Painter p(bitmap);
    const double c = n / 2.0;
    // Two circles share the centre, with radius 0 to c. Example: n = 64 gives c = 32, so alpha is
    // 0.25 at 8 px from the centre.
    p.drawRadialGradient({{0, {1, 1, 1, 1}}, {0.25, {1, 1, 1, 0.25}}, {1, {1, 1, 1, 0}}}, {c, c}, 0, {c, c}, c);
  }
  return bitmap;
}

std::unique_ptr<gpu::Texture> TextureFactory::radialGlow(gpu::Device* device, int size) {
  return texture(device, radialGlowBitmap(size));
}

std::unique_ptr<gpu::Texture> TextureFactory::texture(gpu::Device* device, const gfx2d::Bitmap& bitmap) {
  // Returns before any GPU call, so an empty bitmap never creates a texture.
  if (!device || bitmap.isEmpty()) return nullptr;
  auto t = device->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                .width = bitmap.width(),
                                .height = bitmap.height(),
                                .sampleCount = 1,
                                .usage = gpu::TextureUsage::shaderRead});
  if (!t) return nullptr;
  // Rows are copied with the bitmap's own stride. A failed copy drops the texture and returns
  // null.
  if (!t->replaceRegion({0, 0, bitmap.width(), bitmap.height()}, bitmap.data(), size_t(bitmap.bytesPerRow())))
    return nullptr;
  return t;
}

} // namespace noctivar::engine
