// The multisample colour and depth targets of a 3D scene, rebuilt only when the drawable size changes.
#pragma once

#include "engine/gpu/Gpu.h"

#include <functional>
#include <memory>

namespace noctivar::engine {

class AttachmentSet {
public:
  struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
  };

  // sampleCount should come from supportedSampleCount so that targets and pipelines agree.
  AttachmentSet(gpu::Device* device, int sampleCount, bool wantsDepth);

  // The first of (requested, 4, 2) that the device supports, 4 and 2 only when not above the
  // request; else 1. A null device supports only 1.
  static int supportedSampleCount(gpu::Device* device, int requested);
  static int supportedSampleCount(const std::function<bool(int)>& supports, int requested);

  // (Re)creates the targets for a drawable size; sizes below 1 count as 1. Does nothing when the
  // size is unchanged and the multisample colour target exists (or is not wanted, or could not be
  // made at that size). When the device cannot make targets of that size with sampleCount samples,
  // the next lower supported count is tried, down to 1 (no multisample colour): colour and depth
  // always agree, and targetSampleCount says what they have.
  void ensure(int width, int height);
  // Points the pass at the targets (calling ensure with its colour texture's size): clear to
  // `clear`, render into the multisample texture and resolve into the drawable when there is one,
  // else store straight into the drawable; depth cleared to 1 and discarded at the end.
  void configure(gpu::RenderPassDescriptor& pass, gpu::ClearColor clear);

  gpu::Device* device() const { return device_; }
  int sampleCount() const { return sampleCount_; }
  // The sample count of the targets made for pixelSize: sampleCount unless the device could not hold
  // that many at this size (1 when there is no multisample colour). Pipelines must be made for it.
  int targetSampleCount() const { return targetSampleCount_; }
  bool wantsDepth() const { return wantsDepth_; }
  PixelSize pixelSize() const { return pixelSize_; }
  // Also readable by shaders (sample by sample), for scenes that resolve it themselves.
  gpu::Texture* msaaColor() const { return msaaColor_.get(); }
  gpu::Texture* depth() const { return depth_.get(); }

private:
  gpu::Device* device_;
  int sampleCount_;
  int targetSampleCount_;
  bool wantsDepth_;
  PixelSize pixelSize_;
  std::unique_ptr<gpu::Texture> msaaColor_;
  std::unique_ptr<gpu::Texture> depth_;
};

} // namespace noctivar::engine
