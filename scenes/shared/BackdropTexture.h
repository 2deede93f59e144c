// A static full-screen picture ("pipes", "starfield") drawn once into a single-sample texture of the
// target's size and kept until the size changes, so a frame only copies it.
#pragma once

#include "engine/gpu/Gpu.h"

#include <cstddef>
#include <memory>

namespace noctivar::scenes {

class BackdropTexture {
public:
  // The texture for width x height. When it is new, or `stale` (what it shows changed), draws one
  // full-screen triangle with `pipeline` and `bytes` as fragment bytes at index 0 into it, in a pass
  // labelled `label`. Null when the texture or the encoder cannot be made.
  gpu::Texture* get(gpu::Device& device, gpu::CommandBuffer& commandBuffer, int width, int height, bool stale,
                    gpu::RenderPipelineState& pipeline, const void* bytes, std::size_t length, const char* label);

private:
  std::unique_ptr<gpu::Texture> texture_;
};

} // namespace noctivar::scenes
