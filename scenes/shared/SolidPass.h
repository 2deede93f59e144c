// The pass of the solid 3D scenes ("morph-box", "text-3d"): 4x multisampled where supported (unless
// fewer samples are asked for), depth tested (less, written), opaque, no culling, cleared to black.
#pragma once

#include "engine/AttachmentSet.h"
#include "engine/gpu/Gpu.h"
#include "engine/gpu/TileResolve.h"

#include <functional>
#include <memory>

namespace noctivar::scenes {

class SolidPass {
public:
  // A null device gives no pipeline: begin then only clears. `samples` is the sample count asked
  // for (AttachmentSet::supportedSampleCount gives the one used). The names are kept (literals).
  SolidPass(gpu::Device* device, const char* vertexFunction, const char* fragmentFunction, const char* label,
            int samples = 4);

  bool ready() const { return pipeline_ && depth_; }
  // Points the pass at the targets. When the pass is not ready or `resources` (the scene's own GPU
  // objects) are missing, encodes a bare clear and returns null, as when no encoder can be made;
  // otherwise an encoder labelled `label` with the pipeline and depth state set.
  gpu::RenderCommandEncoder* begin(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer, bool resources,
                                   const char* label);
  // The same, but only the tiles marked in `tiles` (begun for the drawable's size) are cleared and
  // later resolved into the drawable: finish with end, not endEncoding. Multisampled, the pass
  // draws into the multisample target; single-sample, into a target of the pass's own, so that a
  // resolve pipeline can read what was drawn while it writes the drawable (a bare clear, and null,
  // when that target cannot be made).
  gpu::RenderCommandEncoder* begin(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer, bool resources,
                                   const char* label, gpu::TileResolve& tiles);
  // Ends the encoding and, after a tiled begin, resolves the marked tiles into the drawable (black
  // elsewhere).
  void end(gpu::RenderCommandEncoder& encoder, gpu::CommandBuffer& commandBuffer);
  // The same, but the tiles of a tiled pass are resolved by `resolve` (see
  // TileResolve::resolveWith), whose `bind` also gets the colour target drawn into (multisampled
  // or not, as sampleCount says).
  void end(gpu::RenderCommandEncoder& encoder, gpu::CommandBuffer& commandBuffer, const gpu::RenderPipelineState& resolve,
           const std::function<void(gpu::RenderCommandEncoder&, const gpu::Texture& samples)>& bind);
  // Between a begin and its end: whether the pass draws into its own target tile by tile.
  bool tiled() const { return tiles_ != nullptr; }
  int sampleCount() const { return attachments_.sampleCount(); }
  // Keeps the depth target's contents after each pass (for a later pass that tests against it).
  void setKeepsDepth(bool keeps) { keepsDepth_ = keeps; }
  gpu::Texture* depth() const { return attachments_.depth(); }
  // What a tiled pass draws into: the multisample target, or the single-sample one.
  gpu::Texture* target() const { return attachments_.msaaColor() ? attachments_.msaaColor() : single_.get(); }

private:
  gpu::RenderCommandEncoder* open(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer, bool resources,
                                  const char* label, gpu::TileResolve* tiles);
  engine::AttachmentSet attachments_;
  const char* vertexFunction_;
  const char* fragmentFunction_;
  const char* label_;
  // Made for the sample count of the targets (fewer than asked for where the device cannot hold
  // that many at the drawable's size).
  std::unique_ptr<gpu::RenderPipelineState> pipeline_;
  std::unique_ptr<gpu::DepthStencilState> depth_;
  gpu::TileResolve* tiles_ = nullptr;   // set by a tiled begin until end
  gpu::Texture* drawable_ = nullptr;
  std::unique_ptr<gpu::Texture> single_; // a single-sample tiled pass's target, the drawable's size
  bool keepsDepth_ = false;
};

} // namespace noctivar::scenes
