/*
 * Draws the starfield as one sprite quad per star. The descriptor's setting keys are the ones
 * Config::from reads. resize records the drawable's pixel size. render clears to black, converts
 * the field's sprites at that size into quads, and draws them in one batch, using the batch's
 * white texture for square stars or a radial glow texture for round ones.
 */
#include "scenes/classic-stars/ClassicStarsScene.h"

#include "engine/TextureFactory.h"

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

const engine::SceneDescriptor& ClassicStarsScene::descriptor() {
  static const engine::SceneDescriptor d{
      "classic-stars",
      "Classic Starfield",
      "NOCTIVAR",
      "1.0",
      "White pixel stars that grow as they fly toward you \xE2\x80\x93 the office PC classic.",
      {engine::playbackSpeedSpec(),
       {"stars", "Number of stars", SettingSpec::Kind::slider(50, 3000, 50), SettingValue::number(600), std::nullopt},
       {"warp", "Warp speed", SettingSpec::Kind::slider(0.1, 4, 0.05), SettingValue::number(1), std::nullopt},
       {"roll", "Camera rotation", SettingSpec::Kind::slider(-1, 1, 0.05), SettingValue::number(0), std::nullopt},
       {"color", "Colour",
        SettingSpec::Kind::choice({{"white", "White"}, {"rainbow", "Rainbow"}, {"blue", "Blue"}, {"amber", "Amber"}}),
        SettingValue::choice("white"), std::nullopt},
       {"square", "Square pixels", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt}},
      3};
  return d;
}

ClassicStarsScene::ClassicStarsScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : field_(ClassicStarfield::Config::from(settings), seed), batch_(device, 1),
      dot_(engine::TextureFactory::radialGlow(device, 32)) {
  // sprites emits at most one sprite per star, so these reservations cover every frame.
  sprites_.reserve(field_.stars().size());
  quads_.reserve(field_.stars().size());
}

void ClassicStarsScene::resize(platform::Size size, double scale) {
  // The viewport is stored in drawable pixels (size × scale). Until the first resize it stays 1920
  // × 1080.
  viewport_[0] = float(size.width * scale);
  viewport_[1] = float(size.height * scale);
  pointScale_ = float(scale);
}

void ClassicStarsScene::buildQuads(float width, float height) {
  field_.sprites(width, height, sprites_);
  quads_.clear();
  for (const ClassicStarfield::Sprite& s : sprites_)
    quads_.push_back({{s.x, s.y, s.size, s.size},
                      engine::SpriteQuad::fullUV,
                      {s.color[0], s.color[1], s.color[2], 1},
                      {0, 0, 0, 0}});
}

void ClassicStarsScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  auto& color = pass.colorAttachments[0];
  color.clearColor = {0, 0, 0, 1};
  color.loadAction = gpu::LoadAction::clear;
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  // Without an encoder the frame is skipped and nothing is drawn.
  if (!encoder) return;
  buildQuads(viewport_[0], viewport_[1]);
  // An empty frame skips the batch but still ends the encoding, so the clear takes effect.
  if (!quads_.empty()) {
    const bool square = field_.config().square;
    // Round stars use the glow texture, falling back to white if the glow texture was not created.
    batch_.draw(*encoder, quads_, !square, square ? batch_.white() : (dot_ ? dot_.get() : batch_.white()),
                viewport_[0], viewport_[1]);
  }
  encoder->endEncoding();
}

} // namespace noctivar::scenes
