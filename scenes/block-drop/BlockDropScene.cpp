/*
 * Builds and draws the block-drop scene. The constructor makes the game from the scene settings,
 * plus the sprite batch, block-face texture, radial glow texture and text atlas. Each render has
 * `frame_` turn the game into sprite-quad lists, then draws them in a fixed order. When the target
 * allows, the frame list and the board's glows go into a kept texture that is redrawn only when
 * those quads or the viewport change. Each frame that texture is copied into the target and the
 * changing quads are drawn over it.
 */
#include "scenes/block-drop/BlockDropScene.h"

#include "engine/TextureFactory.h"
#include "engine/gfx2d/Painter.h"

#include <cstring>
#include <span>

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

namespace {
// The character set handed to the text atlas when it is built.
const char* const kAtlasCharacters =
    " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz:.,!?%-+/'()#*@&";
}

const engine::SceneDescriptor& BlockDropScene::descriptor() {
  static const engine::SceneDescriptor d{
      "block-drop",
      "Block Drop",
      "NOCTIVAR",
      "1.0",
      "Neon pieces stack, lines clear, and the AI never tops out.",
      {engine::playbackSpeedSpec(),
       {"drop", "Drop speed", SettingSpec::Kind::slider(0.5, 4, 0.1, "\xC3\x97"), SettingValue::number(1.4), std::nullopt},
       {"palette", "Palette",
        SettingSpec::Kind::choice({{"neon", "Neon"}, {"pastel", "Pastel"}, {"mono", "Mono"}}),
        SettingValue::choice("neon"), std::nullopt},
       {"width", "Well width", SettingSpec::Kind::slider(8, 14, 1, "cells"), SettingValue::number(10), std::nullopt},
       {"ghost", "Ghost piece", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"glow", "Glow", SettingSpec::Kind::slider(0, 1, 0.05), SettingValue::number(0.5), std::nullopt}},
      40};
  return d;
}

// A light grey rounded square with a 3-pixel margin, a white rounded square inset 10 pixels, and a
// near-opaque white strip along that inner square's top edge.
gfx2d::Bitmap BlockDropScene::blockBitmap() {
  gfx2d::Bitmap b(64, 64);
  gfx2d::Painter p(b);
  p.setFillColor(platform::RGBA::grey(0.82));
  p.fillRoundedRect({3, 3, 58, 58}, 9);
  p.setFillColor({1, 1, 1, 1});
  p.fillRoundedRect({10, 10, 44, 44}, 5);
  p.setFillColor({1, 1, 1, 0.9});
  p.fillRect({10, 9, 38, 4});
  return b;
}

BlockDropScene::BlockDropScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : device_(device), game_(BlockDropGame::Config::from(settings), seed), batch_(device, 1),
      blockTexture_(engine::TextureFactory::texture(device, blockBitmap())),
      glowTexture_(engine::TextureFactory::radialGlow(device, 128)),
      text_(device, kAtlasCharacters, "Menlo-Bold", 64) {}

// The viewport is in drawable pixels: a 960 × 540 size at scale 2 gives 1920 × 1080.
void BlockDropScene::resize(platform::Size size, double scale) {
  viewport_[0] = float(size.width * scale);
  viewport_[1] = float(size.height * scale);
}

// Returns true when `layer_` holds the current frame list and board glows, either because they
// byte-match `layerQuads_` at the same viewport or after redrawing them. Returns false only when
// no encoder could be made.
bool BlockDropScene::drawLayer(gpu::CommandBuffer& commandBuffer, const gpu::ClearColor& clear) {
  const float w = viewport_[0], h = viewport_[1];
  const auto board = std::span(frame_.glows).first(frame_.boardGlows);
  quads_.assign(frame_.frame.begin(), frame_.frame.end());
  quads_.insert(quads_.end(), board.begin(), board.end());
  const bool same = layerQuads_.size() == quads_.size() && layerViewport_[0] == w && layerViewport_[1] == h &&
                    std::memcmp(layerQuads_.data(), quads_.data(), quads_.size() * sizeof(engine::SpriteQuad)) == 0;
  if (same) return true;
  gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0] = {.texture = layer_.get(), .loadAction = gpu::LoadAction::clear, .clearColor = clear};
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  // Emptied before the encoder check, so a failed pass leaves nothing that could later match and
  // skip the redraw.
  layerQuads_.clear();
  if (!encoder) return false;
  batch_.draw(*encoder, frame_.frame, false, batch_.white(), w, h);
  batch_.draw(*encoder, board, true, glowTexture_.get(), w, h);
  encoder->endEncoding();
  // The drawn quads become the record; the old buffer becomes `quads_`, which the next call
  // overwrites with assign.
  layerQuads_.swap(quads_);
  layerViewport_[0] = w;
  layerViewport_[1] = h;
  return true;
}

void BlockDropScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  auto& color = pass.colorAttachments[0];
  color.clearColor = {0.015, 0.016, 0.03, 1};
  color.loadAction = gpu::LoadAction::clear;
  frame_.build(game_, viewport_[0], viewport_[1], text_);
  const float w = viewport_[0], h = viewport_[1];
  gpu::Texture* target = color.texture;
  // The kept layer serves single-sample targets that the pass stores as they are.
  bool layered = target && target->sampleCount() == 1 && color.storeAction == gpu::StoreAction::store &&
                 target->pixelFormat() == gpu::PixelFormat::bgra8Unorm && device_;
  // A new texture has nothing drawn in it yet, so the record is dropped to force `drawLayer` to
  // redraw.
  if (layered && (!layer_ || layer_->width() != target->width() || layer_->height() != target->height())) {
    layer_ = device_->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                           .width = target->width(),
                                           .height = target->height(),
                                           .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
    layerQuads_.clear();
  }
  // If any step fails, `layered` ends false and the pass below clears and draws everything itself.
  layered = layered && layer_ && drawLayer(commandBuffer, color.clearColor) && commandBuffer.copyTexture(*layer_, *target);
  gpu::RenderPassDescriptor rest = pass;
  // Loading keeps the copied layer instead of clearing over it.
  if (layered) rest.colorAttachments[0].loadAction = gpu::LoadAction::load;
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(rest);
  if (!encoder) return;
  const auto glows = std::span(frame_.glows);
  if (!layered) batch_.draw(*encoder, frame_.frame, false, batch_.white(), w, h);
  // Glows from `boardGlows` on are the ones not already in the layer.
  batch_.draw(*encoder, layered ? glows.subspan(frame_.boardGlows) : glows, true, glowTexture_.get(), w, h);
  // Drawn in this order, each list over the ones before it.
  batch_.draw(*encoder, frame_.blocks, false, blockTexture_.get(), w, h);
  batch_.draw(*encoder, frame_.flash, true, batch_.white(), w, h);
  batch_.draw(*encoder, frame_.text, false, text_.texture(), w, h);
  batch_.draw(*encoder, frame_.preview, false, blockTexture_.get(), w, h);
  encoder->endEncoding();
}

} // namespace noctivar::scenes
