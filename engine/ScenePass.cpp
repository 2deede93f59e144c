/*
 * Renders one frame synchronously: the caller blocks until the GPU has finished, then gets the
 * command buffer's error, or none.
 */
#include "engine/ScenePass.h"

namespace noctivar::engine {

std::optional<std::string> renderSceneFrame(Scene& scene, gpu::CommandQueue& queue, gpu::Texture& target) {
  auto commandBuffer = queue.makeCommandBuffer();
  if (!commandBuffer) return std::string("no command buffer");
  auto pass = scenePass(target);
  scene.render(pass, *commandBuffer);
  commandBuffer->commit();
  commandBuffer->waitUntilCompleted();
  return commandBuffer->error();
}

} // namespace noctivar::engine
