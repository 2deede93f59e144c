/*
 * Runs a joke crash screen on a fixed-size CPU pixel canvas shown through a `PixelPresenter`.
 * `update` feeds a 1/60 s fixed clock whose steps raise the percentage in random jumps and count
 * down the reboot. `render` calls `prepare`, which redraws only when the state string changes, and
 * then presents the canvas with a style that fills or fits the drawable. `draw` paints the whole
 * page once into `page_`; after that it only restores and repaints the percentage or cursor line,
 * clipped to that line. During a reboot the canvas is black, and the page is copied back when the
 * reboot ends.
 */
#include "scenes/blue-screen/BlueScreenScene.h"

#include "engine/gfx2d/Graphemes.h"
#include "engine/gfx2d/TextLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;
using platform::RGBA;
using platform::Rect;

const engine::SceneDescriptor& BlueScreenScene::descriptor() {
  static const engine::SceneDescriptor d{
      "blue-screen",
      "Blue Screen",
      "NOCTIVAR",
      "1.0",
      "A very convincing crash screen. Perfect for your lunch break.",
      {engine::playbackSpeedSpec(),
       {"style", "Style", SettingSpec::Kind::choice({{"modern", "Modern"}, {"classic", "Classic"}}),
        SettingValue::choice("modern"), std::nullopt},
       {"code", "Stop code", SettingSpec::Kind::text(40), SettingValue::text("LUNCH_BREAK_IN_PROGRESS"), std::nullopt},
       {"color", "Colour", SettingSpec::Kind::choice({{"blue", "Blue"}, {"green", "Green"}, {"black", "Black"}}),
        SettingValue::choice("blue"), std::nullopt},
       {"crash", "Progress speed", SettingSpec::Kind::slider(0.2, 3, 0.1), SettingValue::number(1), std::nullopt}},
      9};
  return d;
}

BlueScreenScene::BlueScreenScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : random_(seed), presenter_(device, engine::PixelPresenter::makePipeline(device)) {
  // Any style other than "classic" gives the modern page.
  modern_ = settings.choice("style") != "classic";
  // "lunch break" becomes "LUNCH_BREAK".
  code_ = gfx2d::upperCased(settings.text("code"));
  std::replace(code_.begin(), code_.end(), ' ', '_');
  const std::string color = settings.choice("color");
  // Green and black are the same for both styles; only the default blue depends on the style.
  background_ = color == "green" ? 0xFF0E7A3D : color == "black" ? 0xFF050505 : modern_ ? 0xFF0A6CC2 : 0xFF0000A8;
  progressSpeed_ = settings.number("crash");
  // The canvas size depends only on the style; resize never changes it.
  canvas_.resize(modern_ ? 1600 : 720, modern_ ? 1000 : 400, 0xFF000000);
  // The first wait is 0.5 plus 1.5 × `unit()`, counted in progress time, which `step` scales by
  // `progressSpeed_`.
  nextStep_ = random_.unit() * 1.5 + 0.5;
}

void BlueScreenScene::update(double dt) {
  clock_.advance(dt, [this](double s) { step(s); });
}

void BlueScreenScene::step(double dt) {
  time_ += dt;
  // The classic page shows no percentage, so a reboot would be a black screen out of nowhere: it
  // never changes but for its cursor.
  if (!modern_) return;
  if (rebooting_ > 0) {
    rebooting_ -= dt;
    // The percentage restarts at 0 only when the black screen ends, so the reboot never shows a
    // lowered number.
    if (rebooting_ <= 0) percent_ = 0;
    return;
  }
  // At a progress speed of 2 the same wait passes in half the time.
  nextStep_ -= dt * progressSpeed_;
  if (nextStep_ > 0) return;
  // The `% 6` matches the six entries of `jumps`.
  const int jump = jumps[size_t(random_.next() % 6)];
  // Both values are drawn on every jump, whichever branch below uses them.
  const double u1 = random_.unit(), u2 = random_.unit();
  // The reboot follows the jump that reaches 100, judged before the percentage is capped.
  const bool reached = percent_ + jump >= 100;
  // For example, 95 plus a jump of 8 sets `reached` and caps the percentage at 100.
  percent_ = std::min(percent_ + jump, 100);
  // About one wait in four is a long pause, 3 + 5 × u2 (u1 = 0.1, u2 = 0.5 gives 5.5); otherwise
  // the wait is 0.4 + 1.8 × u2.
  nextStep_ = u1 < 0.25 ? u2 * 5.0 + 3.0 : u2 * 1.8 + 0.4;
  if (reached) rebooting_ = rebootTime;
}

// `blink` changes every half second, so the classic phase alternates between 1 and 2 while the
// modern page stays at 0, as in "42-false-0".
std::string BlueScreenScene::state() const {
  const int blink = int(2 * time_);
  return std::to_string(percent_) + "-" + (rebooting_ > 0 ? "true" : "false") + "-" +
         std::to_string(modern_ ? 0 : blink % 2 + 1);
}

namespace {

// One line of white text (or `color`), left-aligned at the rect's left edge and centred vertically in
// it by its optical bounds.
void leftText(gfx2d::Painter& p, const std::string& text, const gfx2d::Font& font, const Rect& rect,
              RGBA color = {1, 1, 1, 1}) {
  gfx2d::TextLine line(text, font);
  const Rect b = line.opticalBounds();
  // Subtracting the bounds' origin puts the ink's left edge at the rect's left and its vertical
  // middle on the rect's middle.
  p.drawText(line, {rect.minX() - b.x, rect.midY() - b.height / 2 - b.y}, color);
}

void centredText(gfx2d::Painter& p, const std::string& text, const gfx2d::Font& font, const Rect& rect, RGBA color) {
  gfx2d::TextLine line(text, font);
  p.drawText(line, platform::centredOrigin(rect, line.opticalBounds()), color);
}

RGBA colorOf(uint32_t argb) {
  // The alpha byte is dropped; the colour is always opaque.
  return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, 1};
}

} // namespace

Rect BlueScreenScene::codeSquare() const {
  const double W = canvas_.width(), H = canvas_.height();
  // On the 1600 × 1000 canvas this is a 140-pixel square at (192, 670).
  return {0.12 * W, 0.67 * H, 0.14 * H, 0.14 * H};
}

Rect BlueScreenScene::percentLine() const {
  const double W = canvas_.width(), H = canvas_.height();
  // The rect is 1.4 times the body font size tall.
  return {0.12 * W, 0.55 * H, 0.8 * W, 0.036 * H * 1.4};
}

void BlueScreenScene::paintModernPage(gfx2d::Painter& p) const {
  const double W = canvas_.width(), H = canvas_.height();
  const char* const light = "HelveticaNeue-Light";
  leftText(p, ":(", {light, 0.17 * H}, {0.12 * W, 0.14 * H, 0.8 * W, 0.17 * H * 1.4});
  const gfx2d::Font body{light, 0.036 * H};
  leftText(p, "Your computer ran into a problem and needs a short break. We're", body,
           {0.12 * W, 0.4 * H, 0.8 * W, 0.036 * H * 1.4});
  leftText(p, "just collecting some error info, and then we'll restart for you.", body,
           {0.12 * W, 0.455 * H, 0.8 * W, 0.036 * H * 1.4});

  const Rect square = codeSquare();
  p.setFillColor({1, 1, 1, 1});
  p.fillRect(square);
  // The square is split into a 21 × 21 grid of cells.
  const double cell = square.width / 21;
  // Seeded with a constant, not the scene seed.
  engine::SceneRandom pattern(99);
  p.save();
  // Copy blending writes the background colour over the white fill in each dark cell.
  p.setBlendMode(gfx2d::BlendMode::copy);
  p.setFillColor(colorOf(background_));
  for (int r = 0; r < 21; ++r)
    for (int c = 0; c < 21; ++c) {
      const bool dark = pattern.unit() < 0.45;
      // The three 7 × 7 corner blocks never get dark cells and stay white.
      const bool corner = (r < 7 && c < 7) || (r < 7 && c >= 14) || (r >= 14 && c < 7);
      if (dark && !corner) p.fillRect({square.x + c * cell, square.y + r * cell, cell, cell});
    }
  p.restore();

  const gfx2d::Font small{light, 0.024 * H};
  // The text starts right of the code square: the square's left, plus its side, plus a gap of 0.02
  // W.
  const double x = 0.12 * W + 0.14 * H + 0.02 * W;
  leftText(p, "For more information about this issue, have a snack and try again later.", small,
           {x, 0.68 * H, 0.7 * W, 0.024 * H * 1.4});
  leftText(p, "If you call a support person, give them this info:", small, {x, 0.74 * H, 0.7 * W, 0.024 * H * 1.4});
  leftText(p, "Stop code: " + code_, small, {x, 0.775 * H, 0.7 * W, 0.024 * H * 1.4});
}

void BlueScreenScene::paintPercent(gfx2d::Painter& p) const {
  leftText(p, std::to_string(percent_) + "% complete", {"HelveticaNeue-Light", 0.036 * canvas_.height()},
           percentLine());
}

Rect BlueScreenScene::cursorLine() const {
  const double H = canvas_.height();
  // The line sits below the eight 22-pixel text rows that start at 0.3 H, plus 10; on the 400-high
  // canvas its top is 120 + 176 + 10 = 306.
  return {0, 0.3 * H + 8 * 22 + 10, double(canvas_.width()), 20};
}

void BlueScreenScene::paintClassicPage(gfx2d::Painter& p) const {
  const double W = canvas_.width(), H = canvas_.height();
  const gfx2d::Font font{"Menlo-Bold", 15};
  const Rect banner{(W - 90) / 2, 0.18 * H, 90, 20};
  p.setFillColor(platform::RGBA::grey(0.67));
  p.fillRect(banner);
  centredText(p, " SYSTEM ", font, banner, {0, 0, 0.66, 1});
  const std::string lines[8] = {"An exception " + code_ + " has occurred at 0C0F:FEE0",
                                "in module LUNCH.SYS. The current task will be",
                                "postponed until after the break.",
                                "",
                                "*  Press any key to pretend nothing happened.",
                                "*  Press any key twice to make it look busy.",
                                "   Unsaved snacks may be lost.",
                                ""};
  // Empty rows are skipped but still keep their 22-pixel slot.
  for (int i = 0; i < 8; ++i)
    if (!lines[i].empty()) leftText(p, lines[i], font, {0.08 * W, 0.3 * H + 22 * i, 0.84 * W, 20});
}

void BlueScreenScene::paintCursorLine(gfx2d::Painter& p, bool cursor) const {
  centredText(p, std::string("Press any key to continue ") + (cursor ? "_" : " "), {"Menlo-Bold", 15}, cursorLine(),
              {1, 1, 1, 1});
}

// The rect is rounded outward and clamped to the canvas; rows are copied 4 bytes per pixel, and
// nothing is copied when the clamped width is zero.
void BlueScreenScene::restore(const Rect& r) {
  const int W = canvas_.width(), H = canvas_.height();
  const int x0 = std::clamp(int(std::floor(r.minX())), 0, W), x1 = std::clamp(int(std::ceil(r.maxX())), 0, W);
  const int y0 = std::clamp(int(std::floor(r.minY())), 0, H), y1 = std::clamp(int(std::ceil(r.maxY())), 0, H);
  uint32_t* pixels = canvas_.data();
  for (int y = y0; y < y1; ++y)
    std::memcpy(pixels + size_t(y) * W + x0, page_.data() + size_t(y) * W + x0, size_t(std::max(x1 - x0, 0)) * 4);
}

void BlueScreenScene::draw() {
  ++redraws_;
  // Marking the canvas black makes the next page draw copy the whole page back.
  if (rebooting_ > 0) {
    canvas_.clear(0xFF000000);
    shown_ = Shown::black;
    return;
  }
  const int W = canvas_.width(), H = canvas_.height();
  gfx2d::Bitmap bitmap = gfx2d::Bitmap::wrap(canvas_.data(), W, H, 4 * W);
  // The first draw paints the page without its changing line and keeps it as `page_`.
  if (page_.empty()) {
    canvas_.clear(background_);
    bitmap.markChanged();
    {
      gfx2d::Painter p(bitmap);
      modern_ ? paintModernPage(p) : paintClassicPage(p);
    }
    auto pixels = canvas_.pixels();
    page_.assign(pixels.begin(), pixels.end());
  } else if (shown_ != Shown::page) {
    std::memcpy(canvas_.data(), page_.data(), page_.size() * 4);
    bitmap.markChanged();
  }
  // Only the changing line is painted over the kept page.
  const Rect line = modern_ ? percentLine() : cursorLine();
  // The old line is erased from `page_` before the new text is painted.
  if (shown_ == Shown::page) {
    restore(line);
    bitmap.markChanged();
  }
  shown_ = Shown::page;
  gfx2d::Painter p(bitmap);
  // Clipping keeps the new text inside the line rect, which `restore` erases next time.
  p.clipToRect(line);
  if (modern_) paintPercent(p);
  else paintCursorLine(p, int(2 * time_) % 2 == 0);
}

void BlueScreenScene::prepare() {
  std::string s = state();
  // Unchanged state skips the redraw and leaves the canvas as it is.
  if (s != drawnState_) {
    drawnState_ = std::move(s);
    draw();
  }
}

void BlueScreenScene::resize(platform::Size size, double scale) {
  viewport_ = {size.width * scale, size.height * scale};
}

engine::PixelPresentStyle BlueScreenScene::style() const {
  using Style = engine::PixelPresentStyle;
  // The bars turn black during the reboot to match the cleared canvas.
  const uint32_t bars = rebooting_ > 0 ? 0xFF000000 : background_;
  const RGBA c = colorOf(bars);
  return {Style::fillOrFit(canvas_.width(), canvas_.height(), viewport_.width, viewport_.height), Style::ModeB::smooth,
          {float(c.r), float(c.g), float(c.b)}, 0.6f};
}

void BlueScreenScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  // The target's own size replaces the one from resize whenever the pass has a texture.
  if (const gpu::Texture* target = pass.colorAttachments[0].texture)
    viewport_ = {double(target->width()), double(target->height())};
  prepare();
  presenter_.present(canvas_, style(), float(time_), pass, commandBuffer);
}

} // namespace noctivar::scenes
