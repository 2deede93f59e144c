/*
 * Shows the local time of day, seeded once from a Clock into clock_ and advanced by update. On
 * each render, prepare turns the current time into a redraw key and calls draw only when the key
 * changes. draw computes the LEDs and digit labels, compares them with what the canvas last
 * showed, and repaints only the changed rectangles over the cached base layer that holds the bit
 * weights. It repaints everything when there is no base yet or the counts differ. A bit change
 * fades during the first 0.18 s of a second, in 12 steps.
 */
#include "scenes/binary-clock/BinaryClockScene.h"

#include "engine/gfx2d/ShadowBlur.h"
#include "engine/gfx2d/TextLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;
using platform::RGBA;
using platform::Rect;

const engine::SceneDescriptor& BinaryClockScene::descriptor() {
  static const engine::SceneDescriptor d{
      "binary-clock",
      "Binary Clock",
      "NOCTIVAR",
      "1.0",
      "The time in glowing LEDs, for people who read binary at a glance.",
      ClockPlacement::withSettings({engine::playbackSpeedSpec(),
       {"layout", "Layout", SettingSpec::Kind::choice({{"columns", "Columns (BCD)"}, {"rows", "Rows (binary)"}}),
        SettingValue::choice("columns"), std::nullopt},
       {"color", "LED colour",
        SettingSpec::Kind::choice(
            {{"red", "Red"}, {"green", "Green"}, {"blue", "Blue"}, {"amber", "Amber"}, {"white", "White"}}),
        SettingValue::choice("red"), std::nullopt},
       {"seconds", "Seconds", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"hours24", "24-hour time", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"labels", "Bit values and digits", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt}},
                                   70),
      1.2};
  return d;
}

BinaryClockScene::BinaryClockScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : BinaryClockScene(device, settings, seed, platform::Clock::system()) {}

BinaryClockScene::BinaryClockScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t,
                                   const platform::Clock& clock)
    : clock_(device, secondsOfDay(clock.localTime(), true)) {
  // Any layout value other than "rows" gives BCD columns.
  rows_ = settings.choice("layout") == "rows";
  showSeconds_ = settings.boolean("seconds");
  hours24_ = settings.boolean("hours24");
  labels_ = settings.boolean("labels");
  const std::string color = settings.choice("color");
  struct Rgb {
    double r, g, b;
  } rgb{1.0, 0.18, 0.15};
  if (color == "green") rgb = {0.25, 1.0, 0.45};
  else if (color == "blue") rgb = {0.3, 0.6, 1.0};
  else if (color == "amber") rgb = {1.0, 0.68, 0.15};
  else if (color == "white") rgb = {0.95, 0.96, 1.0};
  led_[0] = rgb.r;
  led_[1] = rgb.g;
  led_[2] = rgb.b;
  placement_ = ClockPlacement::from(settings);
}

void BinaryClockScene::resize(platform::Size size, double) {
  clock_.resize(size);
  // Resets the key so that the next prepare redraws onto the resized canvas.
  drawnKey_ = -1;
}

BinaryClockScene::Parts BinaryClockScene::parts(double seconds, bool hours24) {
  // Floored: the second before midnight is 23:59:59, not a negative time.
  const double whole = std::isfinite(seconds) ? std::floor(seconds) : 0;
  int64_t d = int64_t(std::fmod(whole, 86400.0));
  // fmod keeps the sign, so -1 s gives d = -1, then 86399, which is 23:59:59.
  if (d < 0) d += 86400;
  Parts p{int(d / 3600), int((d / 60) % 60), int(d % 60)};
  if (!hours24) {
    p.h %= 12;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    if (p.h == 0) p.h = 12;
  }
  return p;
}

std::vector<BinaryClockScene::Line> BinaryClockScene::grid(Parts p, bool rows, bool showSeconds) {
  std::vector<Line> g;
  if (rows) {
    // Six bits hold 0...63, which is enough for any hour, minute or second.
    g = {{6, p.h}, {6, p.m}};
    if (showSeconds) g.push_back({6, p.s});
  } else {
    // BCD column widths: hour tens reach 2 (2 bits), minute and second tens reach 5 (3 bits), and
    // units reach 9 (4 bits).
    g = {{2, p.h / 10}, {4, p.h % 10}, {3, p.m / 10}, {4, p.m % 10}};
    if (showSeconds) g.insert(g.end(), {{3, p.s / 10}, {4, p.s % 10}});
  }
  return g;
}

int64_t BinaryClockScene::keyAt(double t) {
  const double s = std::floor(t), f = t - s;
  // The first 0.18 s of a second maps to steps 0...11, with the min guarding rounding at the edge.
  // The rest of the second shares step 99, so it causes no redraws. Example: t = 12.05 gives 0.05
  // / 0.18 × 12 ≈ 3.3, so the key is 1203.
  const int step = f < 0.18 ? std::min(int(f / 0.18 * 12), 11) : 99;
  return int64_t(s) * 100 + step;
}

BinaryClockScene::Layout BinaryClockScene::layout() const {
  const double W = clock_.canvas().width(), H = clock_.canvas().height();
  const int lines = rows_ ? (showSeconds_ ? 3 : 2) : (showSeconds_ ? 6 : 4);
  // Columns come in pairs with half a cell between pairs: 6 columns are 6 + 2 × 0.5 = 7 cells
  // wide, and 4 columns are 4.5. Labels add 1.2 cells in each direction.
  double width = rows_ ? 6 : lines + (lines / 2 - 1) * 0.5;
  double height = rows_ ? lines : 4;
  if (labels_) {
    width += 1.2;
    height += 1.2;
  }
  Layout l;
  // The cell is 80% of the tighter of the two fits, scaled by the zoom setting.
  l.cell = placement_.zoom * std::min(W * 0.8 / width, H * 0.8 / height);
  const double halfWidth = width * l.cell / 2, halfHeight = height * l.cell / 2;
  const platform::Point centre = placement_.centre(W, H, halfWidth, halfHeight);
  l.left = centre.x - halfWidth;
  l.top = centre.y - halfHeight;
  return l;
}

std::vector<BinaryClockScene::Led> BinaryClockScene::leds(double seconds, double fade) const {
  const auto cur = grid(parts(seconds, hours24_), rows_, showSeconds_);
  // The previous second tells which bits are changing, so they can fade rather than switch.
  const auto prev = grid(parts(seconds - 1, hours24_), rows_, showSeconds_);
  const Layout l = layout();
  const int perLine = rows_ ? 6 : 4;
  std::vector<Led> out;
  for (size_t i = 0; i < cur.size(); ++i) {
    for (int j = 0; j < perLine; ++j) {
      const int k = perLine - 1 - j;
      // k counts bits from the most significant, which sits left or top. Bits beyond a line's
      // width get no LED, so a 2-bit hour-tens column has LEDs only in its bottom two rows.
      if (k >= cur[i].bits) continue;
      const int c = (cur[i].value >> k) & 1, p = (prev[i].value >> k) & 1;
      Led led;
      led.line = int(i);
      led.bit = k;
      // A bit turning on rises with fade and one turning off falls with 1 − fade. Unchanged bits
      // are fully on or off.
      led.brightness = c != p ? (c ? fade : 1 - fade) : (c ? 1 : 0);
      if (rows_) {
        led.x = l.left + l.cell * (j + 0.5);
        led.y = l.top + l.cell * (double(i) + 0.5) + (labels_ ? 1.2 * l.cell : 0);
      } else {
        // i / 2 adds the half-cell gap after each pair of columns, and the 1.2-cell offset makes
        // room for the bit weights.
        led.x = l.left + (labels_ ? 1.2 * l.cell : 0) + l.cell * (double(i) + 0.5 + double(i / 2) * 0.5);
        led.y = l.top + l.cell * (j + 0.5);
      }
      out.push_back(led);
    }
  }
  return out;
}

namespace {

// One line of text in `color`, centred in `rect` by its optical bounds.
void centredText(gfx2d::Painter& p, const std::string& text, const gfx2d::Font& font, const Rect& rect, RGBA color) {
  gfx2d::TextLine line(text, font);
  p.drawText(line, platform::centredOrigin(rect, line.opticalBounds()), color);
}

const RGBA kLabel = platform::RGBA::grey(0.55);

} // namespace

std::vector<std::pair<std::string, Rect>> BinaryClockScene::digits(const std::vector<Line>& lines) const {
  std::vector<std::pair<std::string, Rect>> out;
  // Without labels the list is empty, so draw never compares or repaints digits.
  if (!labels_) return out;
  const Layout l = layout();
  const double cell = l.cell;
  for (size_t i = 0; i < lines.size(); ++i) {
    char text[16];
    if (rows_) {
      // Rows get a two-digit decimal value to their right. Columns get one digit beneath each
      // column.
      std::snprintf(text, sizeof text, "%02d", lines[i].value);
      const double cy = l.top + cell * (double(i) + 0.5) + 1.2 * cell;
      out.push_back({text, {l.left + 6 * cell + 0.2 * cell, cy - 0.3 * cell, cell, 0.6 * cell}});
    } else {
      std::snprintf(text, sizeof text, "%d", lines[i].value);
      const double cx = l.left + 1.2 * cell + cell * (double(i) + 0.5 + double(i / 2) * 0.5);
      out.push_back({text, {cx - cell / 2, l.top + 4 * cell + 0.25 * cell, cell, 0.6 * cell}});
    }
  }
  return out;
}

void BinaryClockScene::paintStatic(gfx2d::Painter& p) const {
  // The base layer holds only the bit weights, which do not change with the time.
  if (!labels_) return;
  const Layout l = layout();
  const gfx2d::Font font{"HelveticaNeue-Medium", 0.32 * l.cell};
  if (rows_) {
    static const char* const values[6] = {"32", "16", "8", "4", "2", "1"};
    for (int j = 0; j < 6; ++j)
      centredText(p, values[j], font, {l.left + l.cell * j, l.top + 0.5 * l.cell, l.cell, 0.5 * l.cell}, kLabel);
  } else {
    static const char* const values[4] = {"8", "4", "2", "1"};
    for (int j = 0; j < 4; ++j)
      centredText(p, values[j], font, {l.left, l.top + l.cell * j + 0.25 * l.cell, 0.8 * l.cell, 0.5 * l.cell},
                  kLabel);
  }
}

Rect BinaryClockScene::ledBounds(const Led& led) const {
  const double cell = layout().cell;
  // The LED radius (0.34 cell) plus the shadow's blur extent and 2 pixels, so a repaint covers the
  // whole glow.
  const double reach = 0.34 * cell + gfx2d::ShadowBlur::reach(gfx2d::ShadowBlur::sigmaForBlur(0.5 * cell)) + 2;
  return {led.x - reach, led.y - reach, 2 * reach, 2 * reach};
}

void BinaryClockScene::paintLed(gfx2d::Painter& p, const Led& led) const {
  const double cell = layout().cell, R = 0.34 * cell;
  const double r = led_[0], g = led_[1], b = led_[2], v = led.brightness;
  const Rect circle{led.x - R, led.y - R, 2 * R, 2 * R};
  p.setFillColor({r * 0.13 + 0.04, g * 0.13 + 0.04, b * 0.13 + 0.04, 1});
  p.fillEllipse(circle);
  // A nearly dark LED gets only its dim body: no glow and no highlight.
  if (v > 0.01) {
    p.save();
    p.setShadow({0, 0}, 0.5 * cell, {r, g, b, v * 0.9});
    p.setFillColor({r * v + 0.04, g * v + 0.04, b * v + 0.04, 1});
    p.fillEllipse(circle);
    p.restore();
    // A highlight in the colour lightened by 0.5 and capped at 1, offset upward inside the LED.
    p.setFillColor({std::min(r + 0.5, 1.0), std::min(g + 0.5, 1.0), std::min(b + 0.5, 1.0), v * 0.55});
    p.fillEllipse({led.x - 0.45 * R, led.y - 0.495 * R, 0.9 * R, 0.9 * R});
  }
}

void BinaryClockScene::draw(double seconds, double fade) {
  ++redraws_;
  const std::vector<Led> now = leds(seconds, fade);
  const auto lines = grid(parts(seconds, hours24_), rows_, showSeconds_);
  const auto labels = digits(lines);
  std::vector<Rect> regions;
  // Also taken on the first draw, when the shown lists are still empty, and after drawAll drops
  // the base.
  if (!clock_.hasBase() || shownBrightness_.size() != now.size() || shownDigits_.size() != labels.size()) {
    clock_.paintBase(background_, [&](gfx2d::Painter& p) { paintStatic(p); });
    regions.push_back(clock_.bounds());
  } else {
    for (size_t i = 0; i < now.size(); ++i)
      if (now[i].brightness != shownBrightness_[i]) regions.push_back(ledBounds(now[i]));
    for (size_t i = 0; i < labels.size(); ++i)
      if (labels[i].first != shownDigits_[i]) regions.push_back(labels[i].second.insetBy(-0.1 * layout().cell, 0));
  }
  // Recorded before the early return so the next draw compares against this picture even when
  // nothing changed.
  shownBrightness_.resize(now.size());
  for (size_t i = 0; i < now.size(); ++i) shownBrightness_[i] = now[i].brightness;
  shownDigits_.resize(labels.size());
  for (size_t i = 0; i < labels.size(); ++i) shownDigits_[i] = labels[i].first;
  if (regions.empty()) return;

  const gfx2d::Font digitFont{"Menlo-Bold", 0.42 * layout().cell};
  // The callback runs per repainted region with its clip, and only the LEDs and labels that reach
  // into it are painted again.
  clock_.repaint(regions, [&](gfx2d::Painter& p, const Rect& clip) {
    for (const Led& led : now)
      if (intersects(ledBounds(led), clip)) paintLed(p, led);
    for (const auto& [text, rect] : labels)
      if (intersects(rect.insetBy(-0.1 * layout().cell, 0), clip)) centredText(p, text, digitFont, rect, kLabel);
  });
}

void BinaryClockScene::drawAll(double seconds, double fade) {
  // Without a base, draw takes the full-repaint path.
  clock_.dropBase();
  draw(seconds, fade);
}

engine::PixelPresentStyle BinaryClockScene::style() const {
  return {engine::PixelPresentStyle::ModeA::fill, engine::PixelPresentStyle::ModeB::smooth,
          {7 / 255.0f, 8 / 255.0f, 10 / 255.0f}, 0.6f};
}

void BinaryClockScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  prepare();
  clock_.present(style(), pass, commandBuffer);
}

void BinaryClockScene::prepare() {
  // Example: t = 40.09 draws second 40 with fade 0.5. After 0.18 s the fade stays at 1.
  const double t = clock_.now(), s = std::floor(t), f = t - s;
  const int64_t key = keyAt(t);
  if (key != drawnKey_) {
    drawnKey_ = key;
    draw(s, std::min(f / 0.18, 1.0));
  }
}

} // namespace noctivar::scenes
