#include "engine/PixelPresenter.h"

#include "engine/MetalSupport.h"

#include <algorithm>
#include <cmath>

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

namespace {

float clampedStrength(float s) { return s > 0 ? (s < 1 ? s : 1) : 0; }

uint32_t channel(uint32_t word, int shift) { return (word >> shift) & 0xFFu; }

uint32_t toByte(float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 255.0f))); }

} // namespace

std::vector<uint32_t> PixelPresenter::lookPixels(const uint32_t* src, int w, int h, PixelPresentStyle::ModeB look,
                                                 float strength) {
  std::vector<uint32_t> out;
  if (!src || w <= 0 || h <= 0) return out;
  const float s = clampedStrength(strength);
  if (look == PixelPresentStyle::ModeB::crt) {
    // The shader multiplies by 1 + k again; the glow mean is rounded to bytes as the earlier glow
    // texture held it.
    const float k = 0.45f * s;
    const float over = 1.0f + k;
    out.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
      const uint32_t* row = src + size_t(y) * w;
      const uint32_t* below = src + size_t(std::min(y + 1, h - 1)) * w;
      uint32_t* o = out.data() + size_t(y) * w;
      for (int x = 0; x < w; ++x) {
        const int r = std::min(x + 1, w - 1);
        const uint32_t a = row[x], b = row[r], c = below[x], d = below[r];
        uint32_t v = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
          const uint32_t sum = channel(a, shift) + channel(b, shift) + channel(c, shift) + channel(d, shift);
          const float glow = float((sum + 2) / 4);
          v |= toByte((float(channel(a, shift)) + glow * k) / over) << shift;
        }
        o[x] = v;
      }
    }
  } else if (look == PixelPresentStyle::ModeB::lcd) {
    const float k = 0.22f * s;
    const size_t ow = size_t(w) * 2;
    out.resize(ow * size_t(h) * 2);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t c = src[size_t(y) * w + x];
        const float r = float(channel(c, 16)) / 255.0f, g = float(channel(c, 8)) / 255.0f,
                    b = float(channel(c, 0)) / 255.0f;
        for (int j = 0; j < 2; ++j) {
          for (int i = 0; i < 2; ++i) {
            const uint32_t n = src[size_t(std::max(y - 1 + j, 0)) * w + size_t(std::max(x - 1 + i, 0))];
            const float lead = (r - float(channel(n, 16)) / 255.0f) * 0.299f +
                               (g - float(channel(n, 8)) / 255.0f) * 0.587f +
                               (b - float(channel(n, 0)) / 255.0f) * 0.114f;
            const float f = 1.0f - k * std::clamp(lead, 0.0f, 1.0f);
            out[(size_t(y) * 2 + j) * ow + size_t(x) * 2 + i] = 0xFF000000u | toByte(r * f * 255.0f) << 16 |
                                                                toByte(g * f * 255.0f) << 8 | toByte(b * f * 255.0f);
          }
        }
      }
    }
  }
  return out;
}

void PixelPresenter::uploadLook(const PixelCanvas& canvas, PixelPresentStyle::ModeB look, float strength) {
  if (!device_) return;
  const int scale = look == PixelPresentStyle::ModeB::lcd ? 2 : 1;
  const int w = canvas.width() * scale, h = canvas.height() * scale;
  if (!lookTexture_ || lookTexture_->width() != w || lookTexture_->height() != h) {
    lookTexture_ = device_->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                         .width = w,
                                         .height = h,
                                         .sampleCount = 1,
                                         .usage = gpu::TextureUsage::shaderRead});
    lookGeneration_ = 0;
    if (!lookTexture_) return;
  }
  const uint64_t generation = canvas.generation();
  if (generation == lookGeneration_ && int(look) == lookKind_ && strength == lookStrength_) return;
  lookPixels_ = lookPixels(canvas.data(), canvas.width(), canvas.height(), look, strength);
  if (lookPixels_.size() == size_t(w) * size_t(h) &&
      lookTexture_->replaceRegion({0, 0, w, h}, lookPixels_.data(), size_t(w) * 4)) {
    lookGeneration_ = generation;
    lookKind_ = int(look);
    lookStrength_ = strength;
  }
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
  const bool lookTexture = style.modeB == PixelPresentStyle::ModeB::crt || style.modeB == PixelPresentStyle::ModeB::lcd;
  if (lookTexture) uploadLook(canvas, style.modeB, style.strength);
  color.loadAction = gpu::LoadAction::clear;
  color.storeAction = gpu::StoreAction::store;
  if (!pipeline_ || !texture_) {
    // Nothing to draw, but the target must not keep an earlier frame.
    commandBuffer.encodeClearOnly(pass);
    return;
  }
  // The triangle writes every pixel without blending (borders in the style's colour), so the clear
  // would only be overwritten: the draw skips it, which on llvmpipe saves a pass over the target.
  gpu::RenderPassDescriptor drawPass = pass;
  drawPass.colorAttachments[0].loadAction = gpu::LoadAction::dontCare;
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(drawPass);
  if (!encoder) return;
  const PixelPresenterUniforms u = uniforms(canvas, style, time, viewport_[0], viewport_[1]);
  encoder->setRenderPipelineState(*pipelineFor(style.modeB));
  encoder->setFragmentTexture(texture_.get(), 0);
  encoder->setFragmentTexture(lookTexture && lookTexture_ ? lookTexture_.get() : texture_.get(), 1);
  encoder->setFragmentBytes(&u, sizeof u, 0);
  encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
  encoder->endEncoding();
}

} // namespace noctivar::engine
