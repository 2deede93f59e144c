#include "engine/PixelPresenter.h"

#include "engine/MetalSupport.h"

#include <algorithm>

namespace noctivar::engine {

PixelPresenter::PixelPresenter(gpu::Device* device, std::unique_ptr<gpu::RenderPipelineState> pipeline)
    : device_(device), pipeline_(std::move(pipeline)) {}

std::unique_ptr<gpu::RenderPipelineState> PixelPresenter::makePipeline(gpu::Device* device) {
  return MetalSupport::pipeline(device, "pixel_vertex", "pixel_fragment", 1, false, MetalSupport::Blending::none,
                                "pixel-present");
}

const gpu::RenderPipelineState* PixelPresenter::pipelineFor(PixelPresentStyle::ModeB look) {
  static const char* const fragments[5] = {"pixel_fragment_pixelated", "pixel_fragment_crt", "pixel_fragment_lcd",
                                           "pixel_fragment_tape", "pixel_fragment_smooth"};
  const size_t i = size_t(look);
  if (i >= lookPipelines_.size()) return pipeline_.get();
  if (!lookTried_[i]) {
    lookTried_[i] = true;
    lookPipelines_[i] =
        MetalSupport::pipeline(device_, "pixel_vertex", fragments[i], 1, false, MetalSupport::Blending::none, "pixel-present");
  }
  return lookPipelines_[i] ? lookPipelines_[i].get() : pipeline_.get();
}

void PixelPresenter::upload(const PixelCanvas& canvas) {
  if (!device_) return;
  const uint64_t generation = canvas.generation();
  if (!texture_ || texture_->width() != canvas.width() || texture_->height() != canvas.height()) {
    texture_ = device_->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                     .width = canvas.width(),
                                     .height = canvas.height(),
                                     .sampleCount = 1,
                                     .usage = gpu::TextureUsage::shaderRead});
    uploadedGeneration_ = 0;
    if (!texture_) return;
  }
  if (generation == uploadedGeneration_) return;
  if (texture_->replaceRegion({0, 0, canvas.width(), canvas.height()}, canvas.data(), size_t(canvas.width()) * 4)) {
    uploadedGeneration_ = generation;
    ++uploads_;
  }
}

void PixelPresenter::uploadGlow(const PixelCanvas& canvas) {
  if (!device_) return;
  const int w = canvas.width(), h = canvas.height();
  if (!glowTexture_ || glowTexture_->width() != w || glowTexture_->height() != h) {
    glowTexture_ = device_->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                         .width = w,
                                         .height = h,
                                         .sampleCount = 1,
                                         .usage = gpu::TextureUsage::shaderRead});
    glowGeneration_ = 0;
    if (!glowTexture_) return;
  }
  const uint64_t generation = canvas.generation();
  if (generation == glowGeneration_) return;
  glowPixels_.resize(size_t(w) * size_t(h));
  const uint32_t* src = canvas.data();
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = src + size_t(y) * w;
    const uint32_t* below = src + size_t(std::min(y + 1, h - 1)) * w;
    uint32_t* out = glowPixels_.data() + size_t(y) * w;
    for (int x = 0; x < w; ++x) {
      const int r = std::min(x + 1, w - 1);
      const uint32_t a = row[x], b = row[r], c = below[x], d = below[r];
      uint32_t v = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) + ((d >> shift) & 0xFF);
        v |= ((sum + 2) / 4) << shift;
      }
      out[x] = v;
    }
  }
  if (glowTexture_->replaceRegion({0, 0, w, h}, glowPixels_.data(), size_t(w) * 4)) glowGeneration_ = generation;
}

PixelPresenterUniforms PixelPresenter::uniforms(const PixelCanvas& canvas, const PixelPresentStyle& style, float time,
                                                float viewportWidth, float viewportHeight) {
  return {{viewportWidth, viewportHeight},
          {float(canvas.width()), float(canvas.height())},
          {style.color.x, style.color.y, style.color.z, 1},
          {float(int(style.modeA)), float(int(style.modeB)), style.strength, time}};
}

void PixelPresenter::present(const PixelCanvas& canvas, const PixelPresentStyle& style, float time,
                             gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  auto& color = pass.colorAttachments[0];
  if (color.texture) {
    viewport_[0] = float(color.texture->width());
    viewport_[1] = float(color.texture->height());
  }
  upload(canvas);
  const bool crt = style.modeB == PixelPresentStyle::ModeB::crt;
  if (crt) uploadGlow(canvas);
  color.loadAction = gpu::LoadAction::clear;
  color.storeAction = gpu::StoreAction::store;
  if (!pipeline_ || !texture_) {
    // Nothing to draw, but the target must not keep an earlier frame.
    commandBuffer.encodeClearOnly(pass);
    return;
  }
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  if (!encoder) return;
  const PixelPresenterUniforms u = uniforms(canvas, style, time, viewport_[0], viewport_[1]);
  encoder->setRenderPipelineState(*pipelineFor(style.modeB));
  encoder->setFragmentTexture(texture_.get(), 0);
  encoder->setFragmentTexture(crt && glowTexture_ ? glowTexture_.get() : texture_.get(), 1);
  encoder->setFragmentBytes(&u, sizeof u, 0);
  encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
  encoder->endEncoding();
}

} // namespace noctivar::engine
