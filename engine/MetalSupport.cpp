/*
 * Provides the shared GPU device, the embedded shader library and render pipelines whose formats
 * match the targets AttachmentSet makes. pipeline looks up both shader functions, checks their
 * stages, applies a blend preset and asks the device for the state, logging each failure on the
 * engine log.
 */
#include "engine/MetalSupport.h"

#include "platform/log/Log.h"
#include "engine/shaders/ShaderLibrary.h"

namespace noctivar::engine {

gpu::Device* MetalSupport::device() {
  // Never destroyed: renderers on other threads may still use it while the process exits.
  static gpu::Device* const shared = [] {
    // Runs once. A failed create yields null, and that null is kept for every later call.
    auto d = gpu::Device::create();
    if (d) platform::Log::engine().info("gpu: device " + d->name());
    return d.release();
  }();
  return shared;
}

// The device argument is ignored, and every call returns the same embedded library.
const ShaderLibrary* MetalSupport::library(gpu::Device*) {
  const ShaderLibrary& library = ShaderLibrary::embedded();
  if (library.empty()) {
    platform::Log::engine().error("no default Metal library");
    return nullptr;
  }
  return &library;
}

gpu::BlendDescriptor MetalSupport::blendDescriptor(Blending blending) {
  using F = gpu::BlendFactor;
  switch (blending) {
  case Blending::none: return {};
  case Blending::alpha:
    return {.enabled = true, .sourceRGB = F::sourceAlpha, .destinationRGB = F::oneMinusSourceAlpha,
            .sourceAlpha = F::one, .destinationAlpha = F::oneMinusSourceAlpha};
  case Blending::additive:
    return {.enabled = true, .sourceRGB = F::sourceAlpha, .destinationRGB = F::one, .sourceAlpha = F::zero,
            .destinationAlpha = F::one};
  case Blending::premultiplied:
    return {.enabled = true, .sourceRGB = F::one, .destinationRGB = F::oneMinusSourceAlpha, .sourceAlpha = F::one,
            .destinationAlpha = F::oneMinusSourceAlpha};
  }
  // Reached only for values outside the enumerators, which then blend as none.
  return {};
}

std::unique_ptr<gpu::RenderPipelineState> MetalSupport::pipeline(gpu::Device* device, std::string_view vertex,
                                                                 std::string_view fragment, int sampleCount,
                                                                 bool depth, Blending blending,
                                                                 std::string_view label) {
  const std::string name(label);
  const ShaderLibrary* library = MetalSupport::library(device);
  std::optional<gpu::ShaderFunction> vs, fs;
  if (library) vs = library->function(vertex);
  // The fragment is looked up only when the vertex function exists. The stage checks also catch
  // swapped names.
  if (vs) fs = library->function(fragment);
  if (!vs || !fs || vs->stage != gpu::ShaderStage::vertex || fs->stage != gpu::ShaderStage::fragment) {
    platform::Log::engine().error("pipeline " + name + ": missing shader functions");
    return nullptr;
  }
  // Checked after the shaders, so a missing shader is still logged when there is no device.
  if (!device) return nullptr;
  gpu::RenderPipelineDescriptor d;
  d.label = name;
  d.vertexFunction = std::move(*vs);
  d.fragmentFunction = std::move(*fs);
  // Must equal the target's targetSampleCount, and the formats below match AttachmentSet's
  // bgra8Unorm colour and depth32Float depth.
  d.sampleCount = sampleCount;
  d.colorPixelFormat = gpu::PixelFormat::bgra8Unorm;
  d.blending = blendDescriptor(blending);
  d.depthPixelFormat = depth ? gpu::PixelFormat::depth32Float : gpu::PixelFormat::invalid;
  std::string error;
  auto state = device->makeRenderPipelineState(d, &error);
  if (!state) platform::Log::engine().error("pipeline " + name + ": " + error);
  return state;
}

} // namespace noctivar::engine
