/*
 * Shows a still warning page held in a fixed-size pixel canvas, drawn through a presenter in tape
 * mode. The constructor reads the settings, picks a tape strength and a random counter phase,
 * paints the page once and keeps a copy as base_. update only advances time on a fixed clock. Each
 * render calls prepare, which restamps the canvas only when the half-second count changes. stamp
 * restores the two bands the display overlays from base_, then, with the display on, draws a
 * blinking PLAY and the running counter. The presenter then scales the canvas into the viewport.
 */
#include "scenes/fbi-warning/FBIWarningScene.h"

#include "engine/SceneRandom.h"
#include "engine/gfx2d/Painter.h"
#include "engine/gfx2d/TextFrame.h"
#include "engine/gfx2d/TextLine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

const engine::SceneDescriptor& FBIWarningScene::descriptor() {
  static const engine::SceneDescriptor d{
      "fbi-warning",
      "FBI Warning",
      "NOCTIVAR",
      "1.0",
      "Fool your colleagues, or keep your Mac safe at lunchtime.",
      {engine::playbackSpeedSpec(),
       {"title", "Title", SettingSpec::Kind::text(24), SettingValue::text("FBI WARNING"), std::nullopt},
       {"body", "Message", SettingSpec::Kind::text(240),
        SettingValue::text("This Mac is protected. Unauthorized use of this computer while its owner is at lunch is "
                           "strictly prohibited and will be reported to the snack committee."),
        std::nullopt},
       {"tape", "Tape quality", SettingSpec::Kind::choice({{"clean", "Clean"}, {"worn", "Worn"}, {"chewed", "Chewed"}}),
        SettingValue::choice("worn"), std::nullopt},
       {"osd", "PLAY and counter", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt}},
      2};
  return d;
}

FBIWarningScene::FBIWarningScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : presenter_(device, engine::PixelPresenter::makePipeline(device)) {
  title_ = settings.text("title");
  body_ = settings.text("body");
  const std::string tape = settings.choice("tape");
  // "clean" gives 0.25 and "chewed" gives 1. "worn" and any unknown value give 0.6.
  strength_ = tape == "clean" ? 0.25f : tape == "chewed" ? 1.0f : 0.6f;
  showOSD_ = settings.boolean("osd");
  engine::SceneRandom random(seed);
  // The phase is 0 to 100, which the counter turns into a starting offset of up to 6000 seconds.
  phase_ = 100 * random.unit();
  // Title and body never change after this, so the page is painted once.
  drawBase();
}

void FBIWarningScene::drawBase() {
  canvas_.clear(0xFF000000);
  {
    // The bitmap wraps the canvas memory, so the painter draws straight into canvas_, with rows 4
    // × width bytes apart.
    gfx2d::Bitmap bitmap = gfx2d::Bitmap::wrap(canvas_.data(), width, height, 4 * width);
    bitmap.markChanged();
    gfx2d::Painter p(bitmap);
    const double W = width, H = height;
    // The red box is 46% of the width, centred (0.27 + 0.46 + 0.27 = 1), and runs from 11% to 28%
    // of the height.
    const platform::Rect box{0.27 * W, 0.11 * H, 0.46 * W, 0.17 * H};
    p.setFillColor({0.72, 0.06, 0.06, 1});
    p.fillRect(box);
    // A title wider than the box is still centred on it and spills over both sides.
    gfx2d::TextLine title(title_, {"Helvetica-Bold", 0.095 * H});
    p.drawText(title, platform::centredOrigin(box, title.opticalBounds()), {1, 1, 1, 1});
    const platform::Rect frame{0.14 * W, 0.36 * H, 0.72 * W, 0.5 * H};
    // The message wraps inside a frame 72% wide with 14% margins and 50% of the height.
    gfx2d::TextFrame message(body_, {"Helvetica-Bold", 0.047 * H}, frame.width, frame.height);
    p.drawText(message, {frame.x, frame.y}, platform::RGBA::grey(0.95));
  }
  // The copy is taken after the painter's block has closed.
  auto pixels = canvas_.pixels();
  base_.assign(pixels.begin(), pixels.end());
}

void FBIWarningScene::update(double dt) {
  clock_.advance(dt, [this](double step) { time_ += step; });
}

std::string FBIWarningScene::counter(double time, double phase) {
  // The counter shows seconds as time + phase × 60, printed as h:mm:ss with unpadded hours. For
  // example, time 5 and phase 37.2 give 2237, which prints as "0:37:17".
  const int64_t n = int64_t(time + phase * 60);
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(n / 3600), int((n / 60) % 60),
                int(n % 60));
  return text;
}

void FBIWarningScene::stamp(int k) {
  // The display sits in two bands of the page: restore those, then stamp it again.
  static constexpr int bands[2][2] = {{34, 25}, {height - 64, 25}};
  uint32_t* pixels = canvas_.data();
  // Each copy moves band[1] rows of width pixels, 4 bytes each.
  for (const auto& band : bands)
    std::memcpy(pixels + size_t(band[0]) * width, base_.data() + size_t(band[0]) * width,
                size_t(band[1]) * width * 4);
  // The bands are restored even with the display off, leaving the plain page there.
  if (!showOSD_) return;
  // k is even in the first half of each second, so PLAY blinks once a second.
  if (k % 2 == 0) canvas_.text("PLAY", 40, 34, 5, osdColor, 1);
  const std::string c = counter(time_, phase_);
  const int chars = int(c.size());
  // The text is right-aligned 40 pixels from the edge, with a width of 20 per character less 5.
  // For example, 7 characters take 135 pixels, so x = width − 175.
  canvas_.text(c, width - std::max(20 * chars - 5, 0) - 40, height - 64, 5, osdColor, 1);
}

void FBIWarningScene::prepare() {
  // k counts half-seconds of scene time. Frames within the same half-second reuse the canvas
  // untouched, and redraws_ counts each restamp.
  const int64_t k = int64_t(2 * time_);
  if (k != drawnSecond_) {
    drawnSecond_ = k;
    ++redraws_;
    stamp(int(k % 2));
  }
}

void FBIWarningScene::resize(platform::Size size, double scale) {
  viewport_ = {size.width * scale, size.height * scale};
}

engine::PixelPresentStyle FBIWarningScene::style() const {
  using Style = engine::PixelPresentStyle;
  // The canvas keeps its fixed size; the presenter fills or fits it into the viewport and applies
  // the tape effect at strength_.
  return {Style::fillOrFit(width, height, viewport_.width, viewport_.height), Style::ModeB::tape, {0, 0, 0}, strength_};
}

void FBIWarningScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  // An attached target's size overrides the viewport that resize set.
  if (const gpu::Texture* target = pass.colorAttachments[0].texture)
    viewport_ = {double(target->width()), double(target->height())};
  prepare();
  presenter_.present(canvas_, style(), presentTime(), pass, commandBuffer);
}

} // namespace noctivar::scenes
