// The GPU layer's conventions, checked by small renders read back from llvmpipe.
#include "GlTestSupport.h"

#include "platform/log/Log.h"

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <cmath>
#include <thread>

namespace noctivar::gpu::testing {
namespace {

// Every test shares the one device but gets a fresh command queue.
struct GpuLayer : ::testing::Test {
  Device& dev = device();
  std::unique_ptr<CommandQueue> queue = dev.makeCommandQueue();

  // Clears `t` to `clear`, lets `draw` encode, commits and waits; returns the command buffer.
  template <class F>
  std::shared_ptr<CommandBuffer> render(Texture& t, ClearColor clear, F draw, Texture* resolve = nullptr,
                                        Texture* depth = nullptr) {
    // One command buffer per call, committed even when no encoder was made so its error can still
    // be read.
    auto cb = queue->makeCommandBuffer();
    RenderPassDescriptor pass;
    pass.colorAttachments[0] = {.texture = &t,
                                .resolveTexture = resolve,
                                .loadAction = LoadAction::clear,
                                .storeAction = resolve ? StoreAction::multisampleResolve : StoreAction::store,
                                .clearColor = clear};
    // The depth attachment is cleared too; a later test reads the cleared value as 1.
    if (depth) pass.depthAttachment = {.texture = depth, .loadAction = LoadAction::clear, .storeAction = StoreAction::store};
    auto* enc = cb->renderCommandEncoder(pass);
    EXPECT_NE(enc, nullptr);
    // Without an encoder, draw is never called.
    if (enc) {
      draw(*enc);
      enc->endEncoding();
    }
    cb->commit();
    // Waiting before returning lets the caller read pixels, status and error straight away.
    cb->waitUntilCompleted();
    return cb;
  }
};

TEST_F(GpuLayer, DeviceReportsLimits) {
  EXPECT_FALSE(dev.name().empty());
  EXPECT_GE(dev.maxTextureSize(), 4096);
  EXPECT_TRUE(dev.supportsTextureSampleCount(1));
  EXPECT_TRUE(dev.supportsTextureSampleCount(4));
  // 4 samples must work, as the multisample tests use it; 3 is not a supported count.
  EXPECT_FALSE(dev.supportsTextureSampleCount(3));
}

TEST_F(GpuLayer, TextureCreationRefusesBadSizes) {
  // Each bad request returns null rather than failing hard: zero width, negative height, one past
  // the maximum, 3 samples, and a zero-length buffer.
  EXPECT_FALSE(dev.makeTexture({.width = 0, .height = 4}));
  EXPECT_FALSE(dev.makeTexture({.width = 4, .height = -1}));
  EXPECT_FALSE(dev.makeTexture({.width = dev.maxTextureSize() + 1, .height = 1}));
  EXPECT_FALSE(dev.makeTexture({.width = 4, .height = 4, .sampleCount = 3}));
  EXPECT_FALSE(dev.makeBuffer(0));
  auto t = dev.makeTexture({.width = 3, .height = 2});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width(), 3);
  EXPECT_EQ(t->height(), 2);
}

TEST_F(GpuLayer, UploadAndReadBackKeepRowsAndStride) {
  auto t = dev.makeTexture({.width = 3, .height = 2, .usage = TextureUsage::shaderRead});
  ASSERT_TRUE(t);
  // 16-byte rows (4 bytes of padding) in, 20-byte rows out.
  std::vector<uint8_t> in(32, 0xEE);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) in[size_t(y) * 16 + x * 4 + c] = uint8_t(y * 100 + x * 10 + c);
  ASSERT_TRUE(t->replaceRegion({0, 0, 3, 2}, in.data(), 16));
  // Output rows are 20 bytes, 8 of them padding, prefilled with 0x11 to show what is written.
  std::vector<uint8_t> out(40, 0x11);
  ASSERT_TRUE(t->getBytes(out.data(), 20, {0, 0, 3, 2}));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(out[size_t(y) * 20 + x * 4 + c], y * 100 + x * 10 + c);
  // out[12] is row 0's first padding byte, just after 3 × 4 texel bytes.
  EXPECT_EQ(out[12], 0x11) << "padding of the output rows is left alone";
  // A sub-region read starts at its own top-left texel.
  uint8_t one[4];
  ASSERT_TRUE(t->getBytes(one, 4, {2, 1, 1, 1}));
  // Texel (2, 1), channel 0: 1 × 100 + 2 × 10 = 120.
  EXPECT_EQ(one[0], 120);
  // Out-of-range regions and short strides are refused.
  EXPECT_FALSE(t->getBytes(out.data(), 20, {1, 0, 3, 2}));
  // A stride of 8 is shorter than one row of 3 × 4 = 12 bytes.
  EXPECT_FALSE(t->replaceRegion({0, 0, 3, 2}, in.data(), 8));
}

TEST_F(GpuLayer, ClipSpaceTopIsRowZero) {
  auto t = target(4, 4);
  auto p = pipeline("quad_vertex", "color_fragment");
  render(*t, {0, 0, 0, 1}, [&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(*p);
    // On 4 rows, the upper half of clip space must land in rows 0 and 1, so clip +y is row 0.
    Quad q{{-1, 0, 1, 1}, {0}}; // upper half: y from 0 to +1
    Color c{{1, 0, 0, 1}};
    e.setVertexBytes(&q, sizeof q, 0);
    e.setFragmentBytes(&c, sizeof c, 0);
    e.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
  });
  auto px = pixels(*t);
  // BGRA{0, 0, 255, 255} is opaque red, as red is the third channel.
  EXPECT_EQ(at(px, 4, 0, 0), (BGRA{0, 0, 255, 255}));
  EXPECT_EQ(at(px, 4, 3, 1), (BGRA{0, 0, 255, 255}));
  EXPECT_EQ(at(px, 4, 0, 2), (BGRA{0, 0, 0, 255}));
  EXPECT_EQ(at(px, 4, 3, 3), (BGRA{0, 0, 0, 255}));
}

TEST_F(GpuLayer, FragmentBufferIsReadAsTheUniformBlockOfItsIndex) {
  // Two colours 256 bytes apart; the later one bound from its offset replaces bytes set before it.
  std::vector<float> words(128, 0.0f);
  const float first[4] = {1, 0, 0, 1}, second[4] = {0, 1, 0, 1};
  std::copy(first, first + 4, words.begin());
  std::copy(second, second + 4, words.begin() + 64);
  auto buffer = dev.makeBuffer(words.data(), words.size() * sizeof(float));
  ASSERT_TRUE(buffer);
  auto t = target(2, 2);
  auto p = pipeline("fill_vertex", "color_fragment");
  // For each offset, blue is first set at fragment index 0 with setFragmentBytes and then replaced
  // by the buffer at the same index; offset 256 must give green and offset 0 red, never blue.
  for (size_t offset : {size_t(256), size_t(0)}) {
    render(*t, {0, 0, 0, 1}, [&](RenderCommandEncoder& e) {
      e.setRenderPipelineState(*p);
      Color blue{{0, 0, 1, 1}};
      e.setFragmentBytes(&blue, sizeof blue, 0);
      e.setFragmentBuffer(buffer.get(), offset, 0);
      e.drawPrimitives(PrimitiveType::triangle, 0, 3);
    });
    EXPECT_EQ(at(pixels(*t), 2, 1, 1), offset ? (BGRA{0, 255, 0, 255}) : (BGRA{0, 0, 255, 255})) << offset;
  }
  // An offset past the end is refused and named.
  auto cb = render(*t, {0, 0, 0, 1}, [&](RenderCommandEncoder& e) { e.setFragmentBuffer(buffer.get(), 512, 0); });
  EXPECT_EQ(cb->error().value_or(""), "setFragmentBuffer: offset beyond the buffer");
}

TEST_F(GpuLayer, FragCoordGrowsDownwards) {
  auto t = target(4, 4);
  // fragcoord_fragment writes red where gl_FragCoord.y is below 2; pixel (1, 1) has y 1.5 and (1,
  // 2) has 2.5, so row 0 has the smallest y.
  auto p = pipeline("fill_vertex", "fragcoord_fragment");
  render(*t, {0, 0, 0, 1}, [&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(*p);
    e.drawPrimitives(PrimitiveType::triangle, 0, 3);
  });
  auto px = pixels(*t);
  EXPECT_EQ(at(px, 4, 1, 1).r, 255);
  EXPECT_EQ(at(px, 4, 1, 2).r, 0);
}

TEST_F(GpuLayer, SampledTextureKeepsRowZeroAtTheTop) {
  // Sampling at v = 0 reads row 0, for an uploaded texture and for a rendered one alike.
  auto source = dev.makeTexture({.width = 2, .height = 2, .usage = TextureUsage::shaderRead | TextureUsage::renderTarget});
  const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  // Stride 8 is two texels of 4 bytes, tightly packed.
  ASSERT_TRUE(source->replaceRegion({0, 0, 2, 2}, texels, 8));
  auto copy = target(2, 2);
  auto p = pipeline("fill_vertex", "texture_fragment");
  // texture_fragment samples at pixel centre / size with nearest filtering, so pixel (x, y) reads
  // texel (x, y) and a copy is exact byte for byte.
  auto draw = [&](const Texture& from) {
    return [&](RenderCommandEncoder& e) {
      e.setRenderPipelineState(*p);
      e.setFragmentTexture(&from, 0, {.filter = SamplerFilter::nearest});
      e.drawPrimitives(PrimitiveType::triangle, 0, 3);
    };
  };
  render(*copy, {0, 0, 0, 1}, draw(*source));
  EXPECT_EQ(pixels(*copy), std::vector<uint8_t>(texels, texels + 16));
  auto second = target(2, 2);
  // Copying the rendered copy again must keep the order, so a rendered texture is not stored
  // flipped relative to an uploaded one.
  render(*second, {0, 0, 0, 1}, draw(*copy));
  EXPECT_EQ(pixels(*second), std::vector<uint8_t>(texels, texels + 16));
}

TEST_F(GpuLayer, BlendingEquations) {
  // Destination (0.2, 0.4, 0.6, 0.8) under source (1, 0.5, 0, 0.5).
  struct Case {
    const char* name;
    BlendDescriptor blend;
    float r, g, b, a;
  };
  using F = BlendFactor;
  // Traced from the expected values: for "alpha", red is 1 × 0.5 + 0.2 × 0.5 = 0.6 and alpha 0.5 ×
  // 1 + 0.8 × 0.5 = 0.9; for "additive", red 1 × 0.5 + 0.2 = 0.7, while alpha takes zero of the
  // source and keeps the destination's 0.8.
  const Case cases[] = {
      {"none", {}, 1, 0.5f, 0, 0.5f},
      {"alpha",
       {true, F::sourceAlpha, F::oneMinusSourceAlpha, F::one, F::oneMinusSourceAlpha},
       1 * 0.5f + 0.2f * 0.5f, 0.5f * 0.5f + 0.4f * 0.5f, 0.6f * 0.5f, 0.5f + 0.8f * 0.5f},
      {"additive",
       {true, F::sourceAlpha, F::one, F::zero, F::one},
       std::min(1.0f, 0.5f + 0.2f), 0.25f + 0.4f, 0.6f, 0.8f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = target(2, 2);
    auto p = pipeline("fill_vertex", "color_fragment", 1, c.blend);
    render(*t, {0.2, 0.4, 0.6, 0.8}, [&](RenderCommandEncoder& e) {
      e.setRenderPipelineState(*p);
      Color col{{1, 0.5f, 0, 0.5f}};
      e.setFragmentBytes(&col, sizeof col, 0);
      e.drawPrimitives(PrimitiveType::triangle, 0, 3);
    });
    const BGRA got = at(pixels(*t), 2, 1, 1);
    // A tolerance of 1.01 allows one step of 8-bit rounding.
    EXPECT_NEAR(got.r, c.r * 255, 1.01);
    EXPECT_NEAR(got.g, c.g * 255, 1.01);
    EXPECT_NEAR(got.b, c.b * 255, 1.01);
    EXPECT_NEAR(got.a, c.a * 255, 1.01);
  }
}

TEST_F(GpuLayer, MultisampleResolveSmoothsEdges) {
  const int n = 16;
  auto msaa = target(n, n, 4);
  auto resolved = target(n, n);
  ASSERT_TRUE(msaa && resolved);
  auto p = pipeline("indexed_vertex", "varying_fragment", 4);
  // One triangle with a diagonal edge: lower-left half of the target.
  const float points[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1};
  const float white[] = {1, 1, 1, 1};
  const uint16_t indices[] = {0, 1, 2};
  auto vb = dev.makeBuffer(points, sizeof points);
  auto cbuf = dev.makeBuffer(white, sizeof white);
  auto ib = dev.makeBuffer(indices, sizeof indices);
  render(
      *msaa, {0, 0, 0, 1},
      [&](RenderCommandEncoder& e) {
        e.setRenderPipelineState(*p);
        e.setVertexBuffer(vb.get(), 0, 0);
        // Buffer 1 holds one colour, read by instance 0.
        e.setVertexBuffer(cbuf.get(), 0, 1);
        e.drawIndexedPrimitives(PrimitiveType::triangle, 3, IndexType::uint16, *ib, 0);
      },
      resolved.get());
  auto px = pixels(*resolved);
  // Bottom-left pixel (0, n - 1) is wholly inside and top-right (n - 1, 0) wholly outside.
  EXPECT_EQ(at(px, n, 0, n - 1).r, 255) << "inside";
  EXPECT_EQ(at(px, n, n - 1, 0).r, 0) << "outside";
  int partial = 0;
  for (int i = 0; i < n; ++i) {
    const int v = at(px, n, i, i).r; // pixels on the diagonal edge
    if (v > 0 && v < 255) ++partial;
  }
  // More than 8 of the 16 diagonal pixels must come out partly covered, neither 0 nor 255.
  EXPECT_GT(partial, n / 2) << "edge pixels mix covered and uncovered samples";
}

TEST_F(GpuLayer, MultisampleTextureIsReadSampleBySample) {
  // The mean of the samples read in a shader equals the pass's own resolve.
  const int n = 16;
  auto msaa = dev.makeTexture({.width = n, .height = n, .sampleCount = 4,
                               .usage = TextureUsage::renderTarget | TextureUsage::shaderRead});
  auto resolved = target(n, n);
  auto mean = target(n, n);
  ASSERT_TRUE(msaa && resolved && mean);
  auto triangle = pipeline("indexed_vertex", "varying_fragment", 4);
  auto average = pipeline("fill_vertex", "sample_mean_fragment");
  const float points[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1};
  const float white[] = {1, 1, 1, 1};
  const uint16_t indices[] = {0, 1, 2};
  auto vb = dev.makeBuffer(points, sizeof points);
  auto cbuf = dev.makeBuffer(white, sizeof white);
  auto ib = dev.makeBuffer(indices, sizeof indices);

  auto cb = queue->makeCommandBuffer();
  RenderPassDescriptor pass;
  // storeAndMultisampleResolve keeps the samples in msaa for the second pass to read, as well as
  // writing the resolve.
  pass.colorAttachments[0] = {.texture = msaa.get(), .resolveTexture = resolved.get(), .loadAction = LoadAction::clear,
                              .storeAction = StoreAction::storeAndMultisampleResolve, .clearColor = {0, 0, 0, 1}};
  auto* e = cb->renderCommandEncoder(pass);
  ASSERT_NE(e, nullptr);
  e->setRenderPipelineState(*triangle);
  e->setVertexBuffer(vb.get(), 0, 0);
  e->setVertexBuffer(cbuf.get(), 0, 1);
  e->drawIndexedPrimitives(PrimitiveType::triangle, 3, IndexType::uint16, *ib, 0);
  e->endEncoding();
  RenderPassDescriptor second;
  // dontCare is enough, since the full-screen triangle writes every pixel.
  second.colorAttachments[0] = {.texture = mean.get(), .loadAction = LoadAction::dontCare};
  e = cb->renderCommandEncoder(second);
  ASSERT_NE(e, nullptr);
  e->setRenderPipelineState(*average);
  // No sampler is given; the shader reads each sample with texelFetch, which does no filtering.
  e->setFragmentTexture(msaa.get(), 0);
  e->drawPrimitives(PrimitiveType::triangle, 0, 3);
  e->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_FALSE(cb->error()) << cb->error().value_or("");

  auto want = pixels(*resolved), got = pixels(*mean);
  int partial = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Every pixel's mean must be within 1 of the pass's own resolve.
      EXPECT_NEAR(at(got, n, x, y).r, at(want, n, x, y).r, 1) << x << "," << y;
      if (at(got, n, x, y).r > 0 && at(got, n, x, y).r < 255) ++partial;
    }
  EXPECT_GT(partial, n / 2) << "edge pixels read every sample";
}

TEST_F(GpuLayer, PipelineSampleCountMustMatchThePass) {
  auto t = target(2, 2);
  // A 4-sample pipeline drawn into a 1-sample target.
  auto p = pipeline("fill_vertex", "color_fragment", 4);
  auto cb = render(*t, {0, 0, 0, 1}, [&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(*p);
    e.drawPrimitives(PrimitiveType::triangle, 0, 3);
  });
  ASSERT_TRUE(cb->error());
  EXPECT_EQ(*cb->error(), "setRenderPipelineState: pipeline sample count differs from the pass's");
  // The mismatch is recorded as the buffer's error and puts it in the error status.
  EXPECT_EQ(cb->status(), CommandBuffer::Status::error);
}

TEST_F(GpuLayer, DepthTestAndRangeZeroToOne) {
  auto t = target(4, 4);
  // A depth target made with target(), single-sample, so it is readable afterwards with getBytes.
  auto depth = target(4, 4, 1, PixelFormat::depth32Float);
  ASSERT_TRUE(depth);
  auto p = pipeline("quad_vertex", "color_fragment", 1, {}, true);
  // less with writing enabled: a fragment passes only when nearer than the stored depth, and then
  // stores its own depth.
  auto less = dev.makeDepthStencilState({.depthCompareFunction = CompareFunction::less, .depthWriteEnabled = true});
  render(
      *t, {0, 0, 0, 1},
      [&](RenderCommandEncoder& e) {
        e.setRenderPipelineState(*p);
        e.setDepthStencilState(*less);
        // The whole target at 0.25 passes against the cleared 1 and stores 0.25.
        Quad nearQ{{-1, -1, 1, 1}, {0.25f}};
        Color red{{1, 0, 0, 1}};
        e.setVertexBytes(&nearQ, sizeof nearQ, 0);
        e.setFragmentBytes(&red, sizeof red, 0);
        e.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
        Quad farQ{{-1, -1, 1, 1}, {0.75f}}; // behind: must not show
        Color green{{0, 1, 0, 1}};
        e.setVertexBytes(&farQ, sizeof farQ, 0);
        e.setFragmentBytes(&green, sizeof green, 0);
        e.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
        // At 0.1 the left half passes over 0.25.
        Quad left{{-1, -1, 0, 1}, {0.1f}}; // in front on the left half
        Color blue{{0, 0, 1, 1}};
        e.setVertexBytes(&left, sizeof left, 0);
        e.setFragmentBytes(&blue, sizeof blue, 0);
        e.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
      },
      nullptr, depth.get());
  auto px = pixels(*t);
  // Pixel (0, 0), on the left, is blue; pixel (3, 3), on the right, keeps the red.
  EXPECT_EQ(at(px, 4, 0, 0), (BGRA{255, 0, 0, 255}));
  EXPECT_EQ(at(px, 4, 3, 3), (BGRA{0, 0, 255, 255}));
  float d[16];
  // 4 floats of 4 bytes give a 16-byte row stride; d[0] is texel (0, 0) at 0.1 and d[3] is texel
  // (3, 0) at 0.25.
  ASSERT_TRUE(depth->getBytes(d, 16, {0, 0, 4, 4}));
  EXPECT_FLOAT_EQ(d[0], 0.1f);
  EXPECT_FLOAT_EQ(d[3], 0.25f);
}

TEST_F(GpuLayer, DepthClearsToOneAndDefaultStateDoesNotWrite) {
  auto t = target(2, 2);
  auto depth = target(2, 2, 1, PixelFormat::depth32Float);
  auto p = pipeline("quad_vertex", "color_fragment", 1, {}, true);
  render(
      *t, {0, 0, 0, 1},
      [&](RenderCommandEncoder& e) {
        e.setRenderPipelineState(*p);
        // No depth-stencil state is set, so the encoder's default applies.
        Quad q{{-1, -1, 1, 1}, {0.5f}};
        Color c{{1, 1, 1, 1}};
        e.setVertexBytes(&q, sizeof q, 0);
        e.setFragmentBytes(&c, sizeof c, 0);
        e.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
      },
      nullptr, depth.get());
  float d[4];
  ASSERT_TRUE(depth->getBytes(d, 8, {0, 0, 2, 2}));
  // The depth stays at its cleared 1, so the default state stores nothing, while the colour shows
  // the quad was still drawn.
  EXPECT_EQ(d[0], 1.0f);
  EXPECT_EQ(at(pixels(*t), 2, 0, 0).r, 255);
}

TEST_F(GpuLayer, CullingTreatsCounterClockwiseAsFront) {
  auto t = target(4, 4);
  auto p = pipeline("indexed_vertex", "varying_fragment");
  // Counter-clockwise in clip space (+y up): (-1,-1), (3,-1), (-1,3).
  const float points[] = {-1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1};
  const float white[] = {1, 1, 1, 1};
  // The same three points in both orders: {0, 1, 2} counter-clockwise, {0, 2, 1} clockwise.
  const uint32_t ccw[] = {0, 1, 2}, cw[] = {0, 2, 1};
  auto vb = dev.makeBuffer(points, sizeof points);
  auto cbuf = dev.makeBuffer(white, sizeof white);
  auto ccwBuffer = dev.makeBuffer(ccw, sizeof ccw);
  auto cwBuffer = dev.makeBuffer(cw, sizeof cw);
  struct Case {
    CullMode mode;
    const Buffer* indices;
    bool drawn;
  } cases[] = {{CullMode::back, ccwBuffer.get(), true},
               {CullMode::back, cwBuffer.get(), false},
               {CullMode::front, ccwBuffer.get(), false},
               {CullMode::none, cwBuffer.get(), true}};
  // back culls only the clockwise order, front only the counter-clockwise one, and none culls
  // neither.
  for (const auto& c : cases) {
    render(*t, {0, 0, 0, 1}, [&](RenderCommandEncoder& e) {
      e.setRenderPipelineState(*p);
      e.setCullMode(c.mode);
      e.setVertexBuffer(vb.get(), 0, 0);
      e.setVertexBuffer(cbuf.get(), 0, 1);
      e.drawIndexedPrimitives(PrimitiveType::triangle, 3, IndexType::uint32, *c.indices, 0);
    });
    EXPECT_EQ(at(pixels(*t), 4, 1, 1).r, c.drawn ? 255 : 0) << int(c.mode);
  }
}

TEST_F(GpuLayer, InstancedStripsReadRecordsByInstance) {
  auto t = target(4, 2);
  auto p = pipeline("instanced_vertex", "varying_fragment");
  // Two instances: left half red, right half green (rect, colour: 32 bytes each).
  const float items[] = {-1, -1, 0, 1, 1, 0, 0, 1, 0, -1, 1, 1, 0, 1, 0, 1};
  // 64 spare bytes come first; the items are copied after them and bound at offset 64, so instance
  // 0 must be read from the binding's offset, not from the buffer's start.
  auto buffer = dev.makeBuffer(sizeof items + 64);
  std::memcpy(static_cast<uint8_t*>(buffer->contents()) + 64, items, sizeof items);
  render(*t, {0, 0, 0, 1}, [&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(*p);
    e.setVertexBuffer(buffer.get(), 64, 0);
    // 4 strip vertices, 2 instances.
    e.drawPrimitives(PrimitiveType::triangleStrip, 0, 4, 2);
  });
  auto px = pixels(*t);
  EXPECT_EQ(at(px, 4, 0, 0), (BGRA{0, 0, 255, 255}));
  EXPECT_EQ(at(px, 4, 3, 1), (BGRA{0, 255, 0, 255}));
}

TEST_F(GpuLayer, IndexedInstancedDrawWithOffsetIndices) {
  auto t = target(4, 4);
  auto p = pipeline("indexed_vertex", "varying_fragment");
  const float points[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
  // Second instance overwrites the first: its colour wins.
  const float colors[] = {1, 0, 0, 1, 0, 0, 1, 1};
  // The 4-byte offset skips the two 9s, which name no point; the six indices used, 0, 1, 2, 2, 1,
  // 3, make two triangles over the whole square.
  const uint16_t indices[] = {9, 9, 0, 1, 2, 2, 1, 3};
  auto vb = dev.makeBuffer(points, sizeof points);
  auto cbuf = dev.makeBuffer(colors, sizeof colors);
  auto ib = dev.makeBuffer(indices, sizeof indices);
  render(*t, {0, 0, 0, 1}, [&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(*p);
    e.setVertexBuffer(vb.get(), 0, 0);
    e.setVertexBuffer(cbuf.get(), 0, 1);
    e.drawIndexedPrimitives(PrimitiveType::triangle, 6, IndexType::uint16, *ib, 4, 2);
  });
  auto px = pixels(*t);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(px, 4, x, y), (BGRA{255, 0, 0, 255})) << x << "," << y;
}

TEST_F(GpuLayer, ClearOnlyPassClearsAStaleTarget) {
  auto t = target(2, 2);
  // A first pass with no draws leaves the target white.
  render(*t, {1, 1, 1, 1}, [](RenderCommandEncoder&) {});
  auto cb = queue->makeCommandBuffer();
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {.texture = t.get(), .loadAction = LoadAction::clear, .clearColor = {0, 0, 1, 1}};
  // A clear with no encoder or draw must still replace the white with blue.
  cb->encodeClearOnly(pass);
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_EQ(at(pixels(*t), 2, 1, 1), (BGRA{255, 0, 0, 255}));
  EXPECT_FALSE(cb->error());
}

TEST_F(GpuLayer, ScissorLimitsDrawsUntilThePassEndsAndCopiesTakeWholeTextures) {
  auto fill = pipeline("fill_vertex", "color_fragment");
  const Color red{{1, 0, 0, 1}};
  auto t = target(8, 6);
  // Two scissored draws, x 1..2 / y 1 (top rows) and x 5..7 / y 3..5 (clipped to the target).
  render(*t, {0, 0, 0, 1}, [&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(*fill);
    e.setFragmentBytes(&red, sizeof red, 0);
    // Scissor {x, y, w, h} = {1, 1, 2, 1}: columns 1 and 2 of row 1.
    e.setScissorRect({1, 1, 2, 1});
    e.drawPrimitives(PrimitiveType::triangle, 0, 3);
    // {5, 3, 9, 9} runs past the 8 × 6 target and is clipped to columns 5 to 7, rows 3 to 5.
    e.setScissorRect({5, 3, 9, 9});
    e.drawPrimitives(PrimitiveType::triangle, 0, 3);
  });
  auto px = pixels(*t);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      // Everything outside the two scissor boxes must stay black.
      const bool inside = (y == 1 && x >= 1 && x <= 2) || (y >= 3 && x >= 5);
      EXPECT_EQ(at(px, 8, x, y).r, inside ? 255 : 0) << x << ", " << y;
    }
  // A multisample pass resolves the whole target, not only the scissored part.
  auto ms4 = target(8, 6, 4);
  auto resolved = target(8, 6);
  // resolved is cleared green first, so any pixel the resolve skipped would show green.
  render(*resolved, {0, 1, 0, 1}, [](RenderCommandEncoder&) {});
  auto fill4 = pipeline("fill_vertex", "color_fragment", 4);
  render(*ms4, {0, 0, 1, 1}, [&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(*fill4);
    e.setFragmentBytes(&red, sizeof red, 0);
    e.setScissorRect({0, 0, 2, 2});
    e.drawPrimitives(PrimitiveType::triangle, 0, 3);
  }, resolved.get());
  // The scissored corner is red and the far corner the cleared blue, so the resolve covers the
  // whole target.
  EXPECT_EQ(at(pixels(*resolved), 8, 1, 1), (BGRA{0, 0, 255, 255}));
  EXPECT_EQ(at(pixels(*resolved), 8, 7, 5), (BGRA{255, 0, 0, 255})) << "the cleared blue, resolved";
  // The next pass clears and draws the whole target again.
  render(*t, {0, 0, 1, 1}, [](RenderCommandEncoder&) {});
  EXPECT_EQ(at(pixels(*t), 8, 0, 0), (BGRA{255, 0, 0, 255}));
  render(*t, {0, 0, 0, 1}, [&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(*fill);
    e.setFragmentBytes(&red, sizeof red, 0);
    e.drawPrimitives(PrimitiveType::triangle, 0, 3);
  });
  // An unscissored fill reaches the bottom-left pixel, row 5.
  EXPECT_EQ(at(pixels(*t), 8, 0, 5).r, 255);

  auto copy = target(8, 6);
  auto cb = queue->makeCommandBuffer();
  // Same size and format, single-sample: the whole texture is copied.
  EXPECT_TRUE(cb->copyTexture(*t, *copy));
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_FALSE(cb->error());
  EXPECT_EQ(pixels(*copy), pixels(*t));

  auto small = target(4, 6);
  auto ms = target(8, 6, 4);
  struct Case {
    Texture* from;
    Texture* to;
    const char* expected;
  } cases[] = {{t.get(), small.get(), "copyTexture: textures differ in format or size"},
               {ms.get(), t.get(), "copyTexture: multisample texture"}};
  for (const Case& c : cases) {
    auto bad = queue->makeCommandBuffer();
    EXPECT_FALSE(bad->copyTexture(*c.from, *c.to));
    EXPECT_EQ(bad->error().value_or(""), c.expected);
  }
}

TEST_F(GpuLayer, MisuseIsNamedAndSkipped) {
  auto t = target(2, 2);
  auto shaderOnly = dev.makeTexture({.width = 2, .height = 2, .usage = TextureUsage::shaderRead});
  struct Case {
    const char* expected;
    std::function<void(RenderCommandEncoder&)> misuse;
  };
  // 5000 bytes exceeds the 4096-byte limit for setVertexBytes.
  std::vector<uint8_t> big(5000);
  const Case cases[] = {
      {"drawPrimitives: no render pipeline state set",
       [](RenderCommandEncoder& e) { e.drawPrimitives(PrimitiveType::triangle, 0, 3); }},
      {"setVertexBytes: length must be 1 to 4096 bytes",
       [&](RenderCommandEncoder& e) { e.setVertexBytes(big.data(), big.size(), 0); }},
      {"setFragmentBytes: index out of range", [&](RenderCommandEncoder& e) { e.setFragmentBytes(big.data(), 4, 8); }},
      {"setFragmentTexture: texture lacks shaderRead usage",
       [&](RenderCommandEncoder& e) {
         // target() gives a multisample texture no shaderRead usage.
         auto ms = target(2, 2, 4); // a render target only
         e.setFragmentTexture(ms.get(), 0);
       }},
  };
  for (const auto& c : cases) {
    // render still commits, so each misuse must show as the buffer's error.
    auto cb = render(*t, {0, 0, 0, 1}, c.misuse);
    ASSERT_TRUE(cb->error());
    EXPECT_EQ(*cb->error(), c.expected);
  }
  // A pass into a texture that is not a render target gets no encoder.
  auto cb = queue->makeCommandBuffer();
  RenderPassDescriptor pass;
  // Only the texture is set, and it has shaderRead usage alone.
  pass.colorAttachments[0].texture = shaderOnly.get();
  EXPECT_EQ(cb->renderCommandEncoder(pass), nullptr);
  EXPECT_EQ(cb->error().value_or(""), "renderCommandEncoder: colour texture lacks renderTarget usage");
  // A pass without any texture gets none either, without an error.
  auto cb2 = queue->makeCommandBuffer();
  // An empty pass descriptor yields no encoder and records no error.
  EXPECT_EQ(cb2->renderCommandEncoder(RenderPassDescriptor{}), nullptr);
  EXPECT_FALSE(cb2->error());
}

TEST_F(GpuLayer, CommitOnAnotherThreadThanTheEncoderIsMisuse) {
  auto t = target(2, 2);
  auto cb = queue->makeCommandBuffer();
  std::thread([&] {
    RenderPassDescriptor pass;
    pass.colorAttachments[0] = {.texture = t.get(), .loadAction = LoadAction::clear};
    // The clear is encoded on a second thread; the commit below happens on the test's thread.
    cb->encodeClearOnly(pass);
  }).join();
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_EQ(cb->error().value_or(""), "commit: encoded on another thread");
}

TEST_F(GpuLayer, ShaderErrorsComeBackAsText) {
  RenderPipelineDescriptor d;
  d.label = "broken";
  d.vertexFunction = *library().function("fill_vertex");
  // Source that cannot compile; the error text starts with the function's name and ": ".
  d.fragmentFunction = {"bad_fragment", ShaderStage::fragment, "#version 450 core\nvoid main() { nonsense; }\n"};
  std::string error;
  EXPECT_FALSE(dev.makeRenderPipelineState(d, &error));
  EXPECT_NE(error.find("bad_fragment: "), std::string::npos) << error;
  // An empty fragment function is refused before any compiling, with a fixed message.
  d.fragmentFunction = {};
  EXPECT_FALSE(dev.makeRenderPipelineState(d, &error));
  EXPECT_EQ(error, "no fragment function");
}

TEST_F(GpuLayer, CompletionHandlersTimesAndStatus) {
  auto t = target(8, 8);
  auto cb = queue->makeCommandBuffer();
  EXPECT_EQ(cb->status(), CommandBuffer::Status::notEnqueued);
  // On an uncommitted buffer the wait returns at once instead of blocking.
  cb->waitUntilCompleted(); // not committed: returns at once
  std::atomic<int> calls{0};
  std::atomic<bool> sawCompleted{false};
  std::thread::id handlerThread;
  // Both handlers must run once, on a thread other than the test's, and by then the status reads
  // completed.
  cb->addCompletedHandler([&](CommandBuffer& b) {
    sawCompleted = b.status() == CommandBuffer::Status::completed;
    handlerThread = std::this_thread::get_id();
    ++calls;
  });
  cb->addCompletedHandler([&](CommandBuffer&) { ++calls; });
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {.texture = t.get(), .loadAction = LoadAction::clear};
  cb->encodeClearOnly(pass);
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(sawCompleted.load());
  EXPECT_NE(handlerThread, std::this_thread::get_id());
  EXPECT_EQ(cb->status(), CommandBuffer::Status::completed);
  // Both GPU times are set once completed, and the end is not before the start.
  EXPECT_GT(cb->gpuStartTime(), 0);
  EXPECT_GE(cb->gpuEndTime(), cb->gpuStartTime());
  EXPECT_FALSE(cb->error());
}

TEST_F(GpuLayer, CommandBuffersAreRecycledOnceReleased) {
  auto a = queue->makeCommandBuffer();
  CommandBuffer* first = a.get();
  a->commit();
  a->waitUntilCompleted();
  // Releasing the last handle returns the buffer to the queue for reuse.
  a.reset();
  auto b = queue->makeCommandBuffer();
  EXPECT_EQ(b.get(), first);
  // The same object comes back reset to notEnqueued.
  EXPECT_EQ(b->status(), CommandBuffer::Status::notEnqueued);
  auto c = queue->makeCommandBuffer();
  // b still holds it, so c must be a different buffer.
  EXPECT_NE(c.get(), first) << "a buffer still held is not handed out again";
}

TEST_F(GpuLayer, AHandlerMayDestroyItsOwnQueue) {
  auto t = target(2, 2);
  auto owned = dev.makeCommandQueue();
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  {
    auto cb = owned->makeCommandBuffer();
    RenderPassDescriptor pass;
    pass.colorAttachments[0] = {.texture = t.get(), .loadAction = LoadAction::clear};
    cb->encodeClearOnly(pass);
    cb->addCompletedHandler([&](CommandBuffer&) {
      // The handler drops the queue's last owner while the queue's own buffer is still running it.
      owned.reset(); // the last owner of the queue lets go while its buffer runs this handler
      std::lock_guard lock(m);
      released = true;
      cv.notify_all();
    });
    // The local handle goes away right after commit, leaving the buffer to finish on its own.
    cb->commit();
  }
  std::unique_lock lock(m);
  // Waits up to 10 s for the handler, so a handler that never ran fails here instead of hanging.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; }));
  EXPECT_EQ(owned, nullptr);
  // The device keeps working afterwards.
  render(*t, {0, 1, 0, 1}, [](RenderCommandEncoder&) {});
  EXPECT_EQ(at(pixels(*t), 2, 0, 0).g, 255);
}

TEST_F(GpuLayer, ThreadsRenderInTheirOwnContexts) {
  auto p = pipeline("fill_vertex", "color_fragment");
  constexpr int threads = 3;
  std::vector<std::unique_ptr<Texture>> targets;
  for (int i = 0; i < threads; ++i) targets.push_back(target(8, 8));
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      // Each thread has its own queue and renders 20 frames into its own target.
      auto q = dev.makeCommandQueue();
      for (int frame = 0; frame < 20; ++frame) {
        auto cb = q->makeCommandBuffer();
        RenderPassDescriptor pass;
        pass.colorAttachments[0] = {.texture = targets[i].get(), .loadAction = LoadAction::clear};
        if (auto* e = cb->renderCommandEncoder(pass)) {
          e->setRenderPipelineState(*p);
          // Red i × 0.25 per thread; green frame / 19 reaches 1 on the last frame, so each target
          // must end at green 255.
          Color c{{i * 0.25f, frame / 19.0f, 0, 1}};
          e->setFragmentBytes(&c, sizeof c, 0);
          e->drawPrimitives(PrimitiveType::triangle, 0, 3);
          e->endEncoding();
        }
        cb->commit();
        cb->waitUntilCompleted();
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int i = 0; i < threads; ++i) {
    const BGRA px = at(pixels(*targets[i]), 8, 4, 4);
    // Thread 2's red is 0.5 × 255 = 127.5, hence the tolerance of 1.
    EXPECT_NEAR(px.r, i * 0.25 * 255, 1) << i;
    EXPECT_EQ(px.g, 255) << i;
  }
}

// Fills an 8x8 target with a pipeline made on the calling thread, `g` as green; the green read back.
int fillGreen(Device& dev, float g) {
  RenderPipelineDescriptor d;
  d.label = "fill";
  d.vertexFunction = *library().function("fill_vertex");
  d.fragmentFunction = *library().function("color_fragment");
  // Made on the calling thread; with no error pointer, a failure only skips the draw below.
  auto p = dev.makeRenderPipelineState(d);
  auto t = dev.makeTexture({.width = 8, .height = 8, .usage = TextureUsage::renderTarget | TextureUsage::shaderRead});
  auto q = dev.makeCommandQueue();
  auto cb = q->makeCommandBuffer();
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {.texture = t.get(), .loadAction = LoadAction::clear};
  if (auto* e = cb->renderCommandEncoder(pass); e && p) {
    e->setRenderPipelineState(*p);
    Color c{{0, g, 0, 1}};
    e->setFragmentBytes(&c, sizeof c, 0);
    e->drawPrimitives(PrimitiveType::triangle, 0, 3);
    e->endEncoding();
  }
  cb->commit();
  cb->waitUntilCompleted();
  // g 0.5 reads back as 128, from 127.5 rounded.
  return at(pixels(*t), 8, 4, 4).g;
}

// A thread's context outlives the thread: the next thread takes it over with the programs it
// linked, while threads alive at the same time each link their own (no program is ever drawn with
// from two contexts). Devices of their own, so that no other test's parked contexts take part.
TEST(GpuContexts, EndedThreadsHandTheirProgramsOnAndLiveThreadsLinkTheirOwn) {
  auto dev = Device::create();
  ASSERT_TRUE(dev);
  auto onThread = [&](float g) {
    int green = -1;
    std::thread([&] { green = fillGreen(*dev, g); }).join();
    return green;
  };

  // programsLinked counts links on this device alone, so differences from before count this test's
  // links.
  const uint64_t before = dev->programsLinked();
  EXPECT_EQ(onThread(1.0f), 255);
  // The first thread links the fill program once.
  EXPECT_EQ(dev->programsLinked(), before + 1);
  EXPECT_EQ(onThread(0.5f), 128) << "the context taken over draws like a fresh one";
  // The second thread takes over the parked context with its program, so no further link is
  // needed.
  EXPECT_EQ(dev->programsLinked(), before + 1) << "the next thread linked the program again";

  // Two threads alive at once: one takes the parked context, the other links its own.
  std::barrier both(2);
  int greens[2] = {};
  std::vector<std::thread> live;
  for (int i = 0; i < 2; ++i)
    live.emplace_back([&, i] {
      // The barrier makes both threads live at the same time: one takes the parked context and the
      // other must make its own and link once more.
      both.arrive_and_wait();
      greens[i] = fillGreen(*dev, i ? 1.0f : 0.0f);
      // The second wait keeps either thread from ending, and parking its context, before the other
      // has drawn.
      both.arrive_and_wait(); // neither ends before both have drawn
    });
  for (auto& t : live) t.join();
  EXPECT_EQ(greens[0], 0);
  EXPECT_EQ(greens[1], 255);
  EXPECT_EQ(dev->programsLinked(), before + 2);
}

// A thread that lives on hands its context over on request, and draws again afterwards.
TEST(GpuContexts, ALiveThreadHandsItsContextOverAndCarriesOn) {
  auto dev = Device::create();
  ASSERT_TRUE(dev);
  const uint64_t before = dev->programsLinked();
  std::barrier step(2);
  int first = -1, taker = -1, again = -1;
  uint64_t linkedByTaker = 0;
  std::thread giver([&] {
    first = fillGreen(*dev, 1.0f);
    // The giver's context is parked while its thread goes on.
    dev->handOverThreadContext();
    step.arrive_and_wait(); // the taker draws now
    step.arrive_and_wait();
    again = fillGreen(*dev, 0.5f);
    step.arrive_and_wait();
  });
  std::thread([&] {
    step.arrive_and_wait();
    const uint64_t linked = dev->programsLinked();
    taker = fillGreen(*dev, 0.0f);
    // The links made by the taker's draw alone, which must be none if it got the handed-over
    // context.
    linkedByTaker = dev->programsLinked() - linked;
    step.arrive_and_wait();
    // The taker keeps the context until the giver has drawn again, so the giver cannot take it
    // back.
    step.arrive_and_wait(); // alive (holding the context) until the giver has drawn again
  }).join();
  giver.join();
  EXPECT_EQ(first, 255);
  EXPECT_EQ(taker, 0);
  EXPECT_EQ(linkedByTaker, 0u) << "the taker did not get the handed-over context";
  EXPECT_EQ(again, 128);
  // One link for the giver's first draw and one for its draw in a new context: before + 2.
  EXPECT_EQ(dev->programsLinked(), before + 2) << "the giver links again in a context of its own";
}

// A window's renderer draws on a thread of its own, which ends and parks its context for the next
// renderer; its queue's buffers may die afterwards on another thread. Their timing queries belong
// to the parked context: they must go when it is next used, or a context taken over by window
// after window gathers them for ever.
TEST(GpuContexts, QueriesOfBuffersThatDieOnAnotherThreadGoWithTheirContext) {
  auto dev = Device::create();
  ASSERT_TRUE(dev);
  // queriesAlive counts this device's timing queries, so comparisons are against the starting
  // count.
  const int64_t before = dev->queriesAlive();
  for (int window = 0; window < 3; ++window) {
    std::unique_ptr<CommandQueue> queue;
    std::thread([&] {
      // The queue is made on the worker thread, in its context, but kept outside so it can die
      // later on the test's thread.
      queue = dev->makeCommandQueue();
      auto t = dev->makeTexture({.width = 8, .height = 8, .usage = TextureUsage::renderTarget});
      auto cb = queue->makeCommandBuffer();
      RenderPassDescriptor pass;
      pass.colorAttachments[0] = {.texture = t.get(), .loadAction = LoadAction::clear};
      cb->encodeClearOnly(pass);
      cb->commit();
      cb->waitUntilCompleted();
    }).join();
    // The queue, and with it its buffers, dies after the thread ended and its context was parked.
    queue.reset(); // here, where another context is current
    // After each window at most 2 queries may be left above the start, so they must not pile up
    // window after window.
    EXPECT_LE(dev->queriesAlive(), before + 2) << "window " << window;
  }
  // Taking over the parked context lets its leftover queries go: the count returns to the start.
  std::thread([&] { fillGreen(*dev, 1.0f); }).join(); // takes the parked context over
  EXPECT_EQ(dev->queriesAlive(), before);
}

// llvmpipe lets go of the targets a pass drew into only when it reuses that pass's binning scene,
// and it adds scenes whenever its rasteriser lags behind: a context set aside after its thread drew
// into large targets must not keep their storage once they are deleted (one 3840x2160 window of
// the extension left 253 MB behind). Counted in malloc's mapped bytes, where each target's storage
// is a mapping of its own.
TEST(GpuContexts, AContextSetAsideKeepsNoneOfTheTargetsItDrewInto) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps no malloc statistics";
#endif
  auto dev = Device::create(); // sets the process's malloc thresholds
  ASSERT_TRUE(dev);
  // Allocations of 1 MiB or more get a mapping of their own, which mallinfo2 counts in hblkhd.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const auto mapped = [] { return mallinfo2().hblkhd; };
  constexpr int side = 1024;
  // One target is 1024 × 1024 × 4 bytes × 4 samples = 16 MiB.
  constexpr size_t targetBytes = size_t(side) * side * 4 * 4;
  const size_t before = mapped();
  size_t whileDrawing = 0;
  std::thread([&] {
    auto q = dev->makeCommandQueue();
    std::vector<std::unique_ptr<Texture>> targets;
    for (int i = 0; i < 3; ++i)
      targets.push_back(dev->makeTexture({.width = side, .height = side, .sampleCount = 4, .usage = TextureUsage::renderTarget}));
    // Passes into one target after another: each is binned while the rasteriser still clears the
    // one before it.
    for (int frame = 0; frame < 4; ++frame) {
      auto cb = q->makeCommandBuffer();
      for (auto& t : targets) {
        RenderPassDescriptor pass;
        pass.colorAttachments[0] = {.texture = t.get(), .loadAction = LoadAction::clear};
        cb->encodeClearOnly(pass);
      }
      cb->commit();
      cb->waitUntilCompleted();
    }
    // Read while the targets and the thread's context are alive.
    whileDrawing = mapped();
  }).join(); // the targets go, then the thread's context is set aside
  const size_t after = mapped();
  // The threshold is set to 64 MiB once both readings are taken.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // At least three targets' worth, 48 MiB, must be mapped while drawing, so the measure does see
  // them.
  EXPECT_GE(whileDrawing, before + 3 * targetBytes);
  // Less than one target, 16 MiB, may remain once the thread's context is set aside.
  EXPECT_LT(after, before + targetBytes) << "MB kept: " << (after - before) / (1 << 20);
}

TEST_F(GpuLayer, ManyBytesUploadsInOneFrameStayDistinct) {
  // More uniform data than one ring segment: every draw must still see its own bytes.
  auto t = target(64, 64);
  auto p = pipeline("quad_vertex", "color_fragment");
  render(*t, {0, 0, 0, 1}, [&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(*p);
    // 4096 draws, each setting 32 bytes of vertex data and 16 of fragment data, all in one pass.
    for (int i = 0; i < 64 * 64; ++i) {
      const int x = i % 64, y = i / 64;
      // Cell (x, y) of a 64 × 64 grid is 1/32 of clip space wide; y is flipped so that row 0 sits
      // at clip +1, the top.
      Quad q{{-1 + x / 32.0f, 1 - (y + 1) / 32.0f, -1 + (x + 1) / 32.0f, 1 - y / 32.0f}, {0}};
      // The cell's colour encodes its own coordinates, so a draw that read another draw's bytes
      // would show the wrong value.
      Color c{{x / 63.0f, y / 63.0f, 0, 1}};
      e.setVertexBytes(&q, sizeof q, 0);
      e.setFragmentBytes(&c, sizeof c, 0);
      e.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
    }
  });
  auto px = pixels(*t);
  // Every 7th row and 5th column is sampled; ASSERT stops at the first mismatch.
  for (int y = 0; y < 64; y += 7)
    for (int x = 0; x < 64; x += 5) {
      const BGRA v = at(px, 64, x, y);
      ASSERT_NEAR(v.r, x / 63.0 * 255, 1) << x << "," << y;
      ASSERT_NEAR(v.g, y / 63.0 * 255, 1) << x << "," << y;
    }
}

TEST(GpuDevice, NoEglDriverMeansNoDeviceNotACrash) {
  // Runs in a fresh process so that EGL loads without any vendor driver.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child points EGL's vendor file list at a path that does not exist, so no driver loads; it
  // exits 0 only if create returned null and filled in the error text.
  EXPECT_EXIT(
      {
        setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl-vendor.json", 1);
        std::string error;
        auto d = Device::create(&error);
        std::exit(!d && !error.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace noctivar::gpu::testing
