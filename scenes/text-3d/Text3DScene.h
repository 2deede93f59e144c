// The "text-3d" scene: a word or short phrase in heavy type that floats in the middle of the screen
// and turns in space with a visible thickness. The text is painted once into a texture; the
// thickness is 48 instanced, depth-tested quads (slices) of it stacked through the depth, each
// trimmed to the box of the ink.
#pragma once

#include "engine/FixedStep.h"
#include "engine/Float4x4.h"
#include "engine/Scene.h"
#include "engine/gfx2d/Bitmap.h"
#include "scenes/shared/SolidPass.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::scenes {

class Text3DScene final : public engine::Scene {
public:
  // Vertex bytes 0 and the same bytes as fragment bytes 0.
  struct Uniforms {
    engine::Float4x4 modelViewProjection;
    engine::Float4x4 model;
    engine::Float4 params; // (textAspect × depth, slices, surface, time modulo shaderTimePeriod)
    engine::Float4 color;  // (r, g, b, 1)
  };
  static_assert(sizeof(Uniforms) == 160);

  // The painted text and the shape of its quad.
  struct TextImage {
    gfx2d::Bitmap bitmap;
    float textAspect = 1; // width / height of the text at full size
    double fontSize = 0;  // 220, or less when the full size would not fit a texture
  };

  static constexpr int slices = 48;
  static constexpr int maxGraphemes = 24;
  static constexpr double fontSize = 220;
  static constexpr int textHeight = 300;
  // The shaders use time only in motions that repeat within this many seconds.
  static constexpr double shaderTimePeriod = 20;

  static const engine::SceneDescriptor& descriptor();
  // A null device gives a scene without GPU objects: its time runs, and its render only clears.
  Text3DScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override;
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  // White glyphs on transparent black, their ink centred: the first 24 user-perceived characters in
  // "HelveticaNeue-CondensedBlack" at 220 pixels, 300 pixels high and 60 wider than the line. A text
  // wider than maxTextureSize is painted at a smaller size into a bitmap of the same aspect.
  static TextImage renderText(std::string_view text, int maxTextureSize);
  // The texture the slices sample, texel for texel of the painted text (0xAARRGGBB): alpha the
  // coverage; red and green the outward normal of the nearest glyph edge in model x and y, as
  // 0.5 + 0.5 n (0.5, 0.5 where no edge is nearer than another); blue 0.
  static gfx2d::Bitmap shapeImage(const gfx2d::Bitmap& text);
  // The box of texels that hold ink, grown by the texel that filtering reaches, in texture
  // coordinates (u0, v0, u1, v1); empty (all 0) without ink.
  static engine::Float4 inkBox(const gfx2d::Bitmap& text);
  // Rectangles in texture coordinates (u0, v0, u1, v1) that hold every sample a slice can keep: in
  // bands of `band` texel rows, the runs of columns with ink, each grown by the texel that filtering
  // reaches; empty without ink.
  static std::vector<engine::Float4> inkRects(const gfx2d::Bitmap& text, int band = 16);
  // The rotation of the current time for the motion ("seesaw", "wobble", "tumble", else a spin).
  engine::Float4x4 rotation() const;
  Uniforms uniforms() const;
  // Marks the screen boxes of the ink rectangles through the whole thickness.
  void markSlices(gpu::TileResolve& tiles, const Uniforms& u) const;

  double time() const { return time_; }
  void setTime(double t) { time_ = t; }
  const std::string& motion() const { return motion_; }
  float surface() const { return surface_; }
  engine::Float3 color() const { return color_; }
  float depth() const { return depth_; }
  float size() const { return size_; }
  float textAspect() const { return textAspect_; }
  float aspect() const { return aspect_; }
  const gpu::Texture* texture() const { return texture_.get(); }
  engine::Float4 inkBox() const { return inkBox_; }
  bool canDraw() const { return pass_.ready() && shadePipeline_ && texture_; }
  // Off: every slice is shaded as it is drawn into a 4x multisampled target (to compare the two).
  void setShadingPass(bool on) { shadingPass_ = on; }

private:
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  std::string motion_;
  float surface_;
  engine::Float3 color_;
  float depth_;
  float size_;
  float textAspect_ = 1;
  float aspect_ = 16.0f / 9.0f;
  engine::Float4 inkBox_{0, 0, 0, 0};
  std::vector<engine::Float4> inkRects_;
  void drawSlices(gpu::RenderCommandEncoder& encoder, const Uniforms& u) const;
  void drawPlain(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer, const Uniforms& u);

  gpu::Device* device_;
  // The slices leave only their numbers, one sample per pixel, and one pass over the tiles they
  // reached shades each pixel, with four samples' worth where a slice's quad ends inside it:
  // shading every slice costs a software rasteriser the shader on each pixel of the text about
  // once per slice, and four samples everywhere cost it four depth tests and writes per fragment.
  SolidPass pass_;
  std::unique_ptr<gpu::RenderPipelineState> shadePipeline_;
  std::unique_ptr<SolidPass> plainPass_; // 4x, every slice shaded: made for comparisons
  bool shadingPass_ = true;
  // The clear and shading only where the slices' screen box reaches.
  gpu::TileResolve tiles_;
  std::unique_ptr<gpu::Texture> texture_;
};

} // namespace noctivar::scenes
