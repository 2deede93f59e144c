/*
 * Paints a desk alarm clock into a ClockCanvas in two layers: a base (case with shadow, bezel,
 * dial, ticks, numerals and the alarm hand) and the moving hands with their centre cap over it.
 * render calls prepare, which calls draw at most once per whole second of the canvas clock. draw
 * repaints the base and everything when the canvas has no base or nothing has been shown;
 * otherwise it repaints only around the hands whose angle changed. geometry recomputes every size
 * from the canvas on each call, and resize sets drawnSecond_ to -1 so the next prepare draws
 * again.
 */
#include "scenes/travel-alarm/TravelAlarmScene.h"

#include "engine/gfx2d/TextLine.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;
using platform::RGBA;
using platform::Rect;

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;
}

const engine::SceneDescriptor& TravelAlarmScene::descriptor() {
  static const engine::SceneDescriptor d{
      "travel-alarm",
      "Travel Alarm",
      "NOCTIVAR",
      "1.0",
      "A minimalist desk alarm clock with a calm, functional dial.",
      ClockPlacement::withSettings({engine::playbackSpeedSpec(),
       {"case", "Case", SettingSpec::Kind::choice({{"black", "Black"}, {"white", "White"}}),
        SettingValue::choice("black"), std::nullopt},
       {"accent", "Accent", SettingSpec::Kind::choice({{"orange", "Orange"}, {"green", "Green"}, {"red", "Red"}}),
        SettingValue::choice("orange"), std::nullopt},
       {"alarm", "Alarm hand", SettingSpec::Kind::slider(0, 23.75, 0.25, "h"), SettingValue::number(7), std::nullopt}},
                                   80),
      1.2};
  return d;
}

TravelAlarmScene::TravelAlarmScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : TravelAlarmScene(device, settings, seed, platform::Clock::system()) {}

TravelAlarmScene::TravelAlarmScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t,
                                   const platform::Clock& clock)
    : clock_(device, secondsOfDay(clock.localTime(), false)) {
  // Any case choice other than "white" gives the dark palette.
  dark_ = settings.choice("case") != "white";
  const std::string accent = settings.choice("accent");
  // An accent other than green or red falls back to orange.
  accent_ = accent == "green" ? RGBA{0.35, 0.8, 0.35, 1} : accent == "red" ? RGBA{0.9, 0.2, 0.15, 1}
                                                                           : RGBA{1.0, 0.55, 0.1, 1};
  alarmHours_ = settings.number("alarm");
  placement_ = ClockPlacement::from(settings);
  background_ = dark_ ? 0xFF16171A : 0xFFDAD8D2;
  case_ = platform::RGBA::grey(dark_ ? 0.1 : 0.95);
  bezel_ = platform::RGBA::grey(dark_ ? 0.02 : 0.82);
  dial_ = platform::RGBA::grey(dark_ ? 0.06 : 0.99);
  ink_ = platform::RGBA::grey(dark_ ? 0.95 : 0.08);
}

void TravelAlarmScene::resize(platform::Size size, double) {
  clock_.resize(size);
  drawnSecond_ = -1;
}

// h12 is the seconds into the 12-hour cycle. The minute hand keeps only the fraction of the hour.
// Example: s = 12600 (3:30) gives the hour hand 0.2917 of a turn and the minute hand 0.5, pointing
// at 6. The alarm angle ignores s: 19.5 h sits where 7.5 h does.
TravelAlarmScene::Angles TravelAlarmScene::angles(double s) const {
  const double h12 = std::fmod(s, 43200.0);
  const double minutes = h12 / 3600;
  return {std::fmod(alarmHours_, 12.0) / 12 * kTwoPi, h12 / 43200 * kTwoPi,
          (minutes - std::floor(minutes)) * kTwoPi, std::fmod(s, 60.0) / 60 * kTwoPi};
}

// r is the dial radius and D the side of the square case. Example: 1920x1080 at zoom 1 gives D =
// 928.8 and r ≈ 380.8.
TravelAlarmScene::Geometry TravelAlarmScene::geometry() const {
  const double W = clock_.canvas().width(), H = clock_.canvas().height();
  Geometry g;
  // Sized by the shorter side, so that an upright screen shows the whole case.
  g.D = placement_.zoom * std::min(W, H) * 0.86;
  const platform::Point centre = placement_.centre(W, H, g.D / 2, g.D / 2);
  g.cx = centre.x;
  g.cy = centre.y;
  g.r = 0.41 * g.D;
  return g;
}

Rect TravelAlarmScene::caseRect() const {
  const Geometry g = geometry();
  return {g.cx - g.D / 2, g.cy - g.D / 2, g.D, g.D};
}

// Widths and lengths are fractions of r. The alarm hand has no tail and is drawn at 85% alpha. Any
// index other than 0 to 2 gives the second hand.
TravelAlarmScene::Hand TravelAlarmScene::hand(int which) const {
  switch (which) {
  case 0: return {0.018, 0.42, 0, accent_.withAlpha(0.85)};
  case 1: return {0.045, 0.5, 0.08, ink_};
  case 2: return {0.035, 0.78, 0.08, ink_};
  default: return {0.012, 0.82, 0.16, accent_};
  }
}

// The shadow is cleared after the case is filled, so the bezel and dial cast none.
void TravelAlarmScene::paintStatic(gfx2d::Painter& p) const {
  const Geometry g = geometry();
  // The case stands on the desk: its shadow falls below it.
  p.setShadow({0, 0.03 * g.D}, 0.06 * g.D, platform::RGBA::grey(0, 0.45));
  p.setFillColor(case_);
  gfx2d::Path body;
  body.addRoundedRect(caseRect(), 0.14 * g.D);
  p.fillPath(body, gfx2d::FillRule::winding);
  p.clearShadow();
  p.setFillColor(bezel_);
  p.fillEllipse({g.cx - 1.03 * g.r, g.cy - 1.03 * g.r, 2.06 * g.r, 2.06 * g.r});
  p.setFillColor(dial_);
  p.fillEllipse({g.cx - g.r, g.cy - g.r, 2 * g.r, 2 * g.r});
  p.setFillColor(ink_);
  for (int i = 0; i < 60; ++i) {
    // Every fifth position is skipped, leaving 48 ticks, each spanning 0.90r to 0.95r from the
    // centre.
    if (i % 5 == 0) continue;
    p.save();
    p.translate(g.cx, g.cy);
    p.rotate(i / 60.0 * kTwoPi);
    p.fillRect({-0.006 * g.r, -0.95 * g.r, 0.012 * g.r, 0.05 * g.r});
    p.restore();
  }
  const gfx2d::Font font{"HelveticaNeue-Medium", 0.17 * g.r};
  // Each numeral is centred in a 0.3r by 0.24r box 0.74r from the centre. i = 12 gives a full
  // turn, which is the top.
  for (int i = 1; i <= 12; ++i) {
    const double a = i / 12.0 * kTwoPi;
    const Rect rect{g.cx + 0.74 * g.r * std::sin(a) - 0.15 * g.r, g.cy - 0.74 * g.r * std::cos(a) - 0.12 * g.r,
                    0.3 * g.r, 0.24 * g.r};
    gfx2d::TextLine line(std::to_string(i), font);
    p.drawText(line, platform::centredOrigin(rect, line.opticalBounds()), ink_);
  }
  // The alarm hand does not move while the scene lives.
  paintHand(p, 0, angles(0).alarm);
}

void TravelAlarmScene::paintHand(gfx2d::Painter& p, int which, double angle) const {
  const Geometry g = geometry();
  const Hand h = hand(which);
  gfx2d::Path path;
  // The hand points up (negative y) from the centre: l·r ahead, t·r behind, with ends rounded to
  // half its width.
  path.addRoundedRect({-h.w * g.r / 2, -h.l * g.r, h.w * g.r, (h.l + h.t) * g.r}, h.w * g.r / 2);
  p.save();
  p.translate(g.cx, g.cy);
  p.rotate(angle);
  p.setFillColor(h.color);
  p.fillPath(path, gfx2d::FillRule::winding);
  p.restore();
}

Rect TravelAlarmScene::handBounds(int which, double angle) const {
  const Geometry g = geometry();
  const Hand h = hand(which);
  // Uses the same rectangle paintHand fills, so a region made from it covers the hand as drawn.
  return rotatedBounds({g.cx, g.cy}, angle, {-h.w * g.r / 2, -h.l * g.r, h.w * g.r, (h.l + h.t) * g.r});
}

void TravelAlarmScene::paintMoving(gfx2d::Painter& p, const Angles& a) const {
  paintHand(p, 1, a.hour);
  paintHand(p, 2, a.minute);
  paintHand(p, 3, a.second);
  const Geometry g = geometry();
  p.setFillColor(accent_);
  p.fillEllipse({g.cx - 0.035 * g.r, g.cy - 0.035 * g.r, 0.07 * g.r, 0.07 * g.r});
}

void TravelAlarmScene::draw(double seconds) {
  ++redraws_;
  const Angles now = angles(seconds);
  std::vector<Rect> regions;
  // On a change, the union of the old and new bounds both erases the old hand and paints the new
  // one. Hands whose angle is unchanged add no region.
  if (!clock_.hasBase() || !shownValid_) {
    clock_.paintBase(background_, [&](gfx2d::Painter& p) { paintStatic(p); });
    regions.push_back(clock_.bounds());
  } else {
    const double was[3] = {shown_.hour, shown_.minute, shown_.second};
    const double is[3] = {now.hour, now.minute, now.second};
    for (int i = 0; i < 3; ++i)
      if (was[i] != is[i]) regions.push_back(unionOf(handBounds(i + 1, was[i]), handBounds(i + 1, is[i])));
  }
  // shown_ is recorded even when nothing needs repainting, so the next comparison starts from this
  // time.
  shown_ = now;
  shownValid_ = true;
  if (regions.empty()) return;
  clock_.repaint(regions, [&](gfx2d::Painter& p, const Rect&) { paintMoving(p, now); });
}

void TravelAlarmScene::drawAll(double seconds) {
  // Without a base, draw repaints the static layer and the whole canvas.
  clock_.dropBase();
  draw(seconds);
}

engine::PixelPresentStyle TravelAlarmScene::style() const {
  return {engine::PixelPresentStyle::ModeA::fill, engine::PixelPresentStyle::ModeB::smooth,
          ClockCanvas::colorOf(background_), 0.6f};
}

void TravelAlarmScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  prepare();
  clock_.present(style(), pass, commandBuffer);
}

void TravelAlarmScene::prepare() {
  // Flooring makes every hand move only in whole-second steps.
  const double s = std::floor(clock_.now());
  if (int64_t(s) != drawnSecond_) {
    drawnSecond_ = int64_t(s);
    draw(s);
  }
}

} // namespace noctivar::scenes
