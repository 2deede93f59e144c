/*
 * Builds the corner-bounce scene around its CornerBounce model. The constructor renders the badge
 * text into a bitmap, uploads that bitmap as a texture, gives the model the bitmap's
 * width-to-height ratio, and then drops the CPU copy. update hands time to the model. render sizes
 * the model to the colour target and takes its badge and confetti quads. It adds the corner
 * counter as text quads near the right and bottom edges and issues all three lists through one
 * sprite batch. The background is cleared to the model's flash grey first. Both resize and render
 * set the model's viewport, so the later call decides it.
 */
#include "scenes/corner-bounce/CornerBounceScene.h"

#include "engine/TextureFactory.h"
#include "engine/gfx2d/Painter.h"
#include "engine/gfx2d/TextLine.h"

#include <algorithm>

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

namespace {

constexpr const char* kBadgeFont = "HelveticaNeue-CondensedBlack";
// These are the characters the counter's atlas holds. counterText only produces "CORNERS ",
// upper-case letters and digits, and all of them are in this set.
constexpr const char* kAtlasCharacters =
    " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz:.,!?%-+/'()#*@&";

} // namespace

const engine::SceneDescriptor& CornerBounceScene::descriptor() {
  // The setting keys here must match the ones Config::from reads. The text limit and the top of
  // the size slider are taken from CornerBounce constants, so the settings UI and the model agree
  // on both bounds.
  static const engine::SceneDescriptor d{
      "corner-bounce",
      "Corner Bounce",
      "NOCTIVAR",
      "1.0",
      "Will it hit the corner? A bouncing badge with your own text.",
      {engine::playbackSpeedSpec(),
       {"text", "Badge text", SettingSpec::Kind::text(CornerBounce::maxTextLength), SettingValue::text("NOCTIVAR"),
        std::nullopt},
       {"size", "Badge size", SettingSpec::Kind::slider(0.08, CornerBounce::largestSize, 0.01), SettingValue::number(0.2), std::nullopt},
       {"drift", "Drift speed", SettingSpec::Kind::slider(0.2, 3, 0.05), SettingValue::number(1), std::nullopt},
       {"suspense", "Corner hits",
        SettingSpec::Kind::choice({{"rare", "Rare"}, {"sometimes", "Sometimes"}, {"often", "Often"}}),
        SettingValue::choice("sometimes"), std::nullopt},
       {"counter", "Show corner counter", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt}},
      2};
  return d;
}

gfx2d::Bitmap CornerBounceScene::badgeBitmap(std::string_view text) {
  const gfx2d::TextLine line(text, {kBadgeFont, 120});
  // Text narrower than 240 still gives a 380-pixel badge. For example, text 300 wide gives 440.
  const int width = int(std::max(line.width(), 240.0) + 140);
  gfx2d::Bitmap bitmap(width, 230);
  {
    // The painter lives in its own block, so it is destroyed before the bitmap is returned.
    gfx2d::Painter p(bitmap);
    // The box leaves 10 pixels on every side of the bitmap. At 230 high that makes the outline 210
    // high.
    const platform::Rect box{10, 10, double(width - 20), 210};
    p.setStrokeColor({1, 1, 1, 1});
    p.setLineWidth(14);
    p.strokeRoundedRect(box, 70);
    p.drawText(line, platform::centredOrigin(box, line.opticalBounds()), {1, 1, 1, 1});
  }
  return bitmap;
}

// Members are built in declaration order, so badgePicture_ already exists when model_ reads its
// width and badge_ uploads it. A 380-wide picture gives an aspect of 380 / 230 ≈ 1.65.
CornerBounceScene::CornerBounceScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : badgePicture_(badgeBitmap(CornerBounce::Config::from(settings).text)),
      model_(CornerBounce::Config::from(settings), float(badgePicture_.width()) / 230, seed), batch_(device, 1),
      badge_(engine::TextureFactory::texture(device, badgePicture_)), text_(device, kAtlasCharacters, "Menlo-Bold", 64) {
  badgePicture_ = gfx2d::Bitmap(); // uploaded; only its aspect was needed
}

void CornerBounceScene::resize(platform::Size size, double scale) {
  // The model works in pixels, so points are scaled here. For example, 1440 × 900 at scale 2
  // becomes 2880 × 1800.
  model_.setViewport(float(size.width * scale), float(size.height * scale));
}

void CornerBounceScene::buildQuads(float W, float H) {
  // The viewport is set only when the size differs, because setViewport also resizes the badge.
  if (W != model_.viewport()[0] || H != model_.viewport()[1]) model_.setViewport(W, H);
  model_.quads(badgeQuads_, confettiQuads_);
  counterQuads_.clear();
  if (auto counter = model_.counterText()) {
    // The text is 2.8% of the height. At H = 1080, h ≈ 30.2, the line sits at y ≈ 1025.6 and its
    // right end is one h in from the right edge.
    const float h = 0.028f * H;
    // Alpha is 0.35 plus celebrate capped at 0.65. It is 0.35 at celebrate 0 and reaches 1 from
    // 0.65 upward.
    const float alpha = std::min(model_.celebrate(), 0.65f) + 0.35f;
    text_.appendQuads(counterQuads_, *counter, W - text_.width(*counter, h) - h, H - 1.8f * h, h, {1, 1, 1, alpha});
  }
}

void CornerBounceScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  auto& color = pass.colorAttachments[0];
  // When a colour texture is attached, its actual size is used instead of the model's viewport.
  float W = model_.viewport()[0], H = model_.viewport()[1];
  if (color.texture) {
    W = float(color.texture->width());
    H = float(color.texture->height());
  }
  buildQuads(W, H);
  // flash is 0 to 0.25, so the background is at most a dark grey.
  const double f = model_.flash();
  color.clearColor = {f, f, f, 1};
  color.loadAction = gpu::LoadAction::clear;
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  // Without an encoder nothing is drawn, but the quad lists were already rebuilt above.
  if (!encoder) return;
  batch_.draw(*encoder, badgeQuads_, false, badge_.get(), W, H);
  batch_.draw(*encoder, confettiQuads_, false, batch_.white(), W, H);
  batch_.draw(*encoder, counterQuads_, false, text_.texture(), W, H);
  encoder->endEncoding();
}

} // namespace noctivar::scenes
