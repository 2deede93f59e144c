/*
 * Paints a round station clock into a ClockCanvas and presents it as a pixel image. The rim, dial
 * and 60 bar markers form a base layer, painted only when the canvas has no base or nothing has
 * been shown yet. After that, a draw repaints only the union of the old and new bounds of each
 * hand whose angle changed. prepare turns the clock's current time into a redraw key and draws
 * only when the key changes: ten steps in the first quarter second, for the second hand's
 * overshoot, then one for the rest of the second. resize resets the key so the next prepare draws
 * again. render runs prepare and then presents.
 */
#include "scenes/station-clock/StationClockScene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;
using platform::RGBA;
using platform::Rect;

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr RGBA kSecondHand{0.78, 0.1, 0.08, 1};
} // namespace

const engine::SceneDescriptor& StationClockScene::descriptor() {
  static const engine::SceneDescriptor d{
      "station-clock",
      "Station Clock",
      "NOCTIVAR",
      "1.0",
      "A calm platform clock with bold bars and a ticking second hand.",
      ClockPlacement::withSettings({engine::playbackSpeedSpec(),
       {"seconds", "Second hand", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"face", "Face", SettingSpec::Kind::choice({{"white", "White"}, {"black", "Black"}, {"cream", "Cream"}}),
        SettingValue::choice("white"), std::nullopt},
       {"background", "Background",
        SettingSpec::Kind::choice({{"dark", "Dark"}, {"concrete", "Concrete"}, {"blue", "Night blue"}}),
        SettingValue::choice("dark"), std::nullopt}},
                                   80),
      1.2};
  return d;
}

StationClockScene::StationClockScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : StationClockScene(device, settings, seed, platform::Clock::system()) {}

StationClockScene::StationClockScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t,
                                     const platform::Clock& clock)
    : clock_(device, secondsOfDay(clock.localTime(), false)) {
  showSeconds_ = settings.boolean("seconds");
  const std::string face = settings.choice("face");
  // Any face other than black or cream gets the white colours.
  if (face == "black") {
    dial_ = platform::RGBA::grey(0.07);
    ink_ = platform::RGBA::grey(0.95);
    rim_ = platform::RGBA::grey(0.35);
  } else if (face == "cream") {
    dial_ = {0.96, 0.93, 0.85, 1};
    ink_ = platform::RGBA::grey(0.08);
    rim_ = platform::RGBA::grey(0.25);
  } else {
    dial_ = platform::RGBA::grey(0.98);
    ink_ = platform::RGBA::grey(0.06);
    rim_ = platform::RGBA::grey(0.3);
  }
  const std::string bg = settings.choice("background");
  // Any background other than concrete or blue gets the dark value.
  background_ = bg == "concrete" ? 0xFF8E8F8C : bg == "blue" ? 0xFF0E1A2B : 0xFF0C0C0D;
  placement_ = ClockPlacement::from(settings);
}

void StationClockScene::resize(platform::Size size, double) {
  clock_.resize(size);
  // −1 matches no key, so the next prepare draws.
  drawnKey_ = -1;
}

double StationClockScene::overshoot(double tick) {
  // Zero at tick 0 and again at 0.25, where sin(4π·0.25) is 0, so the jump to 0 after the first
  // quarter second is smooth. At tick 0.125 it is e^−1 × 0.012, about 0.0044 turn (1.6°).
  return tick < 0.25 ? std::exp(-8 * tick) * std::sin(4 * std::numbers::pi * tick) * 0.012 : 0;
}

StationClockScene::Angles StationClockScene::angles(double seconds, double tick) {
  // Worked example, 3723 s (1:02:03): hour 3723/43200 of a turn, 0.54 rad; minute floor(62.05) mod
  // 60 = 2, so 2/60 of a turn, and it jumps once a minute; second 3/60 of a turn plus the
  // overshoot.
  const double h12 = std::fmod(seconds, 43200.0);
  return {h12 / 43200 * kTwoPi, std::fmod(std::floor(h12 / 60), 60.0) / 60 * kTwoPi,
          (std::fmod(seconds, 60.0) / 60 + overshoot(tick)) * kTwoPi};
}

int64_t StationClockScene::keyAt(double t) {
  // Forty steps a second within the first quarter: t = 100.13 gives step int(5.2) = 5 and key
  // 1005, while t = 100.6 gives key 1010.
  const double s = std::floor(t), f = t - s;
  const int step = f < 0.25 ? std::min(int(f * 40), 9) : 10;
  return int64_t(s) * 10 + step;
}

StationClockScene::Geometry StationClockScene::geometry() const {
  const double W = clock_.canvas().width(), H = clock_.canvas().height();
  Geometry g;
  // Sized by the shorter side, so that an upright screen shows the whole face.
  g.R = placement_.zoom * std::min(W, H) * 0.5 * 0.94;
  // The placement gets the clock's half extents, so the whole rim stays within its bounds.
  const platform::Point centre = placement_.centre(W, H, g.R, g.R);
  g.cx = centre.x;
  g.cy = centre.y;
  g.r = 0.95 * g.R;
  return g;
}

StationClockScene::Hand StationClockScene::hand(int which) const {
  switch (which) {
  // Hour hand: every size is a fraction of r, and its tip reaches 0.62 r.
  case 0: return {0.1, 0.16, 0.085, 0.62, ink_};
  case 1: return {0.08, 0.16, 0.06, 0.9, ink_};
  // Any index other than 0 and 1 is the red second hand.
  default: return {0.022, 0.22, 0.016, 0.88, kSecondHand};
  }
}

void StationClockScene::paintStatic(gfx2d::Painter& p) const {
  const Geometry g = geometry();
  const double side = std::min(clock_.canvas().width(), clock_.canvas().height());
  // The shadow falls only under the rim and is cleared before the dial is filled.
  p.setShadow({0, 0.01 * side}, 0.04 * side, platform::RGBA::grey(0, 0.5));
  p.setFillColor(rim_);
  p.fillEllipse({g.cx - g.R, g.cy - g.R, 2 * g.R, 2 * g.R});
  p.clearShadow();
  p.setFillColor(dial_);
  p.fillEllipse({g.cx - g.r, g.cy - g.r, 2 * g.r, 2 * g.r});
  p.setFillColor(ink_);
  for (int i = 0; i < 60; ++i) {
    // Every fifth marker, on the hours, is 0.07 r wide and 0.24 r long; the others are 0.022 r by
    // 0.07 r. Each starts 0.94 r from the centre and runs inward.
    const double w = i % 5 == 0 ? 0.07 * g.r : 0.022 * g.r, l = i % 5 == 0 ? 0.24 * g.r : 0.07 * g.r;
    p.save();
    p.translate(g.cx, g.cy);
    p.rotate(i / 60.0 * kTwoPi);
    p.fillRect({-w / 2, -0.94 * g.r, w, l});
    p.restore();
  }
}

std::vector<Rect> StationClockScene::handBounds(const Angles& a) const {
  const Geometry g = geometry();
  std::vector<Rect> out;
  const double turn[3] = {a.hour, a.minute, a.second};
  // The same count as paintHands, so index i names the same hand in both.
  for (int i = 0; i < (showSeconds_ ? 3 : 2); ++i) {
    const Hand h = hand(i);
    // The wider end sets the width; the rectangle runs from the tip at −l·r to the tail at t·r
    // before it is rotated about the centre.
    const double width = std::max(h.a, h.b) * g.r;
    out.push_back(rotatedBounds({g.cx, g.cy}, turn[i], {-width / 2, -h.l * g.r, width, (h.l + h.t) * g.r}));
  }
  return out;
}

void StationClockScene::paintHands(gfx2d::Painter& p, const Angles& a) const {
  const Geometry g = geometry();
  const double turn[3] = {a.hour, a.minute, a.second};
  for (int i = 0; i < (showSeconds_ ? 3 : 2); ++i) {
    const Hand h = hand(i);
    gfx2d::Path path;
    // A trapezoid: the tail edge below the centre, the tip edge at length l above it.
    path.moveTo({-h.a * g.r / 2, h.t * g.r});
    path.lineTo({h.a * g.r / 2, h.t * g.r});
    path.lineTo({h.b * g.r / 2, -h.l * g.r});
    path.lineTo({-h.b * g.r / 2, -h.l * g.r});
    path.close();
    p.save();
    p.translate(g.cx, g.cy);
    p.rotate(turn[i]);
    p.setFillColor(h.color);
    p.fillPath(path, gfx2d::FillRule::winding);
    p.restore();
  }
  // The hub disc goes over the hands' roots, red when the second hand shows.
  const double disc = showSeconds_ ? 0.035 * g.r : 0.04 * g.r;
  p.setFillColor(showSeconds_ ? kSecondHand : ink_);
  p.fillEllipse({g.cx - disc, g.cy - disc, 2 * disc, 2 * disc});
}

void StationClockScene::draw(double seconds, double tick) {
  ++redraws_;
  const Angles now = angles(seconds, tick);
  std::vector<Rect> regions;
  // A full repaint covers the whole canvas and paints the base layer again.
  if (!clock_.hasBase() || !shownValid_) {
    clock_.paintBase(background_, [&](gfx2d::Painter& p) { paintStatic(p); });
    regions.push_back(clock_.bounds());
  } else {
    const auto before = handBounds(shown_), after = handBounds(now);
    const double was[3] = {shown_.hour, shown_.minute, shown_.second};
    const double is[3] = {now.hour, now.minute, now.second};
    // Each region joins where a hand was and where it is, so one repaint erases the old hand and
    // draws the new one.
    for (size_t i = 0; i < after.size(); ++i)
      if (was[i] != is[i]) regions.push_back(unionOf(before[i], after[i]));
  }
  // Stored even when no region changed, so the next draw compares against what is now current.
  shown_ = now;
  shownValid_ = true;
  if (regions.empty()) return;
  // Every hand is painted for each region; the rectangle argument is not used.
  clock_.repaint(regions, [&](gfx2d::Painter& p, const Rect&) { paintHands(p, now); });
}

void StationClockScene::drawAll(double seconds, double tick) {
  // With the base dropped, draw takes the full-repaint path.
  clock_.dropBase();
  draw(seconds, tick);
}

engine::PixelPresentStyle StationClockScene::style() const {
  return {engine::PixelPresentStyle::ModeA::fill, engine::PixelPresentStyle::ModeB::smooth,
          ClockCanvas::colorOf(background_), 0.6f};
}

void StationClockScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  prepare();
  clock_.present(style(), pass, commandBuffer);
}

void StationClockScene::prepare() {
  // Only the whole second goes to angles, so the hands other than the second hand move once a
  // second.
  const double t = clock_.now(), s = std::floor(t);
  const int64_t key = keyAt(t);
  // At most eleven draws per second, and fewer when frames come less often than the key steps.
  if (key != drawnKey_) {
    drawnKey_ = key;
    draw(s, t - s);
  }
}

} // namespace noctivar::scenes
