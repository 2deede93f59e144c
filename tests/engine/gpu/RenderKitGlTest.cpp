// The render kit on a real device: attachments, instance rings, meshes, pipelines and their logs.
#include "GlTestSupport.h"

#include "engine/AttachmentSet.h"
#include "engine/InstanceBufferRing.h"
#include "platform/log/Log.h"
#include "engine/Mesh.h"
#include "engine/MetalSupport.h"
#include "engine/shaders/ShaderLibrary.h"

namespace noctivar::engine {
namespace {

using gpu::testing::device;

TEST(MetalSupportTest, DeviceIsSharedAndBlendingMatchesTheTable) {
  gpu::Device* d = MetalSupport::device();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(MetalSupport::device(), d);
  using F = gpu::BlendFactor;
  EXPECT_FALSE(MetalSupport::blendDescriptor(MetalSupport::Blending::none).enabled);
  EXPECT_EQ(MetalSupport::blendDescriptor(MetalSupport::Blending::alpha),
            (gpu::BlendDescriptor{true, F::sourceAlpha, F::oneMinusSourceAlpha, F::one, F::oneMinusSourceAlpha}));
  EXPECT_EQ(MetalSupport::blendDescriptor(MetalSupport::Blending::additive),
            (gpu::BlendDescriptor{true, F::sourceAlpha, F::one, F::zero, F::one}));
}

// LogCapture gathers log output while it is alive, so the message can be looked up by its "engine"
// category and text; the label passed as the last argument is what appears in that message, and an
// empty result is the expected outcome rather than a crash.
TEST(MetalSupportTest, MissingFunctionsAreLoggedWithTheLabel) {
  platform::LogCapture capture;
  auto p = MetalSupport::pipeline(MetalSupport::device(), "no_such_vertex", "no_such_fragment", 1, false,
                                  MetalSupport::Blending::none, "ghost");
  EXPECT_FALSE(p);
  EXPECT_TRUE(capture.contains("engine", "pipeline ghost: missing shader functions"));
}

TEST(MetalSupportTest, EveryEmbeddedShaderPairBuilds) {
  // Each NAME_vertex with its NAME_fragment (a lone vertex function with a trivial fragment) must
  // compile and link: a broken shader file fails here rather than as a blank scene.
  const ShaderLibrary& lib = ShaderLibrary::embedded();
  gpu::Device* d = MetalSupport::device();
  ASSERT_NE(d, nullptr);
  const gpu::ShaderFunction trivialFragment{"trivial_fragment", gpu::ShaderStage::fragment,
                                            "#version 450 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n"};
  int built = 0;
  // Every name the embedded library lists is first checked to resolve, whatever its stage, so a
  // listed name with no function fails even if it is a fragment.
  for (const std::string& name : lib.functionNames()) {
    auto f = lib.function(name);
    ASSERT_TRUE(f);
    gpu::RenderPipelineDescriptor desc;
    desc.label = name;
    // Only vertex functions start a build; a fragment is compiled only when a vertex function's
    // stem finds it, so a fragment with no vertex partner is never linked here.
    if (f->stage != gpu::ShaderStage::vertex) continue; // built with its vertex function
    // Stripping the seven characters of "_vertex" turns "sky_vertex" into "sky", which then looks
    // up "sky_fragment"; a vertex name without that suffix keeps its whole name, so it looks for
    // "<name>_fragment" instead.
    const std::string stem = name.ends_with("_vertex") ? name.substr(0, name.size() - 7) : name;
    auto partner = lib.function(stem + "_fragment");
    desc.vertexFunction = *f;
    desc.fragmentFunction = partner ? *partner : trivialFragment;
    std::string error;
    // The compiler's error text is streamed into the failure message, so a broken shader names
    // itself and shows why.
    EXPECT_TRUE(d->makeRenderPipelineState(desc, &error)) << name << ": " << error;
    ++built;
  }
  // Without this, an empty library would pass vacuously.
  EXPECT_GT(built, 0);
}

TEST(AttachmentSetGl, EnsureBuildsOnlyWhenTheSizeChanges) {
  gpu::Device& d = device();
  AttachmentSet set(&d, 4, true);
  EXPECT_EQ(set.pixelSize(), (AttachmentSet::PixelSize{0, 0}));
  EXPECT_EQ(set.msaaColor(), nullptr);
  // Non-positive sizes are raised to one pixel: a request of 0 by -5 builds 1 by 1 targets, colour
  // and depth both at the four samples the set was made with.
  set.ensure(0, -5);
  EXPECT_EQ(set.pixelSize(), (AttachmentSet::PixelSize{1, 1}));
  ASSERT_NE(set.msaaColor(), nullptr);
  EXPECT_EQ(set.msaaColor()->sampleCount(), 4);
  ASSERT_NE(set.depth(), nullptr);
  EXPECT_EQ(set.depth()->sampleCount(), 4);
  EXPECT_EQ(set.depth()->pixelFormat(), gpu::PixelFormat::depth32Float);
  set.ensure(64, 32);
  // The first ensure at 64 by 32 is the size change that rebuilds; the count is taken after it, so
  // only the repeated call is measured.
  const uint64_t before = d.allocationCount();
  gpu::Texture* color = set.msaaColor();
  set.ensure(64, 32);
  EXPECT_EQ(d.allocationCount(), before);
  EXPECT_EQ(set.msaaColor(), color);

  // With one sample no separate colour target is built at all, and depth exists only when the set
  // was asked for it; in that case depth is single-sampled.
  AttachmentSet single(&d, 1, false);
  single.ensure(8, 8);
  EXPECT_EQ(single.msaaColor(), nullptr);
  EXPECT_EQ(single.depth(), nullptr);
  AttachmentSet singleDepth(&d, 1, true);
  singleDepth.ensure(8, 8);
  EXPECT_EQ(singleDepth.msaaColor(), nullptr);
  ASSERT_NE(singleDepth.depth(), nullptr);
  EXPECT_EQ(singleDepth.depth()->sampleCount(), 1);
}

TEST(AttachmentSetGl, ConfigurePointsThePassAtTheTargets) {
  gpu::Device& d = device();
  auto drawable = gpu::testing::target(32, 16);
  AttachmentSet set(&d, 4, true);
  gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = drawable.get();
  // Configure sizes the set from the pass's colour texture (32 by 16 here), then swaps the
  // multisampled colour in as the render target and moves the drawable to the resolve slot.
  set.configure(pass, {0.1, 0.2, 0.3, 1});
  const auto& c = pass.colorAttachments[0];
  EXPECT_EQ(c.texture, set.msaaColor());
  EXPECT_EQ(c.resolveTexture, drawable.get());
  EXPECT_EQ(c.loadAction, gpu::LoadAction::clear);
  EXPECT_EQ(c.storeAction, gpu::StoreAction::multisampleResolve);
  EXPECT_EQ(c.clearColor, (gpu::ClearColor{0.1, 0.2, 0.3, 1}));
  EXPECT_EQ(pass.depthAttachment.texture, set.depth());
  EXPECT_EQ(pass.depthAttachment.clearDepth, 1.0);
  EXPECT_EQ(pass.depthAttachment.storeAction, gpu::StoreAction::dontCare);
  EXPECT_EQ(set.pixelSize(), (AttachmentSet::PixelSize{32, 16}));

  // A pass that clears through the set resolves the clear colour into the drawable.
  auto queue = d.makeCommandQueue();
  auto cb = queue->makeCommandBuffer();
  cb->encodeClearOnly(pass);
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_FALSE(cb->error());
  auto px = gpu::testing::pixels(*drawable);
  // The readback is 32 pixels wide, so (31, 15) is the bottom-right pixel; bytes come back blue
  // first, and 0.3 of 255 is 76.5, hence the tolerance of one.
  const auto corner = gpu::testing::at(px, 32, 31, 15);
  EXPECT_NEAR(corner.b, 0.3 * 255, 1);
  EXPECT_NEAR(corner.g, 0.2 * 255, 1);
  EXPECT_NEAR(corner.r, 0.1 * 255, 1);
  EXPECT_EQ(corner.a, 255);

  // No colour texture: clear and store are set, nothing is built and nothing resolves.
  AttachmentSet empty(&d, 4, true);
  gpu::RenderPassDescriptor bare;
  empty.configure(bare, {0, 0, 0, 1});
  EXPECT_EQ(bare.colorAttachments[0].loadAction, gpu::LoadAction::clear);
  EXPECT_EQ(bare.colorAttachments[0].storeAction, gpu::StoreAction::store);
  EXPECT_EQ(bare.colorAttachments[0].resolveTexture, nullptr);
  EXPECT_EQ(empty.msaaColor(), nullptr);
  EXPECT_EQ(bare.depthAttachment.texture, nullptr);
}

// A device that cannot hold 4x targets of a size (llvmpipe beyond about 10000 by 10000 pixels)
// gets the most samples it can hold, colour and depth alike, and a pass that clears through them.
TEST(AttachmentSetGl, TargetsTakeFewerSamplesWhereTheDeviceCannotHoldFour) {
  gpu::Device& d = device();
  struct Lift {
    gpu::Device& d;
    // The destructor lifts the byte limit even when an ASSERT leaves the loop early, so later
    // tests on the shared device are not held to it.
    ~Lift() { d.limitTextureBytes(0); }
  } lift{d};
  // 64 by 32 is 2048 pixels, at 4 bytes a pixel and 4 samples that is 32768 bytes; one byte less
  // refuses 4x, and 16383 is one byte short of a 2x target, so only 1x fits.
  const uint64_t fourTimes = 64 * 32 * 4 * 4; // bytes of one 4x target of 64 by 32 pixels
  struct Row {
    const char* name;
    uint64_t limit;
    int samples;
  };
  // 2x where the device has it (llvmpipe has only 4x).
  const int fewer = AttachmentSet::supportedSampleCount(&d, 3);
  for (Row row : {Row{"4x fits", fourTimes, 4}, Row{"4x refused", fourTimes - 1, fewer},
                  Row{"only 1x fits", fourTimes / 2 - 1, 1}}) {
    SCOPED_TRACE(row.name);
    d.limitTextureBytes(row.limit);
    auto drawable = gpu::testing::target(64, 32);
    ASSERT_NE(drawable, nullptr);
    AttachmentSet set(&d, 4, true);
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = drawable.get();
    set.configure(pass, {0, 0, 1, 1});
    // The requested count stays 4; targetSampleCount reports what was actually built under the
    // limit.
    EXPECT_EQ(set.sampleCount(), 4);
    EXPECT_EQ(set.targetSampleCount(), row.samples);
    ASSERT_NE(pass.colorAttachments[0].texture, nullptr);
    EXPECT_EQ(pass.colorAttachments[0].texture->sampleCount(), row.samples);
    ASSERT_NE(set.depth(), nullptr);
    EXPECT_EQ(set.depth()->sampleCount(), row.samples);
    EXPECT_EQ(pass.colorAttachments[0].storeAction,
              row.samples > 1 ? gpu::StoreAction::multisampleResolve : gpu::StoreAction::store);

    auto queue = d.makeCommandQueue();
    auto cb = queue->makeCommandBuffer();
    cb->encodeClearOnly(pass);
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_FALSE(cb->error()) << *cb->error();
    // A clear to blue reads back as 255 in the first byte because pixels are read in BGRA order.
    EXPECT_EQ(gpu::testing::at(gpu::testing::pixels(*drawable), 64, 63, 31), (gpu::testing::BGRA{255, 0, 0, 255}));

    // The next frame of that size makes nothing again; a size that fits is back at 4x.
    const uint64_t made = d.allocationCount();
    // Rebuilding depends only on a size change, so the reduced sample count is kept without
    // retrying 4x on every frame.
    set.ensure(64, 32);
    EXPECT_EQ(d.allocationCount(), made);
    d.limitTextureBytes(0);
    // With the limit lifted, a new size is built at the full 4 samples again.
    set.ensure(16, 8);
    EXPECT_EQ(set.targetSampleCount(), 4);
    EXPECT_EQ(set.depth()->sampleCount(), 4);
  }
}

TEST(InstanceBufferRingGl, UploadsAdvanceAndGrow) {
  gpu::Device& d = device();
  InstanceBufferRing ring(&d, 4);
  // An empty upload yields nothing and leaves the slot index where it was.
  EXPECT_FALSE(ring.upload(std::vector<float>{}));
  EXPECT_EQ(ring.index(), 0) << "an empty upload does not advance";
  std::vector<uint8_t> small(100, 7);
  // Upload steps the index and then fills that slot, so this first upload leaves the index at 1; a
  // small request gets a slot of at least 4096 bytes, filled from offset 0.
  auto u = ring.upload(small);
  ASSERT_TRUE(u);
  EXPECT_EQ(ring.index(), 1);
  EXPECT_EQ(u->offset, 0u);
  EXPECT_EQ(u->buffer->length(), 4096u);
  EXPECT_EQ(static_cast<uint8_t*>(u->buffer->contents())[99], 7);
  for (int i = 0; i < 3; ++i) ring.upload(small);
  EXPECT_EQ(ring.index(), 0) << "wraps after four slots";
  gpu::Buffer* slot1 = const_cast<gpu::Buffer*>(ring.slot(1));
  // After four uploads the index wrapped to 0, so this fifth one lands in slot 1 again and keeps
  // its buffer because 100 bytes still fit.
  auto again = ring.upload(small);
  EXPECT_EQ(again->buffer, slot1) << "a big enough slot is reused";
  std::vector<uint8_t> big(10000, 9);
  ring.upload(big); // slot 2 (4096 bytes) is replaced
  // A request that outgrows its slot replaces the buffer with one and a half times the request:
  // 10000 bytes gives 15000.
  EXPECT_EQ(ring.slot(2)->length(), 15000u);

  // Without a device every upload fails and no slot buffer exists.
  InstanceBufferRing noDevice(nullptr, 4);
  EXPECT_FALSE(noDevice.upload(small));
  EXPECT_EQ(noDevice.slot(1), nullptr);
}

TEST(MeshGl, MeshesUploadTheirData) {
  gpu::Device& d = device();
  auto cylinder = Mesh::cylinder(&d, 20);
  ASSERT_TRUE(cylinder);
  // Twenty segments give 42 vertices of 32 bytes (two four-component vectors each) and 120
  // sixteen-bit indices, 240 bytes.
  EXPECT_EQ(cylinder->indexCount, 120);
  EXPECT_EQ(cylinder->vertices->length(), 42u * 32);
  EXPECT_EQ(cylinder->indices->length(), 240u);
  auto sphere = Mesh::sphere(&d, 12, 20);
  ASSERT_TRUE(sphere);
  EXPECT_EQ(sphere->indexCount, 1440);
  // A segment count of zero makes no mesh rather than an empty one.
  EXPECT_FALSE(Mesh::cylinder(&d, 0));
  EXPECT_FALSE(Mesh::sphere(&d, 0, 20));
  const MeshVertex v[] = {{{0, 0, 0, 1}, {0, 1, 0, 0}}};
  const uint16_t outside[] = {0, 0, 1};
  // With a single vertex, the index 1 points past the end, so the whole mesh is refused.
  EXPECT_FALSE(Mesh::make(&d, v, outside)) << "index past the vertices";
  EXPECT_FALSE(Mesh::make(&d, v, {}));
}

TEST(RenderKitGl, SteadyFramesAllocateNothing) {
  // A 3D scene's frame: attachments, an instance ring, a pooled command buffer, an instanced draw.
  gpu::Device& d = device();
  auto queue = d.makeCommandQueue();
  auto drawable = gpu::testing::target(64, 36);
  // The count is asked of the device so the frame runs wherever 4x is unavailable.
  const int samples = AttachmentSet::supportedSampleCount(&d, 4);
  AttachmentSet attachments(&d, samples, true);
  InstanceBufferRing ring(&d, 4);
  auto pipeline = gpu::testing::pipeline("instanced_vertex", "varying_fragment", samples, {}, true);
  auto depthOn = d.makeDepthStencilState({.depthCompareFunction = gpu::CompareFunction::less, .depthWriteEnabled = true});
  std::vector<float> items;
  auto frame = [&](int n) {
    items.clear();
    // Each instance takes eight floats, so n instances upload 32n bytes.
    for (int i = 0; i < n; ++i) items.insert(items.end(), {-1, -1, 0, 0, 1, 0, 0, 1});
    auto cb = queue->makeCommandBuffer();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0] = {.texture = drawable.get(), .loadAction = gpu::LoadAction::clear};
    attachments.configure(pass, {0, 0, 0, 1});
    auto* e = cb->renderCommandEncoder(pass);
    ASSERT_NE(e, nullptr);
    e->setRenderPipelineState(*pipeline);
    e->setDepthStencilState(*depthOn);
    // An instance count of zero uploads nothing, and the draw is then skipped rather than bound to
    // an empty buffer.
    if (auto up = ring.upload(items)) {
      e->setVertexBuffer(up->buffer, up->offset, 0);
      // Four strip vertices make one quad for each of the n instances.
      e->drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, n);
    }
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_FALSE(cb->error());
  };
  // Grow to the largest frame first, then shrink and grow again within what was built.
  for (int i = 0; i < 8; ++i) frame(100);
  const uint64_t before = d.allocationCount();
  for (int i = 0; i < 20; ++i) frame(i % 2 ? 30 : 100);
  EXPECT_EQ(d.allocationCount(), before);
  // The bottom-left pixel (0, 35) reads red rather than the black clear colour, showing the
  // instanced draws covered it.
  EXPECT_EQ(gpu::testing::at(gpu::testing::pixels(*drawable), 64, 0, 35), (gpu::testing::BGRA{0, 0, 255, 255}));
}

} // namespace
} // namespace noctivar::engine
