// Renders one frame of a scene into a small texture and reads it back, for the scenes' GL smoke tests.
#pragma once

#include "engine/MetalSupport.h"
#include "engine/PixelCanvas.h"
#include "engine/ScenePass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace noctivar::scenes::scenetest {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
  // 0xAARRGGBB of one pixel.
  uint32_t at(int x, int y) const {
    const uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  int count(uint32_t argb) const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += at(x, y) == argb;
    return n;
  }
};

// The pixels of `frame` equal to the canvas pixel at the same place (the canvas covers the frame).
inline int pixelsMatching(const Frame& frame, const engine::PixelCanvas& canvas) {
  int same = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) same += frame.at(x, y) == canvas.pixel(x, y);
  return same;
}

inline Frame renderFrame(engine::Scene& scene, int width, int height) {
  Frame f{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  gpu::Device* device = engine::MetalSupport::device();
  if (!device) {
    ADD_FAILURE() << "no GPU device";
    return f;
  }
  auto queue = device->makeCommandQueue();
  auto target = device->makeTexture(
      {.width = width, .height = height, .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  scene.resize({double(width), double(height)}, 1);
  auto error = engine::renderSceneFrame(scene, *queue, *target);
  EXPECT_FALSE(error) << *error;
  EXPECT_TRUE(target->getBytes(f.bgra.data(), size_t(width) * 4, {0, 0, width, height}));
  return f;
}

} // namespace noctivar::scenes::scenetest
