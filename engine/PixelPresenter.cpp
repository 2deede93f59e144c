/*
 * Shows a PixelCanvas on a GPU render target by drawing one full-screen triangle. present() is the
 * per-frame entry point. It takes the viewport from the target and calls upload, which mirrors the
 * canvas into a BGRA texture, sends only changed spans and records them in changed_. It then
 * builds a look texture on the CPU for the CRT, LCD or tape looks. Finally it either draws
 * straight into the target or redraws only the changed regions into a kept image and copies that
 * out. uploadTape and present read changed_ and viewport_, so upload must run first each frame.
 */
#include "engine/PixelPresenter.h"

#include "engine/MetalSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace noctivar::engine {

PixelPresenter::PixelPresenter(gpu::Device* device, std::unique_ptr<gpu::RenderPipelineState> pipeline)
    : device_(device), pipeline_(std::move(pipeline)), tapeWobbles_(device, 4) {}

std::unique_ptr<gpu::RenderPipelineState> PixelPresenter::makePipeline(gpu::Device* device) {
  return MetalSupport::pipeline(device, "pixel_vertex", "pixel_fragment", 1, false, MetalSupport::Blending::none,
                                "pixel-present");
}

const gpu::RenderPipelineState* PixelPresenter::pipelineFor(PixelPresentStyle::ModeB look) {
  static const char* const fragments[5] = {"pixel_fragment_pixelated", "pixel_fragment_crt", "pixel_fragment_lcd",
                                           "pixel_fragment_tape", "pixel_fragment_smooth"};
  const size_t i = size_t(look);
  // Looks past the size of the pipeline table use the default pipeline.
  if (i >= lookPipelines_.size()) return pipeline_.get();
  // Each look's pipeline is attempted only once. A failure is remembered, so a missing shader does
  // not cost a pipeline build and a log line every frame, and the default pipeline stands in.
  if (!lookTried_[i]) {
    lookTried_[i] = true;
    lookPipelines_[i] =
        MetalSupport::pipeline(device_, "pixel_vertex", fragments[i], 1, false, MetalSupport::Blending::none, "pixel-present");
  }
  return lookPipelines_[i] ? lookPipelines_[i].get() : pipeline_.get();
}

void PixelPresenter::upload(const PixelCanvas& canvas) {
  // Cleared first so that every early return below leaves no changed spans for this frame.
  changed_.clear();
  if (!device_) return;
  const uint64_t generation = canvas.generation();
  const int w = canvas.width(), h = canvas.height();
  if (!texture_ || texture_->width() != w || texture_->height() != h) {
    texture_ = device_->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                     .width = w,
                                     .height = h,
                                     .sampleCount = 1,
                                     .usage = gpu::TextureUsage::shaderRead});
    // 0 is never a canvas stamp, so the comparison below cannot skip. Clearing shown_ forces the
    // whole-canvas path.
    uploadedGeneration_ = 0;
    shown_.clear();
    if (!texture_) return;
  }
  // The texture already holds this stamp's pixels, so changed_ stays empty and present treats the
  // canvas as unchanged.
  if (generation == uploadedGeneration_) return;
  const uint32_t* px = canvas.data();
  const size_t count = size_t(w) * size_t(h);
  // shown_ mirrors what the texture holds. A size mismatch, from a new texture or an earlier
  // failed upload, sends the whole canvas.
  if (shown_.size() != count) {
    if (!texture_->replaceRegion({0, 0, w, h}, px, size_t(w) * 4)) return;
    shown_.assign(px, px + count);
    changed_.push_back({0, 0, w, h});
  } else {
    // Scenes redraw their canvas every frame, mostly to the same pixels: rows that differ from the
    // last upload, with their changed columns, merged across gaps of up to two rows.
    for (int y = 0; y < h; ++y) {
      const uint32_t* row = px + size_t(y) * w;
      const uint32_t* old = shown_.data() + size_t(y) * w;
      if (std::memcmp(row, old, size_t(w) * 4) == 0) continue;
      // memcmp found a difference, so both scans stop inside the row: x0 at the first differing
      // column and x1 one past the last.
      int x0 = 0, x1 = w;
      while (row[x0] == old[x0]) ++x0;
      while (row[x1 - 1] == old[x1 - 1]) --x1;
      // Example: changed rows 3, 5 and 9 first give span {3,4}. Row 5 ≤ 4 + 2 extends it to rows
      // 3...5, re-sending the unchanged row 4. Row 9 > 6 + 2 opens a new span.
      if (!changed_.empty() && y <= changed_.back().y1 + 2) {
        Span& s = changed_.back();
        s.x0 = std::min(s.x0, x0);
        s.x1 = std::max(s.x1, x1);
        s.y1 = y + 1;
      } else {
        changed_.push_back({x0, y, x1, y + 1});
      }
    }
    // Spans arrive in row order, so more than eight collapse into one box. It runs from the first
    // span's top to the last span's bottom and spans the widest columns, trading extra pixels for
    // fewer uploads.
    if (changed_.size() > 8) {
      Span all = changed_.front();
      for (const Span& s : changed_) all = {std::min(all.x0, s.x0), all.y0, std::max(all.x1, s.x1), s.y1};
      changed_.assign(1, all);
    }
    for (const Span& s : changed_) {
      const size_t at = size_t(s.y0) * w + size_t(s.x0);
      if (!texture_->replaceRegion({s.x0, s.y0, s.x1 - s.x0, s.y1 - s.y0}, px + at, size_t(w) * 4)) {
        shown_.clear(); // unknown texture contents: the next upload sends everything
        // A whole-canvas span makes present redraw everything. The stamp is not recorded, so the
        // next frame uploads again.
        changed_.assign(1, {0, 0, w, h});
        return;
      }
      for (int y = s.y0; y < s.y1; ++y)
        std::copy(px + size_t(y) * w + s.x0, px + size_t(y) * w + s.x1, shown_.data() + size_t(y) * w + s.x0);
    }
  }
  uploadedGeneration_ = generation;
  // Counts only uploads that sent pixels. A new stamp whose pixels match the texture leaves
  // changed_ empty.
  if (!changed_.empty()) ++uploads_;
}

namespace {

// NaN and negatives give 0, and values above 1 give 1.
float clampedStrength(float s) { return s > 0 ? (s < 1 ? s : 1) : 0; }

uint32_t channel(uint32_t word, int shift) { return (word >> shift) & 0xFFu; }

// Rounds to nearest after clamping: 168.97 gives 169.
uint32_t toByte(float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 255.0f))); }

} // namespace

PixelPresenter::TapeSource PixelPresenter::tapeSource(int row, int canvasWidth, int canvasHeight,
                                                      PixelPresentStyle::ModeA placement, int viewportWidth,
                                                      int viewportHeight) {
  // canvasPoint() of pixel_common.glsl in float, then the clamp and the filter's taps of lookTape.
  const float cw = float(std::max(canvasWidth, 1)), ch = float(std::max(canvasHeight, 1));
  const float fx = float(viewportWidth) / cw, fy = float(viewportHeight) / ch;
  // Only the vertical scale matters here: fit takes the smaller ratio, cover the larger, and any
  // other placement the height ratio.
  float scale = fy;
  if (placement == PixelPresentStyle::ModeA::fit) scale = std::min(fx, fy);
  else if (placement == PixelPresentStyle::ModeA::cover) scale = std::max(fx, fy);
  // Example: a 100-row canvas in a 400-row viewport with fill gives scale 4 and offset 0. Row 0
  // then gives t = 0.125, u = -0.375 and y0 = -1, so red is row 0, upper and lower both clamp to
  // 0, and the weight is 0.625.
  const float t = (float(row) + 0.5f - (float(viewportHeight) - ch * scale) * 0.5f) / scale;
  // Rows in letterbox bands read the nearest edge row of the canvas.
  const float ts = std::clamp(t, 0.0f, ch - 0.001f);
  const float u = ts - 0.5f;
  const float y0 = std::floor(u);
  const int last = std::max(canvasHeight, 1) - 1;
  return {std::clamp(int(ts), 0, last), std::clamp(int(y0), 0, last), std::clamp(int(y0) + 1, 0, last), u - y0};
}

void PixelPresenter::tapeWobble(const PixelPresenterUniforms& u, float* out) {
  // pixel_common.glsl's lookConstants and pixel_looks.glsl's tapePoint, operation for operation (the
  // line hash is chaotic: another rounding would give another jitter).
  auto fract = [](float v) { return v - std::floor(v); };
  auto hash = [&](float x, float y) {
    x = fract(x * 443.897f);
    y = fract(y * 441.423f);
    const float d = x * (y + 19.19f) + y * (x + 19.19f);
    x += d;
    y += d;
    return fract((x + y) * x);
  };
  const float time = u.mode[3], height = u.viewport[1];
  const float strength = std::clamp(u.mode[2], 0.0f, 1.0f);
  // frame steps 30 times a second, and seed wraps it into 0...255, so the line jitter changes
  // every frame.
  const float frame = std::floor(time * 30.0f);
  const float seed = frame - 256.0f * std::floor(frame / 256.0f);
  // The band's centre moves from top to bottom every 1 / 0.06 ≈ 16.7 s. rowsPerLine groups rows so
  // the height holds about 270 jitter lines, never less than one row per line.
  const float bandY = fract(time * 0.06f), rowsPerLine = std::max(height / 270.0f, 1.0f), phase = time * 2.0f;
  for (int row = 0; row < int(height); ++row) {
    const float y = float(row) + 0.5f;
    const float jitter = hash(std::floor(y / rowsPerLine), seed) - 0.5f;
    // e rises from 0 at a distance of 0.05 of the height from the band centre to 1 at the centre,
    // and inBand is its smoothstep curve. At distance 0.025, e = 0.5 and inBand = 0.5.
    const float e = std::clamp((std::fabs(y / height - bandY) - 0.05f) / (0.0f - 0.05f), 0.0f, 1.0f);
    const float inBand = e * e * (3.0f - 2.0f * e);
    // Each row has four floats, and only the first two are written. bindTapeWobble's resize
    // zero-fills the rest, and strength 0 makes both written values 0.
    out[4 * row] = (jitter * (0.6f + inBand * 14.0f) + std::sin(y * 0.02f + phase) * 0.35f) * strength;
    out[4 * row + 1] = (0.12f + inBand * 0.5f) * strength;
  }
}

void PixelPresenter::tapeRow(const uint32_t* canvas, int w, int h, float strength, TapeSource source, uint32_t* out) {
  if (w <= 0 || h <= 0) return;
  const float bleed = 1.2f * clampedStrength(strength);
  // Red is read a columns to the right and blue b columns away (b ≤ 0). At strength 1, bleed 1.2
  // gives a = 1 and b = -1; at strength 0 both are 0.
  const int a = int(std::floor(0.5f + bleed)), b = int(std::floor(0.5f - bleed));
  // At strength 1 this compares 0.3 ≤ 0.7, so red steps first. redFirst decides which channel
  // moves to its next column in the middle texel.
  const bool redFirst = float(a) + 0.5f - bleed <= float(b) + 0.5f + bleed;
  const uint32_t* red = canvas + size_t(source.red) * w;
  const uint32_t* upper = canvas + size_t(source.upper) * w;
  const uint32_t* lower = canvas + size_t(source.lower) * w;
  auto green = [&](int x) {
    x = std::clamp(x, 0, w - 1);
    const float g0 = float(channel(upper[x], 8)), g1 = float(channel(lower[x], 8));
    return toByte(g0 + (g1 - g0) * source.weight);
  };
  // Canvas columns x from -1 to w - 1 each yield three texels, (w + 1) × 3 in all, matching
  // uploadTape's texture width. g0 and g1 hold the green of columns x and x + 1, interpolated
  // between the upper and lower rows, and are packed into the G byte and the top byte.
  uint32_t g0 = green(-1);
  for (int i = 0; i <= w; ++i) {
    const int x = i - 1;
    const uint32_t g1 = green(x + 1);
    for (int k = 0; k < 3; ++k) {
      // Texel k = 0 uses offset 0 for both red and blue, and k = 2 uses offset 1 for both. k = 1
      // moves only the channel that redFirst puts first.
      const int ri = k == 2 || (k == 1 && redFirst), bj = k == 2 || (k == 1 && !redFirst);
      const uint32_t r = channel(red[std::clamp(x + a + ri, 0, w - 1)], 16);
      const uint32_t bl = channel(red[std::clamp(x + b + bj, 0, w - 1)], 0);
      out[size_t(i) * 3 + k] = g1 << 24 | r << 16 | g0 << 8 | bl;
    }
    g0 = g1;
  }
}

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
          // (sum + 2) / 4 is the 2 × 2 mean rounded half up in integers, with the last column and
          // row reused at the edges. Example: k = 0.45, pixel 200 and mean 100 give (200 + 45) /
          // 1.45 ≈ 168.97, stored as 169.
          const float glow = float((sum + 2) / 4);
          v |= toByte((float(channel(a, shift)) + glow * k) / over) << shift;
        }
        o[x] = v;
      }
    }
  } else if (look == PixelPresentStyle::ModeB::lcd) {
    const float k = 0.22f * s;
    // Each source pixel becomes a 2 × 2 block, so the output is 2w × 2h.
    const size_t ow = size_t(w) * 2;
    out.resize(ow * size_t(h) * 2);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t c = src[size_t(y) * w + x];
        const float r = float(channel(c, 16)) / 255.0f, g = float(channel(c, 8)) / 255.0f,
                    b = float(channel(c, 0)) / 255.0f;
        for (int j = 0; j < 2; ++j) {
          for (int i = 0; i < 2; ++i) {
            // Sub-pixel (i, j) compares the pixel with its neighbour at (x - 1 + i, y - 1 + j),
            // clamped at the top and left edges. Sub-pixel (1, 1) compares the pixel with itself
            // and keeps its colour.
            const uint32_t n = src[size_t(std::max(y - 1 + j, 0)) * w + size_t(std::max(x - 1 + i, 0))];
            const float lead = (r - float(channel(n, 16)) / 255.0f) * 0.299f +
                               (g - float(channel(n, 8)) / 255.0f) * 0.587f +
                               (b - float(channel(n, 0)) / 255.0f) * 0.114f;
            // Only a sub-pixel brighter in luma than its neighbour is darkened, by up to k. A
            // white pixel whose left neighbour is black gets f = 0.78 at full strength in its
            // left-column sub-pixel (0, 1), so 255 × 0.78 ≈ 199.
            const float f = 1.0f - k * std::clamp(lead, 0.0f, 1.0f);
            out[(size_t(y) * 2 + j) * ow + size_t(x) * 2 + i] = 0xFF000000u | toByte(r * f * 255.0f) << 16 |
                                                                toByte(g * f * 255.0f) << 8 | toByte(b * f * 255.0f);
          }
        }
      }
    }
  }
  // Other looks return an empty vector, which uploadLook's size check rejects.
  return out;
}

bool PixelPresenter::ensureLookTexture(int w, int h) {
  if (lookTexture_ && lookTexture_->width() == w && lookTexture_->height() == h) return true;
  // A size change drops the old texture and marks its contents unknown, so callers rebuild it
  // entirely. This requires device_, and both callers return earlier without one.
  lookTexture_.reset();
  lookGeneration_ = 0;
  lookKind_ = -1;
  // The tape texture is as tall as the viewport and (width + 1) × 3 wide, so it can exceed the
  // device limit. lookKind_ then stays -1 and draw does without it.
  if (w > device_->maxTextureSize() || h > device_->maxTextureSize()) return false;
  lookTexture_ = device_->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                       .width = w,
                                       .height = h,
                                       .sampleCount = 1,
                                       .usage = gpu::TextureUsage::shaderRead});
  return lookTexture_ != nullptr;
}

void PixelPresenter::uploadLook(const PixelCanvas& canvas, PixelPresentStyle::ModeB look, float strength) {
  if (!device_) return;
  const int s = look == PixelPresentStyle::ModeB::lcd ? 2 : 1;
  const int w = canvas.width() * s, h = canvas.height() * s;
  if (!ensureLookTexture(w, h)) return;
  const uint64_t generation = canvas.generation();
  // Skipped only when the canvas stamp, the look and the exact strength value all match the last
  // successful build.
  if (generation == lookGeneration_ && int(look) == lookKind_ && strength == lookStrength_) return;
  lookPixels_ = lookPixels(canvas.data(), canvas.width(), canvas.height(), look, strength);
  if (lookPixels_.size() == size_t(w) * size_t(h) &&
      lookTexture_->replaceRegion({0, 0, w, h}, lookPixels_.data(), size_t(w) * 4)) {
    lookGeneration_ = generation;
    lookKind_ = int(look);
    lookStrength_ = strength;
  } else {
    // The texture no longer matches any look, so draw binds the canvas in its place and the next
    // call rebuilds.
    lookKind_ = -1;
  }
}

void PixelPresenter::uploadTape(const PixelCanvas& canvas, const PixelPresentStyle& style) {
  if (!device_) return;
  const int cw = canvas.width(), ch = canvas.height();
  // One texture row per target row, and three texels per canvas column plus one, as tapeRow writes
  // them.
  const int w = (cw + 1) * 3, h = int(viewport_[1]);
  const int tape = int(PixelPresentStyle::ModeB::tape);
  if (!ensureLookTexture(w, h)) return;
  // The key holds what the row sources and texel values depend on besides the pixels. Canvas width
  // needs no entry, since it changes the texture width and ensureLookTexture then resets
  // lookKind_.
  const std::array<float, 5> key{float(int(style.modeA)), clampedStrength(style.strength), viewport_[0], viewport_[1],
                                 float(ch)};
  const bool same = lookKind_ == tape && key == tapeKey_ && lookPixels_.size() == size_t(w) * size_t(h);
  if (same && canvas.generation() == lookGeneration_) return;
  // A new key or texture recomputes every row's sources and redraws every row.
  if (!same) {
    tapeSources_.resize(size_t(h));
    for (int r = 0; r < h; ++r) tapeSources_[size_t(r)] = tapeSource(r, cw, ch, style.modeA, int(viewport_[0]), h);
    lookPixels_.assign(size_t(w) * size_t(h), 0);
  }
  // Output rows whose canvas rows changed (all of them for a new texture), uploaded in runs.
  auto reads = [&](const TapeSource& s) {
    if (!same) return true;
    // When only pixels changed, an output row is redone only if one of its three source rows lies
    // in a span that upload recorded this frame.
    for (const Span& c : changed_)
      for (int y : {s.red, s.upper, s.lower})
        if (y >= c.y0 && y < c.y1) return true;
    return false;
  };
  for (int r = 0; r < h;) {
    if (!reads(tapeSources_[size_t(r)])) {
      ++r;
      continue;
    }
    int end = r;
    for (; end < h && reads(tapeSources_[size_t(end)]); ++end)
      tapeRow(canvas.data(), cw, ch, style.strength, tapeSources_[size_t(end)], lookPixels_.data() + size_t(end) * w);
    // Consecutive rows go up as one region. On failure, lookKind_ -1 makes draw use the general
    // shader, and the next call rebuilds every row.
    if (!lookTexture_->replaceRegion({0, r, w, end - r}, lookPixels_.data() + size_t(r) * w, size_t(w) * 4)) {
      lookKind_ = -1;
      return;
    }
    r = end;
  }
  lookGeneration_ = canvas.generation();
  lookKind_ = tape;
  tapeKey_ = key;
}

PixelPresentStyle::ModeA PixelPresentStyle::fillOrFit(int canvasWidth, int canvasHeight, double viewportWidth,
                                                      double viewportHeight, double maxStretch) {
  // Example: a 320 × 180 canvas in a 1024 × 768 viewport gives 1.333 / 1.778 = 0.75. max(0.75,
  // 1.333) = 1.333, so a maxStretch of 1.2 picks fit.
  const double stretch = (viewportWidth / viewportHeight) / (double(canvasWidth) / double(canvasHeight));
  // Zero canvas sides, a zero-height viewport (infinite stretch) or NaN fall back to fill.
  if (!(canvasWidth > 0 && canvasHeight > 0 && stretch > 0 && std::isfinite(stretch))) return ModeA::fill;
  return std::max(stretch, 1 / stretch) > maxStretch ? ModeA::fit : ModeA::fill;
}

PixelPresenterUniforms PixelPresenter::uniforms(const PixelCanvas& canvas, const PixelPresentStyle& style, float time,
                                                float viewportWidth, float viewportHeight) {
  // tapeWobble reads the strength from mode[2], the time from mode[3] and the row count from
  // viewport[1].
  return {{viewportWidth, viewportHeight},
          {float(canvas.width()), float(canvas.height())},
          {style.color.x, style.color.y, style.color.z, 1},
          {float(int(style.modeA)), float(int(style.modeB)), style.strength, time}};
}

gpu::Region PixelPresenter::drawableRegion(Span span, int canvasWidth, int canvasHeight,
                                           PixelPresentStyle::ModeA placement, int viewportWidth, int viewportHeight) {
  // As canvasScale()/canvasPoint() in the shaders, with a pixel of margin for rounding.
  const double cw = std::max(canvasWidth, 1), ch = std::max(canvasHeight, 1);
  double sx = double(float(viewportWidth) / float(cw)), sy = double(float(viewportHeight) / float(ch));
  if (placement == PixelPresentStyle::ModeA::fit) sx = sy = std::min(sx, sy);
  else if (placement == PixelPresentStyle::ModeA::cover) sx = sy = std::max(sx, sy);
  const double ox = (viewportWidth - cw * sx) * 0.5, oy = (viewportHeight - ch * sy) * 0.5;
  auto clampTo = [](double v, int limit) { return int(std::clamp(v, 0.0, double(limit))); };
  // The region takes one canvas pixel beyond the span on each side plus one target pixel, clamped
  // to the target. fill scales x and y separately.
  const int x0 = clampTo(std::floor(ox + (span.x0 - 1) * sx) - 1, viewportWidth);
  const int x1 = clampTo(std::ceil(ox + (span.x1 + 1) * sx) + 1, viewportWidth);
  const int y0 = clampTo(std::floor(oy + (span.y0 - 1) * sy) - 1, viewportHeight);
  const int y1 = clampTo(std::ceil(oy + (span.y1 + 1) * sy) + 1, viewportHeight);
  return {x0, y0, x1 - x0, y1 - y0};
}

bool PixelPresenter::bindTapeWobble(const PixelPresenterUniforms& u, gpu::RenderCommandEncoder& encoder) {
  const int rows = std::max(int(u.viewport[1]), 1);
  // A viewport taller than tapeWobbleRows has no block, so the tape look falls back to the general
  // shader.
  if (rows > tapeWobbleRows) return false;
  // The whole block, so that the bound range always covers what the shader declares (rows past the
  // viewport are not read).
  tapeWobble_.resize(size_t(tapeWobbleRows) * 4);
  tapeWobble(u, tapeWobble_.data());
  // Failing to get a block also means the fallback. A block that is got is bound as fragment
  // buffer 1.
  const auto block = tapeWobbles_.upload(tapeWobble_);
  if (!block) return false;
  encoder.setFragmentBuffer(block->buffer, block->offset, 1);
  return true;
}

bool PixelPresenter::draw(const gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer,
                          const PixelPresenterUniforms& u, PixelPresentStyle::ModeB look,
                          const std::vector<gpu::Region>& regions) {
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  if (!encoder) return false;
  // The look's own texture when it is made for this look (the tape's may be too large to make: the
  // general shader then fetches the canvas itself).
  const bool tape = look == PixelPresentStyle::ModeB::tape;
  const bool lookTexture = lookTexture_ && lookKind_ == int(look) && (!tape || bindTapeWobble(u, *encoder));
  // Other looks without their texture still use their own pipeline, with slot 1 given the canvas
  // texture instead.
  const bool general = tape && !lookTexture;
  encoder->setRenderPipelineState(general ? *pipeline_ : *pipelineFor(look));
  encoder->setFragmentTexture(texture_.get(), 0);
  encoder->setFragmentTexture(lookTexture ? lookTexture_.get() : texture_.get(), 1);
  encoder->setFragmentBytes(&u, sizeof u, 0);
  const gpu::Texture* into = pass.colorAttachments[0].texture;
  const int64_t whole = into ? int64_t(into->width()) * into->height() : 0;
  // No regions means one unscissored triangle over the whole target. shadedPixels_ tallies the
  // area shaded either way.
  if (regions.empty()) {
    encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    shadedPixels_ += whole;
  }
  for (const gpu::Region& r : regions) {
    encoder->setScissorRect(r);
    encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    shadedPixels_ += int64_t(r.width) * r.height;
  }
  encoder->endEncoding();
  return true;
}

void PixelPresenter::present(const PixelCanvas& canvas, const PixelPresentStyle& style, float time,
                             gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  auto& color = pass.colorAttachments[0];
  if (color.texture) {
    // Taken before the uploads, since uploadTape sizes its rows by viewport_.
    viewport_[0] = float(color.texture->width());
    viewport_[1] = float(color.texture->height());
  }
  upload(canvas);
  if (style.modeB == PixelPresentStyle::ModeB::crt || style.modeB == PixelPresentStyle::ModeB::lcd)
    uploadLook(canvas, style.modeB, style.strength);
  else if (style.modeB == PixelPresentStyle::ModeB::tape)
    uploadTape(canvas, style);
  // The caller's pass clears and stores. Only the clear-only path uses it as it is; the draws
  // below use copies with other load actions.
  color.loadAction = gpu::LoadAction::clear;
  color.storeAction = gpu::StoreAction::store;
  const bool changed = !changed_.empty();
  // changedBefore_ records whether the previous frame's upload changed anything.
  const bool changedBefore = changedBefore_;
  changedBefore_ = changed;
  if (!pipeline_ || !texture_) {
    // Nothing to draw, but the target must not keep an earlier frame.
    commandBuffer.encodeClearOnly(pass);
    imageValid_ = false;
    return;
  }
  const PixelPresenterUniforms u = uniforms(canvas, style, time, viewport_[0], viewport_[1]);
  // The triangle writes every pixel without blending (borders in the style's colour), so the clear
  // would only be overwritten: the draw skips it, which on llvmpipe saves a pass over the target.
  gpu::RenderPassDescriptor direct = pass;
  direct.colorAttachments[0].loadAction = gpu::LoadAction::dontCare;
  gpu::Texture* target = color.texture;
  // The tape look moves with time; a multisample or resolving target cannot take a copy.
  const bool keep = style.modeB != PixelPresentStyle::ModeB::tape && target && target->sampleCount() == 1 &&
                    color.storeAction == gpu::StoreAction::store && target->pixelFormat() == gpu::PixelFormat::bgra8Unorm;
  // A kept image needs a single-sample, stored BGRA8 target that copyTexture can write. image_ is
  // remade whenever the target's size changes, which also invalidates it.
  if (keep && (!image_ || image_->width() != target->width() || image_->height() != target->height())) {
    image_ = device_->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                   .width = target->width(),
                                   .height = target->height(),
                                   .sampleCount = 1,
                                   .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
    imageValid_ = false;
  }
  if (!keep || !image_) {
    imageValid_ = false;
    draw(direct, commandBuffer, u, style.modeB, {});
    return;
  }
  // The key covers every input of the picture except time and viewport. A viewport change means a
  // new target size and so a new image.
  const std::array<float, 8> key{u.canvasSize[0], u.canvasSize[1], u.color[0], u.color[1], u.color[2],
                                 u.mode[0],       u.mode[1],       u.mode[2]};
  if (key != imageKey_) imageValid_ = false;
  std::vector<gpu::Region> regions;
  int64_t area = 0;
  if (imageValid_) {
    for (const Span& s : changed_) {
      gpu::Region r = drawableRegion(s, canvas.width(), canvas.height(), style.modeA, target->width(), target->height());
      if (r.width <= 0 || r.height <= 0) continue;
      regions.push_back(r);
      area += int64_t(r.width) * r.height;
    }
    // The image is valid and no region changed, so a copy alone gives the target the kept picture.
    if (regions.empty()) {
      commandBuffer.copyTexture(*image_, *target);
      return;
    }
  }
  // most means the image must be redrawn whole, or the regions cover over half the target.
  // Example: 1,100,000 × 2 > 1920 × 1080 = 2,073,600.
  const bool most = !imageValid_ || area * 2 > int64_t(target->width()) * target->height();
  // Trace: on the first frame the image is invalid and the canvas changed, but changedBefore is
  // false, so the image is drawn and copied. If the next frame changes again, the direct draw is
  // used and the image is marked invalid.
  if (most && changed && changedBefore) {
    // A canvas redrawn from frame to frame: the kept image would only add a copy.
    imageValid_ = false;
    draw(direct, commandBuffer, u, style.modeB, {});
    return;
  }
  gpu::RenderPassDescriptor into;
  // Partial redraws load the rest of the image. A whole redraw needs no load.
  into.colorAttachments[0] = {.texture = image_.get(),
                              .loadAction = most ? gpu::LoadAction::dontCare : gpu::LoadAction::load,
                              .storeAction = gpu::StoreAction::store};
  if (most) regions.clear();
  imageValid_ = draw(into, commandBuffer, u, style.modeB, regions);
  imageKey_ = key;
  // A failed draw or copy leaves the target unwritten, so it is drawn directly.
  if (!imageValid_ || !commandBuffer.copyTexture(*image_, *target)) {
    imageValid_ = false;
    draw(direct, commandBuffer, u, style.modeB, {});
  }
}

} // namespace noctivar::engine
