// Multisampled drawing that pays for its samples only where it drew: on a software rasteriser a
// full multisample clear and resolve cost more than most scenes' drawing, so both are limited to
// the screen tiles the caller marks as reachable by its draws.
//
// One frame:
//
//   tiles.begin(width, height);                      // nothing marked
//   tiles.markBox(...), tiles.markCapsule(...), ...  // every pixel the draws may cover (a superset)
//   pass.colorAttachments[0] = {.texture = samples, .loadAction = dontCare, .storeAction = store};
//   pass.depthAttachment = {.texture = depth, .loadAction = dontCare};     // when there is depth
//   auto* enc = cb->renderCommandEncoder(pass);
//   tiles.clear(*enc, clearColor);                   // the marked tiles' samples, and their depth to 1
//   ... draws ...
//   enc->endEncoding();
//   tiles.resolve(*cb, *samples, drawable, clearColor);  // outside the tiles: the clear colour
//   or tiles.resolveOver(*cb, *samples, drawable, backdrop): samples drawn over transparent black
//      (premultiplied, or added with alpha kept 0) laid over a single-sample backdrop of the same size
//
// The result equals a full clear and resolve whenever every drawn sample lies in a marked tile.
#pragma once

#include "engine/gpu/Gpu.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace noctivar::gpu {

class TileResolve {
public:
  // Null device: marking works, the GPU calls do nothing. Tiles are tileSize pixels square (at least 4).
  explicit TileResolve(Device* device, int tileSize = 16);
  ~TileResolve();
  TileResolve(const TileResolve&) = delete;
  TileResolve& operator=(const TileResolve&) = delete;

  // Starts a frame for a target of width × height pixels (sizes below 1 count as 1): no tile marked.
  void begin(int width, int height);
  // Coordinates are pixels from the top-left corner. Every mark widens by one pixel, for the samples
  // of edge pixels; a NaN coordinate marks everything.
  void markAll();
  void markBox(float x0, float y0, float x1, float y1);
  // Every pixel within `reach` of the segment a-b.
  void markCapsule(float ax, float ay, float bx, float by, float reach);
  // The screen box of clip-space points (x, y, z, w): their hull holds what is drawn; everything when
  // a point lies at or behind the eye (w not above 0), where projecting gives no bound.
  void markClipHull(std::span<const std::array<float, 4>> points);

  int width() const { return width_; }
  int height() const { return height_; }
  int tileSize() const { return tile_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  bool marked(int column, int row) const;
  // The marked tiles as disjoint rectangles (runs of a row, merged with equal runs of the rows
  // below), clipped to the target.
  const std::vector<Region>& regions();
  // Share of the target's pixels inside the regions, 0...1.
  double coverage();

  // Inside an open pass over the multisample target (and its depth, when it has one): sets the
  // marked tiles' samples to `color` and their depth to 1. Leaves the encoder with the default depth
  // state and no culling; set a pipeline before drawing.
  void clear(RenderCommandEncoder& encoder, ClearColor color);
  // Between passes: `destination` (single-sample, the size of `samples`) becomes `outside` except in
  // the marked tiles, which get the mean of their samples (a single-sample `samples` is copied).
  void resolve(CommandBuffer& commandBuffer, const Texture& samples, Texture& destination, ClearColor outside);
  // Between passes: `destination` becomes `backdrop` (single-sample, same size) with the marked tiles'
  // sample means, times `weight`, laid over it (weight × (colour + (1 - alpha) × backdrop) + (1 - weight)
  // × backdrop for premultiplied samples): a weight below 1 fades what was drawn as a whole.
  void resolveOver(CommandBuffer& commandBuffer, const Texture& samples, Texture& destination,
                   const Texture& backdrop, float weight = 1);
  // Between passes: `destination` becomes `outside` except in the marked tiles, which `pipeline`
  // (single-sample, no depth) fills. Its vertex function takes the tiles as rectangles, one per
  // instance of a strip of 4 (vertex bytes 0: up to 256 vec4 of x0, y0, x1, y1 in pixels from the
  // top-left corner; vertex bytes 1: the target's width and height), as the engine's
  // tile_rects_vertex does; `bind` sets the rest.
  void resolveWith(CommandBuffer& commandBuffer, Texture& destination, ClearColor outside,
                   const RenderPipelineState& pipeline, const std::function<void(RenderCommandEncoder&)>& bind);
  // The same, but `destination` becomes `backdrop` (single-sample, same size) outside the tiles and
  // under what `pipeline` draws in them (a blending pipeline lays its pixels over the backdrop).
  void resolveWithOver(CommandBuffer& commandBuffer, Texture& destination, const Texture& backdrop,
                       const RenderPipelineState& pipeline, const std::function<void(RenderCommandEncoder&)>& bind);

private:
  void markTiles(int c0, int r0, int c1, int r1);
  void drawRegions(RenderCommandEncoder& encoder, int width, int height);
  // One pass into `destination`, cleared to *outside (kept when null), that draws the regions with
  // `pipeline` after `bind` (nothing drawn without a pipeline or regions).
  void drawInto(CommandBuffer& commandBuffer, Texture& destination, const ClearColor* outside,
                const RenderPipelineState* pipeline, const std::function<void(RenderCommandEncoder&)>& bind);
  const RenderPipelineState* clearPipeline(int sampleCount);
  const RenderPipelineState* resolvePipeline(int sampleCount, bool over);
  Device* device_;
  int tile_;
  int width_ = 1, height_ = 1, columns_ = 1, rows_ = 1;
  std::vector<uint8_t> mask_;
  std::vector<Region> regions_;
  bool regionsValid_ = false;
  std::array<std::unique_ptr<RenderPipelineState>, 5> clearPipelines_; // by sample count (1, 2, 4)
  std::array<std::unique_ptr<RenderPipelineState>, 5> resolvePipelines_;     // by sample count
  std::array<std::unique_ptr<RenderPipelineState>, 5> resolveOverPipelines_; // by sample count
  std::unique_ptr<DepthStencilState> writeDepth_;
  std::unique_ptr<DepthStencilState> defaultDepth_;
};

} // namespace noctivar::gpu
