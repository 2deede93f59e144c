// The shared line drawing renders single-sample and computes the coverage of four sample points per
// pixel; these renders pin that against real four-times multisampling on the process's device.
#include "scenes/shared/LineDrawing.h"

#include "engine/MetalSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace noctivar;
using scenes::LineDrawing;
using scenes::LineSegment;
using scenes::LineUniforms;

namespace {

constexpr int W = 256;
constexpr int H = 128;

// The quads as a multisampled pipeline draws them: between the end points, the width plus half a
// pixel of soft edge on each side, the soft edge evaluated at the pixel's centre.
constexpr const char* referenceVertex = R"(#version 450 core
struct LineSegment { vec4 endpoints; vec4 color; };
layout(std430, binding = 0) readonly buffer LineSegments { LineSegment segments[]; };
layout(std140, binding = 1) uniform LineUniforms { vec2 pixelSize; vec2 bounds; float lineWidth; float unused; } u;
layout(location = 0) out float across;
layout(location = 1) flat out float extent;
layout(location = 2) flat out vec4 lineColor;
void main() {
  LineSegment s = segments[gl_InstanceID];
  vec2 scale = 0.5 * u.pixelSize / u.bounds;
  vec2 a = s.endpoints.xy * scale, b = s.endpoints.zw * scale;
  float len = length(b - a);
  vec2 dir = len > 1e-6 ? (b - a) / len : vec2(1.0, 0.0);
  extent = 0.5 * max(u.lineWidth, 1.0) + 0.5;
  lineColor = vec4(s.color.rgb, s.color.a * min(u.lineWidth, 1.0));
  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
  across = (corner.y * 2.0 - 1.0) * extent;
  gl_Position = vec4((mix(a, b, corner.x) + vec2(-dir.y, dir.x) * across) / (0.5 * u.pixelSize), 0.0, 1.0);
}
)";
constexpr const char* referenceFragment = R"(#version 450 core
layout(location = 0) in float across;
layout(location = 1) flat in float extent;
layout(location = 2) flat in vec4 lineColor;
layout(location = 0) out vec4 fragColor;
void main() { fragColor = vec4(lineColor.rgb, lineColor.a * clamp(extent - abs(across), 0.0, 1.0)); }
)";

// A segment between two points given in pixels from the target's centre (y up).
LineSegment segment(float x0, float y0, float x1, float y1, engine::Float4 color) {
  const float s = 0.5f * float(H);
  return {{x0 / s, y0 / s, x1 / s, y1 / s}, color};
}

// One segment per cell of a grid over the target, no two touching except the joints built on purpose:
// all angles, lengths from a fraction of a pixel up, end points off the pixel grid.
std::vector<LineSegment> segments() {
  std::vector<LineSegment> out;
  const float lengths[] = {0.3f, 1.7f, 4.6f, 9.3f, 13.9f};
  int i = 0;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 8; ++column, ++i) {
      const float cx = -float(W) / 2 + 32.0f * float(column) + 16.19f, cy = -float(H) / 2 + 32.0f * float(row) + 15.71f;
      const float angle = 0.1973f * float(i), length = lengths[i % 5];
      const float dx = std::cos(angle) * length / 2, dy = std::sin(angle) * length / 2;
      const engine::Float4 color{0.9f, 0.55f, 0.3f, i % 3 == 0 ? 1.0f : 0.6f};
      if (i % 7 == 3) {
        // A joint: two dim segments that share an end point at an angle (their sum stays below 1).
        const engine::Float4 dim{0.45f, 0.3f, 0.2f, 1};
        out.push_back(segment(cx - 9.3f, cy - 3.1f, cx + 0.37f, cy + 0.21f, dim));
        out.push_back(segment(cx + 0.37f, cy + 0.21f, cx + 4.9f, cy + 10.6f, dim));
      } else {
        out.push_back(segment(cx - dx, cy - dy, cx + dx, cy + dy, color));
      }
    }
  return out;
}

struct Picture {
  std::vector<uint8_t> bgra;
  // Pixels with a channel more than `levels` apart.
  int pixelsApart(const Picture& other, int levels) const {
    int n = 0;
    for (size_t i = 0; i < bgra.size(); i += 4) {
      bool apart = false;
      for (size_t c = 0; c < 3; ++c) apart = apart || std::abs(int(bgra[i + c]) - int(other.bgra[i + c])) > levels;
      n += apart;
    }
    return n;
  }
  int lit() const {
    int n = 0;
    for (size_t i = 0; i < bgra.size(); i += 4) n += bgra[i] || bgra[i + 1] || bgra[i + 2];
    return n;
  }
};

Picture readBack(gpu::Texture& target) {
  Picture p{std::vector<uint8_t>(size_t(W) * H * 4)};
  EXPECT_TRUE(target.getBytes(p.bgra.data(), size_t(W) * 4, {0, 0, W, H}));
  return p;
}

Picture drawnByLineDrawing(gpu::Device& device, const std::vector<LineSegment>& lines, float lineWidth) {
  auto target = device.makeTexture({.width = W, .height = H, .usage = gpu::TextureUsage::renderTarget});
  auto queue = device.makeCommandQueue();
  LineDrawing drawing(&device, "lines");
  drawing.resize({double(W), double(H)}, 1);
  auto cb = queue->makeCommandBuffer();
  gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target.get();
  gpu::RenderCommandEncoder* encoder = drawing.begin(pass, *cb, {0, 0, 0, 1});
  EXPECT_TRUE(encoder);
  if (encoder) drawing.draw(*encoder, lines, lineWidth);
  cb->commit();
  cb->waitUntilCompleted();
  return readBack(*target);
}

Picture drawnMultisampled(gpu::Device& device, const std::vector<LineSegment>& lines, float lineWidth) {
  auto target = device.makeTexture({.width = W, .height = H, .usage = gpu::TextureUsage::renderTarget});
  auto samples = device.makeTexture({.width = W, .height = H, .sampleCount = 4, .usage = gpu::TextureUsage::renderTarget});
  gpu::RenderPipelineDescriptor d;
  d.label = "reference lines";
  d.vertexFunction = {"reference_line_vertex", gpu::ShaderStage::vertex, referenceVertex};
  d.fragmentFunction = {"reference_line_fragment", gpu::ShaderStage::fragment, referenceFragment};
  d.sampleCount = 4;
  d.blending = engine::MetalSupport::blendDescriptor(engine::MetalSupport::Blending::additive);
  std::string error;
  auto pipeline = device.makeRenderPipelineState(d, &error);
  EXPECT_TRUE(pipeline) << error;
  auto buffer = device.makeBuffer(lines.data(), lines.size() * sizeof(LineSegment));
  const LineUniforms u{{float(W), float(H)}, {float(W) / float(H), 1}, lineWidth, 0};
  auto queue = device.makeCommandQueue();
  auto cb = queue->makeCommandBuffer();
  gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0] = {.texture = samples.get(), .resolveTexture = target.get(),
                              .loadAction = gpu::LoadAction::clear, .storeAction = gpu::StoreAction::multisampleResolve,
                              .clearColor = {0, 0, 0, 1}};
  gpu::RenderCommandEncoder* encoder = cb->renderCommandEncoder(pass);
  if (encoder && pipeline && buffer) {
    encoder->setRenderPipelineState(*pipeline);
    encoder->setVertexBuffer(buffer.get(), 0, 0);
    encoder->setVertexBytes(&u, sizeof u, 1);
    encoder->drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, int(lines.size()));
  }
  if (encoder) encoder->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  return readBack(*target);
}

} // namespace

TEST(LineDrawingGl, EachPixelGetsWhatFourSamplesWouldGiveIt) {
  gpu::Device* device = engine::MetalSupport::device();
  ASSERT_TRUE(device);
  if (!device->supportsTextureSampleCount(4)) GTEST_SKIP() << "no four-times multisampling to compare with";
  const std::vector<LineSegment> lines = segments();
  for (float lineWidth : {1.25f, 0.5f, 3.0f}) {
    SCOPED_TRACE(lineWidth);
    const Picture single = drawnByLineDrawing(*device, lines, lineWidth);
    const Picture reference = drawnMultisampled(*device, lines, lineWidth);
    EXPECT_GT(reference.lit(), 300);
    // Rounding (one blend per pixel instead of one per sample) moves a level; a sample point within
    // the rasteriser's fixed-point snapping of a quad's edge (1/256 pixel) may fall either way, which
    // here happens at one pixel for two of the widths.
    EXPECT_LE(single.pixelsApart(reference, 1), 2);
  }
}
