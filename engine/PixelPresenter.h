// Shows a PixelCanvas: one full-screen pass whose fragment shader scales the canvas to the drawable
// and gives it the scene's screen look. Looks that do not move with time are kept as an image of the
// drawable's size: a frame whose canvas did not change is a copy of that image, and a changed canvas
// redraws only the rows and columns it changed.
#pragma once

#include "engine/Float4x4.h"
#include "engine/InstanceBufferRing.h"
#include "engine/PixelCanvas.h"
#include "engine/gpu/Gpu.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace noctivar::engine {

struct PixelPresentStyle {
  // How the canvas covers the drawable.
  enum class ModeA {
    fit,   // whole canvas, aspect kept, the rest in `color`
    fill,  // stretched over the whole drawable
    cover, // aspect kept, the whole drawable covered, the overflow cut
  };
  // The screen's look.
  enum class ModeB {
    pixelated, // sharp square pixels
    crt,       // scan lines and glow, `strength` strong
    lcd,       // pixel cells with gaps and faint shadows on a backlight
    tape,      // worn video tape: wobble, tracking band, colour bleed and noise
    smooth,    // plain filtered scaling
  };
  ModeA modeA = ModeA::fit;
  ModeB modeB = ModeB::pixelated;
  Float3 color{0, 0, 0};
  float strength = 0;

  // For a canvas drawn at one fixed shape: fill while stretching it over the drawable changes its
  // width-to-height ratio by at most `maxStretch` times (16:10 and 16:9 pages on 16:10 and 16:9
  // screens), fit beyond that, so that an upright or very wide screen shows the page undistorted.
  // Fill for an empty or unknown size.
  static ModeA fillOrFit(int canvasWidth, int canvasHeight, double viewportWidth, double viewportHeight,
                         double maxStretch = 1.15);
};

// The 48-byte block at fragment bytes 0.
struct PixelPresenterUniforms {
  float viewport[2];
  float canvasSize[2];
  float color[4]; // colour, 1
  float mode[4];  // modeA, modeB, strength, time
};
static_assert(sizeof(PixelPresenterUniforms) == 48);

class PixelPresenter {
public:
  // `pipeline` as made by makePipeline (null: present only clears).
  PixelPresenter(gpu::Device* device, std::unique_ptr<gpu::RenderPipelineState> pipeline);
  // "pixel_vertex" / "pixel_fragment", sample count 1, no depth, no blending, label "pixel-present".
  static std::unique_ptr<gpu::RenderPipelineState> makePipeline(gpu::Device* device);

  // Uploads the canvas when it changed, clears colour attachment 0 (its own clear colour) and draws
  // the canvas over it. Without a pipeline or texture the pass still clears the target.
  void present(const PixelCanvas& canvas, const PixelPresentStyle& style, float time, gpu::RenderPassDescriptor& pass,
               gpu::CommandBuffer& commandBuffer);

  const gpu::Texture* texture() const { return texture_.get(); }
  const gpu::RenderPipelineState* pipeline() const { return pipeline_.get(); }
  float viewportWidth() const { return viewport_[0]; }
  float viewportHeight() const { return viewport_[1]; }
  // Canvas uploads so far: a canvas whose pixels did not change is not uploaded again, and an upload
  // carries only the rows that changed.
  int64_t uploads() const { return uploads_; }
  // Drawable pixels shaded by the look so far (copies of the kept image not counted).
  int64_t shadedPixels() const { return shadedPixels_; }
  static PixelPresenterUniforms uniforms(const PixelCanvas& canvas, const PixelPresentStyle& style, float time,
                                         float viewportWidth, float viewportHeight);
  // Texture 1 of the CRT and LCD looks for a canvas of w × h pixels (BGRA words): CRT, w × h, each
  // pixel plus 0.45 strength × the mean of its 2 × 2 neighbourhood (right and down, clamped), over
  // 1 + 0.45 strength; LCD, 2w × 2h, texel (2x + i, 2y + j) the cell (x, y) darkened by
  // 0.22 strength × its lead in luma over the cell i - 1 columns and j - 1 rows away (clamped).
  // Empty for the other looks (the tape's texture is made by tapeRow).
  static std::vector<uint32_t> lookPixels(const uint32_t* canvas, int w, int h, PixelPresentStyle::ModeB look,
                                          float strength);

  // Where output row `row` of a viewport reads a canvas of `canvasHeight` rows in the tape look (as
  // the shaders place the canvas): the red and blue come from row `red`, the filtered green blends
  // row `upper` into row `lower` by `weight`.
  struct TapeSource {
    int red = 0, upper = 0, lower = 0;
    float weight = 0;
  };
  static TapeSource tapeSource(int row, int canvasWidth, int canvasHeight, PixelPresentStyle::ModeA placement,
                               int viewportWidth, int viewportHeight);
  // Row `source` of the tape look's texture, 3 (w + 1) BGRA words: texel 3 (x + 1) + k (x from -1
  // to w - 1) holds the green of columns x and x + 1 blended between the source's rows (in g and a),
  // the red of column x + floor(0.5 + bleed) + i and the blue of column x + floor(0.5 - bleed) + j
  // (in r and b; columns clamped to the canvas), bleed = 1.2 × the clamped strength, i + j = k; in
  // the middle slot (i, j) is (1, 0) when a point moving right reaches its next red texel first, else
  // (0, 1). One fetch gives a tape pixel its filtered green and the red and blue that bleed from
  // either side.
  static void tapeRow(const uint32_t* canvas, int w, int h, float strength, TapeSource source, uint32_t* out);
  // Each output row's wobble in the tape look at `time` (uniforms u), as the general shader works it
  // out per pixel, in the same float operations: (shift in canvas pixels, grain weight times
  // strength) for rows 0 .. height - 1, four floats to a row (out holds 4 height floats; the last
  // two of each row are left alone).
  static void tapeWobble(const PixelPresenterUniforms& u, float* out);

  // A rectangle of canvas pixels [x0, x1) × [y0, y1).
  struct Span {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  // The drawable pixels that the look of canvas pixels `span` can reach (its neighbours included:
  // the glow, the cell shadows and filtering reach one canvas pixel), clipped to the drawable.
  static gpu::Region drawableRegion(Span span, int canvasWidth, int canvasHeight, PixelPresentStyle::ModeA placement,
                                    int viewportWidth, int viewportHeight);

private:
  // Uploads what changed since the last upload and lists it in changed_.
  void upload(const PixelCanvas& canvas);
  // Draws the look into `pass` (its own load action), limited to `regions` when not empty.
  bool draw(const gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer, const PixelPresenterUniforms& u,
            PixelPresentStyle::ModeB look, const std::vector<gpu::Region>& regions);

  const gpu::RenderPipelineState* pipelineFor(PixelPresentStyle::ModeB look);
  // Works out the rows' wobble at u into tapeWobbles_ and binds it; false when the viewport is too
  // tall for the shader's block or no buffer can be made.
  bool bindTapeWobble(const PixelPresenterUniforms& u, gpu::RenderCommandEncoder& encoder);

  gpu::Device* device_;
  std::unique_ptr<gpu::RenderPipelineState> pipeline_;
  // One pipeline per look, made on first use; a software rasteriser runs every branch of the
  // general shader, so a single-look shader costs it only that look.
  std::array<std::unique_ptr<gpu::RenderPipelineState>, 5> lookPipelines_;
  std::array<bool, 5> lookTried_{};
  std::unique_ptr<gpu::Texture> texture_;
  // The CRT, LCD and tape looks' per-canvas-pixel terms (the glow; the cell shadows; the bleed and
  // the filtered green), made on the CPU when the canvas, look or strength changes, so that their shaders fetch
  // fewer texels per output pixel: on a software rasteriser each fetch costs about a third of a
  // plain present.
  void uploadLook(const PixelCanvas& canvas, PixelPresentStyle::ModeB look, float strength);
  // The tape's texture: one row per output row (see tapeRow), made again when the canvas rows it
  // reads change.
  void uploadTape(const PixelCanvas& canvas, const PixelPresentStyle& style);
  // Keeps lookTexture_ at w x h; a new one starts with no look in it. False when none can be made.
  bool ensureLookTexture(int w, int h);
  std::unique_ptr<gpu::Texture> lookTexture_;
  std::vector<TapeSource> tapeSources_;
  // The rows' wobble for the tape shader (see tapeWobble), worked out per draw into a ring so that a
  // draw in flight keeps its own; the shader's block holds tapeWobbleRows rows.
  static constexpr int tapeWobbleRows = 4096;
  std::vector<float> tapeWobble_;
  InstanceBufferRing tapeWobbles_;
  std::array<float, 5> tapeKey_{};
  std::vector<uint32_t> lookPixels_;
  uint64_t lookGeneration_ = 0;
  int lookKind_ = -1;
  float lookStrength_ = 0;
  float viewport_[2] = {1920, 1080};
  uint64_t uploadedGeneration_ = 0;
  int64_t uploads_ = 0;
  int64_t shadedPixels_ = 0;
  // The canvas as uploaded, to find what a redrawn canvas really changed.
  std::vector<uint32_t> shown_;
  std::vector<Span> changed_;
  // The look at the drawable's size for `imageKey_` and the canvas in shown_ (when imageValid_).
  std::unique_ptr<gpu::Texture> image_;
  std::array<float, 8> imageKey_{};
  bool imageValid_ = false;
  bool changedBefore_ = false;
};

} // namespace noctivar::engine
