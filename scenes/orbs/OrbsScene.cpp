/*
 * Builds the orbs scene: its settings descriptor, a soft white glow sprite painted once on the CPU
 * and uploaded as a texture, and a render step that clears to the palette's background and draws
 * the orb field's quads through one sprite batch. The orb field owns all motion, and update only
 * forwards time to it. Each frame, render asks the field for quads sized to the viewport and hands
 * them to the batch. Resize sets the viewport from logical size times scale, but render replaces
 * it with the colour target's own pixel size whenever a texture is attached.
 */
#include "scenes/orbs/OrbsScene.h"

#include "engine/TextureFactory.h"
#include "engine/gfx2d/Painter.h"

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

const engine::SceneDescriptor& OrbsScene::descriptor() {
  // Built on the first call and returned by reference afterwards, so every caller sees the same
  // descriptor.
  static const engine::SceneDescriptor d{
      "orbs",
      "Orbs",
      "NOCTIVAR",
      "1.0",
      "Glowing spheres of light that drift, gather and swirl through space.",
      {engine::playbackSpeedSpec(),
       {"count", "Orbs", SettingSpec::Kind::slider(10, 200, 5), SettingValue::number(70), std::nullopt},
       {"glow", "Glow", SettingSpec::Kind::slider(0.2, 1.5, 0.05), SettingValue::number(1.1), std::nullopt},
       {"drift", "Drift speed", SettingSpec::Kind::slider(0.2, 2.5, 0.05), SettingValue::number(1), std::nullopt},
       {"palette", "Palette",
        SettingSpec::Kind::choice({{"aurora", "Aurora"}, {"sunset", "Sunset"}, {"ice", "Ice"}, {"candy", "Candy"}}),
        SettingValue::choice("aurora"), std::nullopt}},
      6};
  return d;
}

gfx2d::Bitmap OrbsScene::glowBitmap() {
  gfx2d::Bitmap bitmap(128, 128);
  {
    // The painter lives in its own block so that it is finished with the bitmap before the bitmap
    // is returned.
    gfx2d::Painter p(bitmap);
    // The gradient is centred at (64, 64) with radius 64, so alpha reaches 0 at the edge midpoints
    // and the corners stay fully transparent.
    p.drawRadialGradient({{0, {1, 1, 1, 1}}, {0.35, {1, 1, 1, 0.85}}, {0.6, {1, 1, 1, 0.25}}, {1, {1, 1, 1, 0}}},
                         {64, 64}, 0, {64, 64}, 64);
  }
  return bitmap;
}

OrbsScene::OrbsScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : field_(OrbField::Config::from(settings), seed), batch_(device, 1),
      orbTexture_(engine::TextureFactory::texture(device, glowBitmap())) {
  // Reserving the orb count up front means the per-frame quad list does not reallocate while the
  // number of orbs stays the same.
  quads_.reserve(field_.orbs().size());
}

void OrbsScene::resize(platform::Size size, double scale) {
  viewport_[0] = float(size.width * scale);
  viewport_[1] = float(size.height * scale);
}

void OrbsScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  auto& color = pass.colorAttachments[0];
  // The attached texture's pixel size wins over the size from resize, so quads are laid out in the
  // target's real pixels.
  if (color.texture) {
    viewport_[0] = float(color.texture->width());
    viewport_[1] = float(color.texture->height());
  }
  const auto& bg = field_.palette().background;
  color.clearColor = {bg[0], bg[1], bg[2], 1};
  color.loadAction = gpu::LoadAction::clear;
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  // Without an encoder the frame is skipped before any quads are built.
  if (!encoder) return;
  field_.quads(viewport_[0], viewport_[1], quads_);
  batch_.draw(*encoder, quads_, true, orbTexture_.get(), viewport_[0], viewport_[1]);
  encoder->endEncoding();
}

} // namespace noctivar::scenes
