// The render pass every caller of Scene::render starts from (the contract in engine/Scene.h), and
// the whole synchronous frame built on it.
#pragma once

#include "engine/Scene.h"
#include "engine/gpu/Gpu.h"

#include <optional>
#include <string>

namespace noctivar::engine {

// Colour attachment 0 is `target`, cleared to opaque black and stored.
inline gpu::RenderPassDescriptor scenePass(gpu::Texture& target) {
  gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0] = {.texture = &target,
                              .loadAction = gpu::LoadAction::clear,
                              .storeAction = gpu::StoreAction::store,
                              .clearColor = {0, 0, 0, 1}};
  return pass;
}

// Encodes one frame of `scene` into `target` in scenePass on a new command buffer of `queue`,
// commits it and waits until the GPU finished. Returns the failure, or none.
std::optional<std::string> renderSceneFrame(Scene& scene, gpu::CommandQueue& queue, gpu::Texture& target);

} // namespace noctivar::engine
