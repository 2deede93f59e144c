/*
 * Wraps DigitalRain as a drawable scene. The constructor renders every glyph into one white atlas
 * bitmap and uploads it. Only when the upload gives a texture does it measure each cell's ink and
 * hand that to the model, so quads cover just the inked texels. resize forwards the size in points
 * and the scale to layout. render clears to near black, takes the glyph and glow quads from the
 * model, and draws them in two batches: glyphs from the atlas, then glows from a radial glow
 * texture with the batch's flag set to true.
 */
#include "scenes/digital-rain/DigitalRainScene.h"

#include "engine/TextureFactory.h"
#include "engine/gfx2d/FontRegistry.h"
#include "engine/gfx2d/Graphemes.h"
#include "engine/gfx2d/Painter.h"
#include "engine/gfx2d/TextLine.h"

#include <algorithm>

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

// The keys here must match the ones Config::from reads. "trail" is a whole-number slider, and
// Config::from reads it as an integer.
const engine::SceneDescriptor& DigitalRainScene::descriptor() {
  static const engine::SceneDescriptor d{
      "digital-rain",
      "Digital Rain",
      "NOCTIVAR",
      "1.0",
      "Cascading code in glowing columns, each led by a bright white glyph.",
      {engine::playbackSpeedSpec(),
       {"size", "Glyph size", SettingSpec::Kind::slider(10, 48, 1, "pt"), SettingValue::number(18), std::nullopt},
       {"fall", "Fall speed", SettingSpec::Kind::slider(0.3, 3, 0.05), SettingValue::number(1), std::nullopt},
       {"density", "Density", SettingSpec::Kind::slider(0.2, 1, 0.05), SettingValue::number(0.9), std::nullopt},
       {"trail", "Trail length", SettingSpec::Kind::slider(6, 60, 1, "glyphs"), SettingValue::number(32), std::nullopt},
       {"color", "Colour",
        SettingSpec::Kind::choice(
            {{"green", "Green"}, {"cyan", "Cyan"}, {"amber", "Amber"}, {"red", "Red"}, {"white", "White"}}),
        SettingValue::choice("green"), std::nullopt},
       {"glow", "Glow", SettingSpec::Kind::slider(0, 1, 0.05), SettingValue::number(0.5), std::nullopt},
       {"mirror", "Mirrored glyphs", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt}},
      6};
  return d;
}

std::string DigitalRainScene::atlasFont(int i) {
  return gfx2d::FontRegistry::shared().faceFor("HiraginoSans-W5", DigitalRain::codePoints()[size_t(i)]);
}

gfx2d::Bitmap DigitalRainScene::atlasBitmap() {
  constexpr int cell = DigitalRain::atlasCell;
  // The atlas is 12 × 64 = 768 by 7 × 64 = 448 pixels. Its 84 cells hold 75 glyphs, so the last 9
  // cells of the bottom row stay empty.
  gfx2d::Bitmap bitmap(DigitalRain::atlasCols * cell, DigitalRain::atlasRows * cell);
  gfx2d::Painter p(bitmap);
  const std::vector<std::string> glyphs = gfx2d::graphemes(DigitalRain::glyphSet);
  // The loop stops at whichever runs out first, the glyph count or the graphemes of glyphSet.
  for (int i = 0; i < DigitalRain::glyphCount && i < int(glyphs.size()); ++i) {
    gfx2d::TextLine line(glyphs[size_t(i)], {atlasFont(i), cell * 0.62});
    // Glyph i goes to column i mod 12 and row i div 12. For example, glyph 74 lands at (128, 384).
    // The text is set at 0.62 × 64 ≈ 39.7.
    const platform::Rect box{double(i % DigitalRain::atlasCols * cell), double(i / DigitalRain::atlasCols * cell),
                          double(cell), double(cell)};
    p.drawText(line, platform::centredOrigin(box, line.inkBounds()), {1, 1, 1, 1});
  }
  return bitmap;
}

std::vector<DigitalRain::Ink> DigitalRainScene::inkOf(const gfx2d::Bitmap& atlas) {
  constexpr int cell = DigitalRain::atlasCell;
  // Every entry starts as the default whole-cell Ink, texels 1 to 63.
  std::vector<DigitalRain::Ink> ink(static_cast<size_t>(DigitalRain::glyphCount));
  for (int i = 0; i < DigitalRain::glyphCount; ++i) {
    const int x0 = i % DigitalRain::atlasCols * cell, y0 = i / DigitalRain::atlasCols * cell;
    // The bounds start inverted, so the first inked pixel sets all four of them. right and bottom
    // are exclusive.
    int left = cell, top = cell, right = 0, bottom = 0;
    for (int y = 0; y < cell; ++y)
      for (int x = 0; x < cell; ++x)
        if (atlas.pixel(x0 + x, y0 + y) >> 24) {
          left = std::min(left, x);
          right = std::max(right, x + 1);
          top = std::min(top, y);
          bottom = std::max(bottom, y + 1);
        }
    if (right <= left) continue; // no ink: the whole cell
    // One texel of margin is added on each side, clamped to the inset 1 to 63. For example, ink in
    // columns 20 to 44 (right 45) is stored as left 19, right 46. Ink in column 0 stays at left 1.
    ink[size_t(i)] = {std::max(left - 1, 1), std::max(top - 1, 1), std::min(right + 1, cell - 1),
                      std::min(bottom + 1, cell - 1)};
  }
  return ink;
}

DigitalRainScene::DigitalRainScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : rain_(DigitalRain::Config::from(settings), seed), batch_(device, 1),
      glowTexture_(engine::TextureFactory::radialGlow(device, 128)) {
  // Without a device the model still runs, but no atlas is built and no ink is set.
  if (!device) return;
  const gfx2d::Bitmap atlas = atlasBitmap();
  atlas_ = engine::TextureFactory::texture(device, atlas);
  // Without the atlas the glyphs draw as whole white cells, as they would with no cropping.
  if (atlas_) rain_.setInk(inkOf(atlas));
}

void DigitalRainScene::resize(platform::Size size, double scale) {
  // layout takes points and the scale separately, and multiplies them itself.
  rain_.layout(float(size.width), float(size.height), float(scale));
}

void DigitalRainScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  auto& color = pass.colorAttachments[0];
  // When a colour texture is attached, its size overrides the laid-out viewport.
  float W = rain_.viewportWidth(), H = rain_.viewportHeight();
  if (color.texture) {
    W = float(color.texture->width());
    H = float(color.texture->height());
  }
  color.clearColor = {0, 0.006, 0.003, 1};
  color.loadAction = gpu::LoadAction::clear;
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  // Without an encoder this returns before the quads are rebuilt.
  if (!encoder) return;
  rain_.quads(quads_, glowQuads_);
  batch_.draw(*encoder, quads_, false, atlas_.get(), W, H);
  batch_.draw(*encoder, glowQuads_, true, glowTexture_.get(), W, H);
  encoder->endEncoding();
}

} // namespace noctivar::scenes
