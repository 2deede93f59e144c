// Shared set-up of the GL tests: one device per test program and small shaders of our own.
#pragma once

#include "engine/gpu/Gpu.h"
#include "engine/shaders/ShaderLibrary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace noctivar::gpu::testing {

// A function-local static: Device::create runs once, on the first call, and every later test gets
// the same device; a null device is reported as a test failure on each call.
inline Device& device() {
  static std::unique_ptr<Device> d = Device::create();
  if (!d) ADD_FAILURE() << "no GPU device (EGL surfaceless / llvmpipe)";
  return *d;
}

inline const engine::ShaderLibrary& library() {
  // Built once from in-memory sources, looked up by the names here; fill_vertex pulls in
  // common.glsl, whose fullScreen gives vertices (-1,-1), (3,-1) and (-1,3), one triangle covering
  // the whole clip square, so a 3-vertex draw fills every pixel.
  static const engine::ShaderLibrary lib({
      {"common.glsl", "vec4 fullScreen(int i) { return vec4(i == 1 ? 3.0 : -1.0, i == 2 ? 3.0 : -1.0, 0.0, 1.0); }\n"},
      {"fill_vertex.vert", "#include \"common.glsl\"\nvoid main() { gl_Position = fullScreen(gl_VertexID); }\n"},
      // A rectangle in clip space (x0, y0, x1, y1) at depth z, as a strip of 4.
      {"quad_vertex.vert", R"(
layout(std140, VERTEX_BYTES(0)) uniform Quad { vec4 rect; vec4 depth; };
void main() {
  int i = gl_VertexID;
  gl_Position = vec4((i & 1) == 0 ? rect.x : rect.z, (i & 2) == 0 ? rect.y : rect.w, depth.x, 1.0);
})"},
      {"color_fragment.frag", R"(
layout(std140, FRAGMENT_BYTES(0)) uniform Color { vec4 color; };
out vec4 fragColor;
void main() { fragColor = color; })"},
      {"texture_fragment.frag", R"(
layout(FRAGMENT_TEXTURE(0)) uniform sampler2D image;
out vec4 fragColor;
void main() { fragColor = texture(image, gl_FragCoord.xy / vec2(textureSize(image, 0))); })"},
      {"fragcoord_fragment.frag", R"(
out vec4 fragColor;
void main() { fragColor = vec4(gl_FragCoord.y < 2.0 ? 1.0 : 0.0, 0.0, 0.0, 1.0); })"},
      // Instances from vertex buffer 0: one rect and colour each.
      {"instanced_vertex.vert", R"(
struct Item { vec4 rect; vec4 color; };
layout(std430, VERTEX_BUFFER(0)) readonly buffer Items { Item items[]; };
out vec4 vColor;
void main() {
  Item it = items[gl_InstanceID];
  int i = gl_VertexID;
  gl_Position = vec4((i & 1) == 0 ? it.rect.x : it.rect.z, (i & 2) == 0 ? it.rect.y : it.rect.w, 0.0, 1.0);
  vColor = it.color;
})"},
      // Positions from vertex buffer 0, one per index; colour from the instance's entry in buffer 1.
      {"indexed_vertex.vert", R"(
layout(std430, VERTEX_BUFFER(0)) readonly buffer Points { vec4 points[]; };
layout(std430, VERTEX_BUFFER(1)) readonly buffer Colors { vec4 colors[]; };
out vec4 vColor;
void main() { gl_Position = points[gl_VertexID]; vColor = colors[gl_InstanceID]; })"},
      {"varying_fragment.frag", "in vec4 vColor;\nout vec4 fragColor;\nvoid main() { fragColor = vColor; }\n"},
      // The mean of a multisample texture's samples, texel for pixel.
      {"sample_mean_fragment.frag", R"(
layout(FRAGMENT_TEXTURE(0)) uniform sampler2DMS image;
out vec4 fragColor;
void main() {
  vec4 sum = vec4(0.0);
  for (int i = 0; i < textureSamples(image); ++i) sum += texelFetch(image, ivec2(gl_FragCoord.xy), i);
  fragColor = sum / float(textureSamples(image));
})"},
  });
  return lib;
}

// samples must equal the pass's sample count, and depth only sets the attachment format to
// depth32Float, otherwise invalid for no depth attachment. A failed build records the compiler's
// text as a test failure and returns null.
inline std::unique_ptr<RenderPipelineState> pipeline(const char* vs, const char* fs, int samples = 1,
                                                     BlendDescriptor blend = {}, bool depth = false) {
  RenderPipelineDescriptor d;
  d.label = std::string(vs) + "/" + fs;
  // Both names must exist in library(): function() is dereferenced without a check.
  d.vertexFunction = *library().function(vs);
  d.fragmentFunction = *library().function(fs);
  d.sampleCount = samples;
  d.blending = blend;
  d.depthPixelFormat = depth ? PixelFormat::depth32Float : PixelFormat::invalid;
  std::string error;
  auto p = device().makeRenderPipelineState(d, &error);
  EXPECT_TRUE(p) << error;
  return p;
}

// Only single-sample targets get shaderRead, so a multisample target here cannot be bound as a
// fragment texture.
inline std::unique_ptr<Texture> target(int w, int h, int samples = 1, PixelFormat f = PixelFormat::bgra8Unorm) {
  return device().makeTexture({.pixelFormat = f, .width = w, .height = h, .sampleCount = samples,
                               .usage = TextureUsage::renderTarget | (samples == 1 ? TextureUsage::shaderRead : TextureUsage::unknown)});
}

// BGRA bytes of a whole texture, row 0 first.
inline std::vector<uint8_t> pixels(const Texture& t) {
  std::vector<uint8_t> out(size_t(t.width()) * t.height() * 4);
  // A row stride of width × 4 means tightly packed rows; a failed read leaves zeros and records a
  // failure.
  EXPECT_TRUE(t.getBytes(out.data(), size_t(t.width()) * 4, {0, 0, t.width(), t.height()}));
  return out;
}

struct BGRA {
  // Channels are held as int so comparisons and failure messages show numbers.
  int b, g, r, a;
  friend bool operator==(const BGRA&, const BGRA&) = default;
};
inline std::ostream& operator<<(std::ostream& o, const BGRA& p) {
  return o << "BGRA(" << p.b << "," << p.g << "," << p.r << "," << p.a << ")";
}
inline BGRA at(const std::vector<uint8_t>& px, int width, int x, int y) {
  // Index into tightly packed rows: in a width-4 image pixel (3, 1) starts at (1 × 4 + 3) × 4 =
  // 28.
  const size_t i = (size_t(y) * width + x) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

// Matches quad_vertex's std140 Quad block: rect is (x0, y0, x1, y1) in clip space and depth.x is
// z. Vertex i takes x from bit 0 and y from bit 1, so a strip of 4 covers the rectangle; depth is
// padded to four floats to keep the block's 32-byte layout.
struct Quad {
  float rect[4];
  float depth[4];
};
// Matches color_fragment's Color block: one vec4, red first.
struct Color {
  float rgba[4];
};

} // namespace noctivar::gpu::testing
