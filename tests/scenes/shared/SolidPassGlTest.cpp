// The solid pass of the 3D scenes on the process's device, where the device cannot hold the 4x
// targets it asks for.
#include "scenes/shared/SolidPass.h"

#include "engine/MetalSupport.h"
#include "platform/log/Log.h"

#include <gtest/gtest.h>

#include <vector>

using namespace noctivar;

TEST(SolidPassGl, PassesTheDeviceCannotHoldAtFourSamplesGetAPipelineForTheSamplesTheyHave) {
  gpu::Device* device = engine::MetalSupport::device();
  ASSERT_NE(device, nullptr);
  // Lift sets the device's texture byte limit back to 0, the value the first case uses, even when
  // an ASSERT leaves the test early and would skip any reset written at its end.
  struct Lift {
    gpu::Device* d;
    ~Lift() { d->limitTextureBytes(0); }
  } lift{device};
  constexpr int w = 64, h = 32;
  // Each case is one byte short of a size: 64 × 32 × 4 bytes × 4 samples is 32768, so 32767
  // refuses a four-sample target, and 16383 refuses a two-sample one as well.
  for (uint64_t limit : {uint64_t(0), uint64_t(w) * h * 4 * 4 - 1, uint64_t(w) * h * 4 * 2 - 1}) {
    SCOPED_TRACE(limit);
    device->limitTextureBytes(limit);
    scenes::SolidPass solid(device, "morph_vertex", "morph_fragment", "morph-box", 4);
    ASSERT_TRUE(solid.ready());
    auto drawable = device->makeTexture({.width = w, .height = h,
                                         .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
    ASSERT_NE(drawable, nullptr);
    // The 0xAB fill shows whether the pass actually wrote the drawable.
    std::vector<uint8_t> junk(size_t(w) * h * 4, 0xAB);
    ASSERT_TRUE(drawable->replaceRegion({0, 0, w, h}, junk.data(), size_t(w) * 4));
    // The capture gathers every log line written during the pass, so the loop below can reject any
    // line at error level.
    platform::LogCapture log;
    auto queue = device->makeCommandQueue();
    auto cb = queue->makeCommandBuffer();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = drawable.get();
    gpu::RenderCommandEncoder* encoder = solid.begin(pass, *cb, true, "solid");
    ASSERT_NE(encoder, nullptr);
    solid.end(*encoder, *cb);
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_FALSE(cb->error()) << *cb->error();
    for (const auto& line : log.lines()) EXPECT_LT(line.level, platform::LogLevel::error) << line.message;
    std::vector<uint8_t> px(junk.size());
    ASSERT_TRUE(drawable->getBytes(px.data(), size_t(w) * 4, {0, 0, w, h}));
    // The last pixel's first byte must have changed from 0xAB to 0, and its fourth must be 255.
    EXPECT_EQ(px[px.size() - 4], 0);
    EXPECT_EQ(px[px.size() - 1], 255) << "cleared to opaque black";
  }
}
