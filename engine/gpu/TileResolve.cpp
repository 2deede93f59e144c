/*
 * Marks which square tiles of a target need work, merges the marked tiles into rectangles, and
 * draws only those rectangles: a clear of colour and depth, or a resolve of a multisample texture
 * into a single-sample destination, either replacing it or blended over a copied backdrop. Call
 * begin with the target size first, then the mark functions, then the drawing calls. regions()
 * caches its merge in regions_ until a mark or begin clears regionsValid_. Pipelines are made on
 * first use per sample count and kept, and drawRegions feeds every drawing path the same rectangle
 * batches.
 */
#include "engine/gpu/TileResolve.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

namespace noctivar::gpu {

namespace {

// Rectangles go to the shaders as vertex bytes: 4096 bytes hold 256 of them per draw.
constexpr int rectsPerDraw = 256;

// Binding numbers follow the layer's model: vertex bytes i -> i, fragment bytes i -> 8 + i.
constexpr const char* rectVertex = R"(#version 450 core
layout(std140, binding = 0) uniform TileRects { vec4 rects[256]; };
layout(std140, binding = 1) uniform TileTarget { vec4 targetSize; };
void main() {
  vec4 r = rects[gl_InstanceID];
  // A strip of 4: (x0, y0) (x1, y0) (x0, y1) (x1, y1), in pixels from the top-left corner.
  vec2 p = vec2((gl_VertexID & 1) != 0 ? r.z : r.x, (gl_VertexID & 2) != 0 ? r.w : r.y);
  // At the far plane: the clear writes depth 1 without writing gl_FragDepth, which would cost
  // every sample a depth value of its own.
  gl_Position = vec4(2.0 * p.x / targetSize.x - 1.0, 1.0 - 2.0 * p.y / targetSize.y, 1.0, 1.0);
}
)";

// Fragment bytes 0 arrive at uniform binding 8, so this colour is the one clear() passes with
// setFragmentBytes index 0.
constexpr const char* clearFragment = R"(#version 450 core
layout(std140, binding = 8) uniform TileClear { vec4 clearColor; };
layout(location = 0) out vec4 fragColor;
void main() { fragColor = clearColor; }
)";

// SAMPLES is defined in front: a constant count lets the compiler unroll the fetches. One sample
// comes from a plain texture (texelFetch's last argument is then its level).
constexpr const char* resolveFragment = R"(
#if SAMPLES == 1
layout(binding = 0) uniform sampler2D samples;
#else
layout(binding = 0) uniform sampler2DMS samples;
#endif
layout(std140, binding = 8) uniform TileWeight { vec4 weight; };
layout(location = 0) out vec4 fragColor;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 sum = vec4(0.0);
  for (int i = 0; i < SAMPLES; ++i) sum += texelFetch(samples, p, i);
  fragColor = sum * (weight.x / float(SAMPLES));
}
)";

// Every tile pipeline shares the rectangle vertex shader. With `depth` the pipeline is made for a
// depth32Float attachment, with no depth attachment otherwise.
std::unique_ptr<RenderPipelineState> makePipeline(Device* device, const char* label, const char* fragment,
                                                  int sampleCount, BlendDescriptor blending, bool depth) {
  RenderPipelineDescriptor d;
  d.label = label;
  d.vertexFunction = {"tile_rect_vertex", ShaderStage::vertex, rectVertex};
  d.fragmentFunction = {label, ShaderStage::fragment, fragment};
  d.sampleCount = sampleCount;
  d.blending = blending;
  d.depthPixelFormat = depth ? PixelFormat::depth32Float : PixelFormat::invalid;
  return device->makeRenderPipelineState(d);
}

// Distance from P to the nearest point of segment AB: P is projected onto the line, with t clamped
// to [0, 1] so the ends count. A zero-length segment gives t = 0, the distance to A.
float distanceToSegment(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay, length2 = dx * dx + dy * dy;
  const float t = length2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / length2, 0.0f, 1.0f) : 0.0f;
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

} // namespace

// Tiles are at least 4 pixels. begin(1, 1) leaves a single unmarked tile, so the mask is sized
// even before the first real begin.
TileResolve::TileResolve(Device* device, int tileSize) : device_(device), tile_(std::max(tileSize, 4)) {
  begin(1, 1);
}

TileResolve::~TileResolve() = default;

// Sizes below 1 become 1. The tile counts round up, so a partial tile covers the right and bottom
// edges. Example: width 100 and tile 16 give 7 columns, the last holding pixels 96 to 99. Every
// tile starts unmarked.
void TileResolve::begin(int width, int height) {
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  columns_ = (width_ + tile_ - 1) / tile_;
  rows_ = (height_ + tile_ - 1) / tile_;
  mask_.assign(size_t(columns_) * size_t(rows_), 0);
  regionsValid_ = false;
}

// Out-of-range tiles read as unmarked rather than indexing outside the mask.
bool TileResolve::marked(int column, int row) const {
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return false;
  return mask_[size_t(row) * size_t(columns_) + size_t(column)] != 0;
}

void TileResolve::markAll() {
  std::fill(mask_.begin(), mask_.end(), uint8_t(1));
  regionsValid_ = false;
}

// The column and row bounds are inclusive and must already lie inside the grid. Callers clamp
// them, since nothing here checks.
void TileResolve::markTiles(int c0, int r0, int c1, int r1) {
  for (int r = r0; r <= r1; ++r)
    std::fill(mask_.begin() + ptrdiff_t(r) * columns_ + c0, mask_.begin() + ptrdiff_t(r) * columns_ + c1 + 1,
              uint8_t(1));
  regionsValid_ = false;
}

// A NaN coordinate marks everything rather than risk missing pixels. The box grows by one pixel on
// each side. Example with tile 16 and width 100: x from 10 to 20 becomes 9 to 21, giving columns 0
// to 1. A box wholly outside the target marks nothing.
void TileResolve::markBox(float x0, float y0, float x1, float y1) {
  if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) return markAll();
  std::tie(x0, x1) = std::pair(std::min(x0, x1) - 1, std::max(x0, x1) + 1);
  std::tie(y0, y1) = std::pair(std::min(y0, y1) - 1, std::max(y0, y1) + 1);
  if (x1 < 0 || y1 < 0 || x0 >= float(width_) || y0 >= float(height_)) return;
  const int c0 = int(std::max(x0, 0.0f)) / tile_, c1 = std::min(int(std::min(x1, float(width_))) / tile_, columns_ - 1);
  const int r0 = int(std::max(y0, 0.0f)) / tile_, r1 = std::min(int(std::min(y1, float(height_))) / tile_, rows_ - 1);
  markTiles(c0, r0, c1, r1);
}

// A NaN input marks everything, and a negative reach counts as 0. Reach gets the same one-pixel
// margin that markBox adds.
void TileResolve::markCapsule(float ax, float ay, float bx, float by, float reach) {
  if (std::isnan(ax) || std::isnan(ay) || std::isnan(bx) || std::isnan(by) || std::isnan(reach)) return markAll();
  reach = std::max(reach, 0.0f) + 1;
  const float x0 = std::min(ax, bx) - reach, x1 = std::max(ax, bx) + reach;
  const float y0 = std::min(ay, by) - reach, y1 = std::max(ay, by) + reach;
  if (x1 < 0 || y1 < 0 || x0 >= float(width_) || y0 >= float(height_)) return;
  const int c0 = int(std::max(x0, 0.0f)) / tile_, c1 = std::min(int(std::min(x1, float(width_))) / tile_, columns_ - 1);
  const int r0 = int(std::max(y0, 0.0f)) / tile_, r1 = std::min(int(std::min(y1, float(height_))) / tile_, rows_ - 1);
  // Small capsules: the box is as good as the distance test and cheaper.
  if (c1 - c0 <= 1 || r1 - r0 <= 1) return markTiles(c0, r0, c1, r1);
  // 0.7072 is just over half a tile's diagonal, √2/2 ≈ 0.7071. A tile whose centre lies within
  // reach plus that distance may hold a pixel within reach of the segment.
  const float slack = reach + 0.7072f * float(tile_); // from a tile's centre to its corners
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c)
      if (distanceToSegment((float(c) + 0.5f) * float(tile_), (float(r) + 0.5f) * float(tile_), ax, ay, bx, by) <=
          slack)
        mask_[size_t(r) * size_t(columns_) + size_t(c)] = 1;
  regionsValid_ = false;
}

// Points are clip-space (x, y, z, w). Each is divided by w and mapped to pixels with y flipped,
// because row 0 is the top. Example: (0, 0, 0, 1) on 320x180 lands at (160, 90). A w at or below
// 1e-6, or NaN, has no usable projection, so everything is marked.
void TileResolve::markClipHull(std::span<const std::array<float, 4>> points) {
  if (points.empty()) return;
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto& p : points) {
    if (!(p[3] > 1e-6f)) return markAll(); // at or behind the eye, or NaN
    const float x = (p[0] / p[3] + 1) * 0.5f * float(width_), y = (1 - p[1] / p[3]) * 0.5f * float(height_);
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  markBox(x0, y0, x1, y1);
}

// Each row's runs of marked tiles become rectangles. A run with the same x and width as a
// rectangle that ended on the row above extends that rectangle downwards instead. Example with
// tile 16: columns 2 to 3 marked on rows 0 and 1 give one region {32, 0, 32, 32}. If row 1 ran
// over columns 2 to 4, it would start a new region {32, 16, 48, 16}.
const std::vector<Region>& TileResolve::regions() {
  if (regionsValid_) return regions_;
  regions_.clear();
  // Rectangles still growing downwards: they end on the row above and may take an equal run of this one.
  std::vector<size_t> open, next;
  for (int r = 0; r < rows_; ++r) {
    next.clear();
    size_t o = 0;
    for (int c = 0; c < columns_;) {
      if (!mask_[size_t(r) * size_t(columns_) + size_t(c)]) {
        ++c;
        continue;
      }
      int end = c;
      while (end < columns_ && mask_[size_t(r) * size_t(columns_) + size_t(end)]) ++end;
      const int x0 = c * tile_, x1 = std::min(end * tile_, width_);
      while (o < open.size() && regions_[open[o]].x < x0) ++o;
      // The bottom row's height is clipped to the target, as x1 is clipped to its width.
      const int y1 = std::min((r + 1) * tile_, height_);
      if (o < open.size() && regions_[open[o]].x == x0 && regions_[open[o]].width == x1 - x0) {
        regions_[open[o]].height = y1 - regions_[open[o]].y;
        next.push_back(open[o]);
      } else {
        regions_.push_back({x0, r * tile_, x1 - x0, y1 - r * tile_});
        next.push_back(regions_.size() - 1);
      }
      c = end;
    }
    open.swap(next);
  }
  regionsValid_ = true;
  return regions_;
}

// Fraction of the target's pixels inside the regions, from 0 to 1. Regions never overlap, so their
// areas add.
double TileResolve::coverage() {
  double area = 0;
  for (const Region& r : regions()) area += double(r.width) * r.height;
  return area / (double(width_) * height_);
}

// Sample counts of 0 or below, or past the cache, give null, and so does a missing device. The
// pipeline's sample count must equal the pass target's.
const RenderPipelineState* TileResolve::clearPipeline(int sampleCount) {
  if (!device_ || sampleCount < 1 || sampleCount >= int(clearPipelines_.size())) return nullptr;
  auto& p = clearPipelines_[size_t(sampleCount)];
  if (!p) p = makePipeline(device_, "tile_clear_fragment", clearFragment, sampleCount, {}, true);
  return p.get();
}

// The destination is single-sample, so the pipeline's sample count is 1 and the source's count
// only sets SAMPLES. `over` blends premultiplied colour over what the destination holds.
const RenderPipelineState* TileResolve::resolvePipeline(int sampleCount, bool over) {
  if (!device_ || sampleCount < 1 || sampleCount >= int(clearPipelines_.size())) return nullptr;
  auto& p = (over ? resolveOverPipelines_ : resolvePipelines_)[size_t(sampleCount)];
  if (p) return p.get();
  const std::string source =
      "#version 450 core\n#define SAMPLES " + std::to_string(sampleCount) + "\n" + resolveFragment;
  BlendDescriptor blending;
  if (over)
    blending = {.enabled = true,
                .sourceRGB = BlendFactor::one,
                .destinationRGB = BlendFactor::oneMinusSourceAlpha,
                .sourceAlpha = BlendFactor::one,
                .destinationAlpha = BlendFactor::oneMinusSourceAlpha};
  p = makePipeline(device_, "tile_resolve_fragment", source.c_str(), 1, blending, false);
  return p.get();
}

// Target size goes in vertex bytes 1 and up to 256 rectangles in vertex bytes 0, with 256 × 16
// bytes filling the 4096-byte limit. Each instance draws one rectangle as a 4-vertex strip.
// Example: 600 regions take draws of 256, 256 and 88 instances.
void TileResolve::drawRegions(RenderCommandEncoder& encoder, int width, int height) {
  const float size[4] = {float(width), float(height), 0, 0};
  encoder.setVertexBytes(size, sizeof size, 1);
  const auto& all = regions();
  std::array<float, 4 * rectsPerDraw> rects;
  for (size_t first = 0; first < all.size(); first += rectsPerDraw) {
    const size_t n = std::min(all.size() - first, size_t(rectsPerDraw));
    for (size_t i = 0; i < n; ++i) {
      const Region& r = all[first + i];
      rects[4 * i] = float(r.x), rects[4 * i + 1] = float(r.y);
      rects[4 * i + 2] = float(r.x + r.width), rects[4 * i + 3] = float(r.y + r.height);
    }
    encoder.setVertexBytes(rects.data(), n * 4 * sizeof(float), 0);
    encoder.drawPrimitives(PrimitiveType::triangleStrip, 0, 4, int(n));
  }
}

// The rectangles sit at depth 1 with depth test always and depth write on, so they reset colour
// and depth inside the regions only. The default depth state, always passing and writing nothing,
// is restored for whatever the caller draws next.
void TileResolve::clear(RenderCommandEncoder& encoder, ClearColor color) {
  if (!device_ || regions().empty()) return;
  if (!writeDepth_) writeDepth_ = device_->makeDepthStencilState({CompareFunction::always, true});
  if (!defaultDepth_) defaultDepth_ = device_->makeDepthStencilState({});
  const RenderPipelineState* pipeline = clearPipeline(encoder.targetSampleCount());
  if (!pipeline || !writeDepth_ || !defaultDepth_) return;
  encoder.setRenderPipelineState(*pipeline);
  encoder.setDepthStencilState(*writeDepth_);
  encoder.setCullMode(CullMode::none);
  const float c[4] = {float(color.red), float(color.green), float(color.blue), float(color.alpha)};
  encoder.setFragmentBytes(c, sizeof c, 0);
  drawRegions(encoder, encoder.targetWidth(), encoder.targetHeight());
  encoder.setDepthStencilState(*defaultDepth_);
}

// With `outside`, the pass clears the whole destination to it and then draws the regions over it.
// Without it, the pass loads the destination as it is. If the pipeline is null there is nothing to
// draw, but a clear still runs when `outside` is given.
void TileResolve::drawInto(CommandBuffer& commandBuffer, Texture& destination, const ClearColor* outside,
                            const RenderPipelineState* pipeline,
                            const std::function<void(RenderCommandEncoder&)>& bind) {
  if (!device_) return;
  const bool draws = pipeline && !regions().empty();
  // Kept as it is, a destination needs no pass when nothing is drawn.
  if (!outside && !draws) return;
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {.texture = &destination,
                              .loadAction = outside ? LoadAction::clear : LoadAction::load,
                              .storeAction = StoreAction::store,
                              .clearColor = outside ? *outside : ClearColor{}};
  RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  if (!encoder) return;
  if (draws) {
    encoder->setRenderPipelineState(*pipeline);
    bind(*encoder);
    drawRegions(*encoder, destination.width(), destination.height());
  }
  encoder->endEncoding();
}

void TileResolve::resolve(CommandBuffer& commandBuffer, const Texture& samples, Texture& destination,
                          ClearColor outside) {
  if (!device_) return;
  const float weight[4] = {1, 0, 0, 0};
  // A weight of 1 makes each pixel the plain average of its samples.
  drawInto(commandBuffer, destination, &outside, resolvePipeline(samples.sampleCount(), false),
           [&](RenderCommandEncoder& e) {
             e.setFragmentTexture(&samples, 0, {.filter = SamplerFilter::nearest});
             e.setFragmentBytes(weight, sizeof weight, 0);
           });
}

void TileResolve::resolveWith(CommandBuffer& commandBuffer, Texture& destination, ClearColor outside,
                              const RenderPipelineState& pipeline,
                              const std::function<void(RenderCommandEncoder&)>& bind) {
  drawInto(commandBuffer, destination, &outside, &pipeline, bind);
}

void TileResolve::resolveWithOver(CommandBuffer& commandBuffer, Texture& destination, const Texture& backdrop,
                                  const RenderPipelineState& pipeline,
                                  const std::function<void(RenderCommandEncoder&)>& bind) {
  // copyTexture fails unless both textures are single-sample, of one format and one size. Then
  // nothing is drawn and the destination is left unchanged.
  if (!device_ || !commandBuffer.copyTexture(backdrop, destination)) return;
  drawInto(commandBuffer, destination, nullptr, &pipeline, bind);
}

// `weight` scales the averaged premultiplied colour before blending. Example: weight 0.5 over an
// opaque red average gives (0.5, 0, 0, 0.5), so the result is half red and half backdrop.
void TileResolve::resolveOver(CommandBuffer& commandBuffer, const Texture& samples, Texture& destination,
                              const Texture& backdrop, float weight) {
  if (!device_ || !commandBuffer.copyTexture(backdrop, destination)) return;
  const float bytes[4] = {weight, 0, 0, 0};
  drawInto(commandBuffer, destination, nullptr, resolvePipeline(samples.sampleCount(), true),
           [&](RenderCommandEncoder& e) {
             e.setFragmentTexture(&samples, 0, {.filter = SamplerFilter::nearest});
             e.setFragmentBytes(bytes, sizeof bytes, 0);
           });
}

} // namespace noctivar::gpu
