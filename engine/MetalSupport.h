// The render kit's entry: the process's one GPU device, the shader library and pipeline creation.
#pragma once

#include "engine/gpu/Gpu.h"

#include <memory>
#include <string_view>

namespace noctivar::engine {

class ShaderLibrary;

struct MetalSupport {
  // Blending of a pipeline's colour attachment (factors in blendDescriptor).
  // premultiplied: the source's colour already carries its alpha (one, one minus source alpha).
  enum class Blending { none, alpha, additive, premultiplied };

  // The process-wide device, made on first use (thread-safe) and kept for the process's life.
  // Null when the machine has none; that is logged once on the engine log.
  static gpu::Device* device();
  // The shader library built into the program; null (after logging "no default Metal library")
  // when it holds no functions.
  static const ShaderLibrary* library(gpu::Device* device);
  // A BGRA8Unorm pipeline of the two named functions, with Depth32Float when `depth`. Null when a
  // function is missing ("pipeline LABEL: missing shader functions") or the pipeline cannot be made
  // ("pipeline LABEL: reason"), both logged on the engine log, or when there is no device.
  static std::unique_ptr<gpu::RenderPipelineState> pipeline(gpu::Device* device, std::string_view vertex,
                                                            std::string_view fragment, int sampleCount, bool depth,
                                                            Blending blending, std::string_view label);
  //   none:     no blending
  //   alpha:    RGB src·a + dst·(1−a); alpha src + dst·(1−a)
  //   additive: RGB src·a + dst;       alpha dst
  static gpu::BlendDescriptor blendDescriptor(Blending blending);
};

} // namespace noctivar::engine
