/*
 * Turns the FlipClock model into GPU draws. It bakes a numeral strip and a rounded card into
 * textures once, and it starts the model at the local time of day. On each render it rebuilds the
 * frame's quads for the drawable and draws them in layers; update and resize only feed the model
 * and the viewport.
 */
#include "scenes/flip-clock/FlipClockScene.h"

#include "engine/TextureFactory.h"
#include "engine/gfx2d/Painter.h"
#include "engine/gfx2d/TextLine.h"

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

namespace {

// The text atlas's characters, which include the letters of "AM" and "PM".
constexpr const char* kAtlasCharacters =
    " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz:.,!?%-+/'()#*@&";

// Seconds into the local day: for example, 13:05:09 gives 47109.
double startSeconds(const platform::Clock& clock) {
  const platform::LocalTime t = clock.localTime();
  return double(t.hour) * 3600 + double(t.minute) * 60 + double(t.second);
}

} // namespace

const engine::SceneDescriptor& FlipClockScene::descriptor() {
  static const engine::SceneDescriptor d{
      "flip-clock",
      "Flip Clock",
      "NOCTIVAR",
      "1.0",
      "The classic flip clock: big numerals on split cards that flip over as time passes.",
      {engine::playbackSpeedSpec(),
       {"hour24", "24-hour clock", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"size", "Clock size", SettingSpec::Kind::slider(25, 125, 5, "%"), SettingValue::number(100), std::nullopt},
       {"seconds", "Show seconds", SettingSpec::Kind::toggle(), SettingValue::boolean(false), std::nullopt},
       {"theme", "Theme",
        SettingSpec::Kind::choice({{"night", "Night"}, {"graphite", "Graphite"}, {"paper", "Paper"}, {"amber", "Amber"}}),
        SettingValue::choice("night"), std::nullopt}},
      2};
  return d;
}

gfx2d::Bitmap FlipClockScene::digitsBitmap() {
  // Ten cells of 236 × 512 side by side (10 × 236 = 2360), matching the u = digit/10 cells that
  // FlipClock samples.
  gfx2d::Bitmap bitmap(2360, 512);
  gfx2d::Painter p(bitmap);
  for (int d = 0; d < 10; ++d) {
    const gfx2d::TextLine line(std::to_string(d), {"HelveticaNeue-Bold", 390});
    p.drawText(line, platform::centredOrigin({d * 236.0, 0, 236, 512}, line.opticalBounds()), {1, 1, 1, 1});
  }
  return bitmap;
}

gfx2d::Bitmap FlipClockScene::cardBitmap() {
  gfx2d::Bitmap bitmap(256, 256);
  gfx2d::Painter p(bitmap);
  p.setFillColor({1, 1, 1, 1});
  // The card is white so each quad's colour supplies the theme colour. Its rounded corners land on
  // the top half's upper edge and the bottom half's lower edge.
  p.fillRoundedRect({0, 0, 256, 256}, 26);
  return bitmap;
}

FlipClockScene::FlipClockScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : FlipClockScene(device, settings, seed, platform::Clock::system()) {}

// The seed is unused; the clock follows only the settings and the start time read here once.
FlipClockScene::FlipClockScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t,
                               const platform::Clock& clock)
    : clock_(FlipClock::Config::from(settings), startSeconds(clock)), batch_(device, 1),
      digits_(device ? engine::TextureFactory::texture(device, digitsBitmap()) : nullptr),
      cardTexture_(engine::TextureFactory::texture(device, cardBitmap())),
      text_(device, kAtlasCharacters, "HelveticaNeue-Medium", 64) {}

void FlipClockScene::resize(platform::Size size, double scale) {
  // This is the drawable size in pixels; render replaces it with the attachment's own size when
  // there is one.
  viewport_[0] = float(size.width * scale);
  viewport_[1] = float(size.height * scale);
}

void FlipClockScene::buildQuads(float W, float H) {
  clock_.build(W, H, frame_);
  periodQuads_.clear();
  // Only a 12-hour clock has a period, so otherwise the period quads stay empty.
  if (!frame_.period.empty())
    text_.appendQuads(periodQuads_, frame_.period, frame_.periodX, frame_.periodY, frame_.periodHeight,
                      frame_.periodColor);
}

void FlipClockScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  auto& color = pass.colorAttachments[0];
  if (color.texture) {
    viewport_[0] = float(color.texture->width());
    viewport_[1] = float(color.texture->height());
  }
  const auto& bg = clock_.theme().background;
  color.clearColor = {bg[0], bg[1], bg[2], 1};
  color.loadAction = gpu::LoadAction::clear;
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  // Without an encoder, nothing is drawn this frame.
  if (!encoder) return;
  const float W = viewport_[0], H = viewport_[1];
  // The quads are rebuilt every frame at the current viewport, so a resize needs no other step.
  buildQuads(W, H);
  // Layer order matters: card halves, digits, hinges, then the flap and its digits over the hinge,
  // and the period last.
  batch_.draw(*encoder, frame_.cards, false, cardTexture_.get(), W, H);
  batch_.draw(*encoder, frame_.digits, false, digits_.get(), W, H);
  // The white texture leaves the theme's hinge colour as the only colour.
  batch_.draw(*encoder, frame_.hinges, false, batch_.white(), W, H);
  batch_.draw(*encoder, frame_.flapCards, false, cardTexture_.get(), W, H);
  batch_.draw(*encoder, frame_.flapDigits, false, digits_.get(), W, H);
  batch_.draw(*encoder, periodQuads_, false, text_.texture(), W, H);
  encoder->endEncoding();
}

} // namespace noctivar::scenes
