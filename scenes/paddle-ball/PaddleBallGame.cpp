/*
 * Runs a two-paddle game that plays itself and rasterises it into its own canvas. update feeds
 * real time through a fixed 1/120 s step into simulate. Each step checks the clock score, moves
 * the ball, reflects it off the top and bottom walls, steers both paddles, tests for paddle hits
 * and scores a point once the ball has left the field. A point refreshes the scores and serves
 * again toward the side that missed. draw builds a small key of everything visible and repaints
 * only when that key differs from the last one drawn.
 */
#include "scenes/paddle-ball/PaddleBallGame.h"

#include "engine/PixelCoordinate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace noctivar::scenes {

using engine::pixelCoordinate;

namespace {

// Whole seconds, saturated: a NaN or huge time of day must not make the conversion undefined.
int64_t wholeSeconds(double s) {
  if (std::isnan(s)) return 0;
  // 9.0e18 lies below the largest int64_t (about 9.22e18), so the cast after these checks is
  // always in range.
  if (s >= 9.0e18) return int64_t(9.0e18);
  if (s <= -9.0e18) return -int64_t(9.0e18);
  return int64_t(s);
}

std::string twoDigits(int v) {
  char buf[16];
  // Pads to two digits, e.g. 7 becomes "07"; scores are kept below 100 and clock fields below 60.
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

} // namespace

PaddleBallGame::Config PaddleBallGame::Config::from(const engine::SceneSettings& settings) {
  Config c;
  c.baseSpeed = float(settings.number("ballSpeed"));
  c.glow = float(settings.number("glow"));
  c.showClock = settings.boolean("clock");
  c.hour24 = settings.boolean("hour24");
  const std::string phosphor = settings.choice("phosphor");
  // Any phosphor other than green or amber falls back to the white ink.
  c.ink = phosphor == "green" ? 0xFF7CFF9B : phosphor == "amber" ? 0xFFFFB547 : 0xFFEDEFF2;
  return c;
}

PaddleBallGame::PaddleBallGame(const Config& config, uint64_t seed, double startSeconds)
    : config_(config), random_(seed), startSeconds_(startSeconds), canvas_(int(fieldW), int(fieldH), 0xFF000000) {
  // The scores are set from the clock before the first serve, and the seeded coin flip picks its
  // side, so the same seed gives the same opening.
  updateClockScore(true);
  serve(random_.unit() >= 0.5 ? Side::right : Side::left);
}

PaddleBallGame::Shown PaddleBallGame::shownTime(double seconds, bool hour24) {
  // Negative times wrap into the day: -1 s gives -1 % 86400 = -1, then 86399, which is 23:59. In
  // 12-hour mode hour 0 shows as 12 and hour 13 as 1.
  int64_t day = wholeSeconds(seconds) % 86400;
  if (day < 0) day += 86400;
  const int hour = int(day / 3600), minute = int(day / 60 % 60);
  return {hour24 ? hour : (hour % 12 == 0 ? 12 : hour % 12), minute};
}

PaddleBallGame::Shown PaddleBallGame::shownTime() const { return shownTime(startSeconds_ + time_, config_.hour24); }

void PaddleBallGame::updateClockScore(bool initial) {
  if (!config_.showClock) return;
  const Shown now = shownTime();
  if (initial) {
    leftScore_ = now.hour;
    rightScore_ = now.minute;
    return;
  }
  // A changed minute makes the left (hours) paddle miss, so the minutes side takes the point;
  // mustMiss_ stays set until point clears it.
  if (now.minute != rightScore_) mustMiss_ = Side::left;
  if (now.hour != leftScore_) mustMiss_ = Side::right; // the hour wins
}

void PaddleBallGame::serve(Side toward) {
  const float u1 = float(random_.unit()), u2 = float(random_.unit()), u3 = float(random_.unit());
  // The ball starts at the centre column, at a height between 50 and 150 for u1 in [0, 1). The
  // angle is up to half a radian either way, and the ball waits 0.7 s before moving.
  ball_ = {160, 50 + 100 * u1};
  const float a = u2 - 0.5f;
  const float s = 140 * config_.baseSpeed;
  velocity_ = {(toward == Side::right ? 1.0f : -1.0f) * s * std::cos(a), s * std::sin(a)};
  serveDelay_ = 0.7;
  aimError_ = 16 * u3 - 8;
}

void PaddleBallGame::bounce(float paddleTop, float direction) {
  // Each hit adds 3% speed, capped at 260 × baseSpeed. The angle comes from how far the ball's
  // centre (y + 2) sits from the paddle's centre (top + 11), in half-paddle units times 0.8,
  // clamped to ±0.9 rad. For example, 11 px below the centre gives 0.8 rad, and dead centre gives
  // a flat return.
  const float speed = std::min(1.03f * std::hypot(velocity_.x, velocity_.y), 260 * config_.baseSpeed);
  const float t = std::clamp(((ball_.y + 2) - (paddleTop + 11)) / 11 * 0.8f, -0.9f, 0.9f);
  velocity_ = {direction * speed * std::cos(t), speed * std::sin(t)};
  aimError_ = 14 * float(random_.unit()) - 7;
}

void PaddleBallGame::point(Side scorer) {
  ++points_;
  if (config_.showClock) {
    const Shown now = shownTime();
    leftScore_ = now.hour;
    rightScore_ = now.minute;
  } else if (scorer == Side::left) {
    // Outside clock mode each side counts points, wrapping from 99 to 0 so that two digits always
    // suffice.
    leftScore_ = (leftScore_ + 1) % 100;
  } else {
    rightScore_ = (rightScore_ + 1) % 100;
  }
  mustMiss_.reset();
  serve(scorer == Side::left ? Side::right : Side::left);
}

void PaddleBallGame::update(double dt) {
  clock_.advance(dt, [this](double step) {
    // Simulated time advances inside each fixed step, so the clock score follows simulated time,
    // not wall time.
    time_ += step;
    simulate(float(step));
  });
}

void PaddleBallGame::simulate(float dt) {
  updateClockScore(false);
  if (serveDelay_ > 0) {
    serveDelay_ -= dt;
  } else {
    ball_.x += velocity_.x * dt;
    ball_.y += velocity_.y * dt;
  }
  if (ball_.y < 0) {
    // A ball past a wall is mirrored back inside it, e.g. y = -1.5 becomes 1.5, and its vertical
    // velocity is pointed away from that wall.
    ball_.y = -ball_.y;
    velocity_.y = std::abs(velocity_.y);
  }
  if (ball_.y > fieldH - ballSize) {
    ball_.y = 2 * (fieldH - ballSize) - ball_.y;
    velocity_.y = -std::abs(velocity_.y);
  }

  // Both paddles follow the ball (off by the aim error) while it comes at them and rest in the middle
  // while it goes away; a paddle that must miss runs to the far half instead.
  const float aim = ball_.y + 2 + aimError_;
  // A missing paddle heads for the half away from the ball: to 200 (clamped to the bottom) when
  // the aim is in the top half, else to 0.
  const float escape = aim < 100 ? 200.0f : 0.0f;
  const float leftTarget = velocity_.x < 0 ? (mustMiss_ == Side::left ? escape : aim) : 89;
  const float rightTarget = velocity_.x > 0 ? (mustMiss_ == Side::right ? escape : aim) : 89;
  // The most a paddle may move in one step: at baseSpeed 1 and dt 1/120 that is 1.25 px.
  const float reach = 150 * config_.baseSpeed * dt;
  auto steer = [&](float& top, float target) {
    // The target minus 11 would centre the paddle on it; the result is kept within 0 … fieldH -
    // paddleH so the paddle never leaves the field.
    top += std::clamp(target - 11 - top, -reach, reach);
    top = std::clamp(top, 0.0f, fieldH - paddleH);
  };
  steer(left_, leftTarget);
  steer(right_, rightTarget);

  // The left paddle's face spans x 14 … 18. A ball anywhere in 10 … 18 that overlaps the paddle
  // vertically bounces and is put back at x 18, and the direction test stops it bouncing twice.
  if (velocity_.x < 0 && ball_.x >= 10 && ball_.x <= 18 && left_ <= ball_.y + 4 && ball_.y <= left_ + 22) {
    bounce(left_, 1);
    ball_.x = 18;
  }
  // The right paddle starts at x 302; the ball is put back at 298 so its right edge just touches
  // the paddle's face.
  if (velocity_.x > 0 && ball_.x <= 306 && ball_.x + 4 >= 302 && right_ <= ball_.y + 4 && ball_.y <= right_ + 22) {
    bounce(right_, -1);
    ball_.x = 298;
  }
  if (ball_.x < -8) point(Side::right);
  else if (ball_.x > 328) point(Side::left);
}

bool PaddleBallGame::ballVisible() const {
  // The ball blinks while the serve waits: with serveDelay 0.7, 6 × 0.7 = 4.2 truncates to 4
  // (shown), and 0.6 gives 3 (hidden), so it toggles every sixth of a second.
  return !(serveDelay_ > 0 && int64_t(6 * serveDelay_) % 2 == 1);
}

void PaddleBallGame::pictureKey(std::vector<int64_t>& key) const {
  key.clear();
  const bool visible = ballVisible();
  // While the ball is hidden its position enters the key as zeros, so a waiting ball causes no
  // redraws.
  key.insert(key.end(), {leftScore_, rightScore_, pixelCoordinate(left_), pixelCoordinate(right_), visible,
                         visible ? pixelCoordinate(ball_.x) : 0, visible ? pixelCoordinate(ball_.y) : 0});
}

void PaddleBallGame::draw() {
  pictureKey(key_);
  if (drawnOnce_ && key_ == drawnKey_) return;
  drawnOnce_ = true;
  // Swapping keeps the latest picture in drawnKey_ and hands its old buffer back for reuse by the
  // next key.
  std::swap(key_, drawnKey_);
  redraw();
}

void PaddleBallGame::redraw() {
  ++redraws_;
  engine::PixelCanvas& c = canvas_;
  const uint32_t ink = config_.ink;
  // Each redraw paints the whole picture: a dashed centre line of 20 dashes (y = 2, 12 … 192) at
  // 55% ink, both scores, both paddles and, if visible, the ball.
  c.clear(0xFF050607);
  const uint32_t dash = engine::scaled(ink, 0.55f);
  for (int y = 2; y < 200; y += 10) c.fillRect(159, y, 2, 5, dash);
  c.text(twoDigits(leftScore_), 98, 12, 4, ink, 1);
  c.text(twoDigits(rightScore_), 194, 12, 4, ink, 1);
  c.fillRect(14, pixelCoordinate(left_), 4, 22, ink);
  c.fillRect(302, pixelCoordinate(right_), 4, 22, ink);
  if (ballVisible()) c.fillRect(pixelCoordinate(ball_.x), pixelCoordinate(ball_.y), 4, 4, ink);
}

} // namespace noctivar::scenes
