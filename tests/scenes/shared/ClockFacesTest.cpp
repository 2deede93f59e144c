// The three canvas clocks read back from their pixels: where zoom and the position sliders put the
// face, and which way the hands of the two dials point at a few fixed times.
#include "scenes/binary-clock/BinaryClockScene.h"
#include "scenes/station-clock/StationClockScene.h"
#include "scenes/travel-alarm/TravelAlarmScene.h"

#include "../support/ClockFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using namespace noctivar;
using namespace noctivar::scenes;
using scenetest::brightness;
using scenetest::clockAt;

namespace {

enum class Face { binary, station, travel };

const char* nameOf(Face f) { return f == Face::binary ? "binary" : f == Face::station ? "station" : "travel"; }

// A clock of kind `face` with `stored` settings at `time`, resized to a drawable of `w` × `h` points
// and painted. Settings chosen so that only the face stands brighter than the background: white
// LEDs, all dark half a second past midnight, without labels; the station clock on its dark
// background; the travel alarm in its white case.
std::vector<uint32_t> painted(Face face, std::map<std::string, engine::SettingValue> stored, double w, double h,
                              int hh = 0, int mm = 0, int ss = 0, int64_t ns = 500'000'000) {
  auto clock = clockAt(hh, mm, ss, ns);
  auto paint = [&](auto& scene) {
    scene.resize({w, h}, 1);
    scene.prepare();
    return std::vector<uint32_t>(scene.canvas().pixels().begin(), scene.canvas().pixels().end());
  };
  if (face == Face::binary) {
    stored.emplace("color", engine::SettingValue::choice("white"));
    stored.emplace("labels", engine::SettingValue::boolean(false));
    BinaryClockScene scene(nullptr, engine::SceneSettings(BinaryClockScene::descriptor().settings, stored), 0, *clock);
    return paint(scene);
  }
  if (face == Face::station) {
    StationClockScene scene(nullptr, engine::SceneSettings(StationClockScene::descriptor().settings, stored), 0,
                            *clock);
    return paint(scene);
  }
  stored.emplace("case", engine::SettingValue::choice("white"));
  TravelAlarmScene scene(nullptr, engine::SceneSettings(TravelAlarmScene::descriptor().settings, stored), 0, *clock);
  return paint(scene);
}

struct Box {
  double cx = 0, cy = 0, halfWidth = 0, halfHeight = 0;
};

// The bounds of the pixels brighter than the corner's background by `margin` (shadows only darken).
Box brightBounds(const std::vector<uint32_t>& pixels, int W, int H, uint32_t background, int margin) {
  int x0 = W, x1 = -1, y0 = H, y1 = -1;
  const int limit = brightness(background) + margin;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (brightness(pixels[size_t(y) * size_t(W) + size_t(x)]) > limit) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  return {(x0 + x1 + 1) / 2.0, (y0 + y1 + 1) / 2.0, (x1 + 1 - x0) / 2.0, (y1 + 1 - y0) / 2.0};
}

uint32_t backgroundOf(Face f) { return f == Face::binary ? 0xFF07080A : f == Face::station ? 0xFF0C0C0D : 0xFFDAD8D2; }

} // namespace

TEST(ClockFaces, ZoomAndPositionMoveEachFaceWhereTheSlidersSay) {
  // Expected centres and half sizes worked out from the layouts, on a canvas 1440 high:
  // binary: cell = zoom × min(0.8 W / 7, 0.8 H / 4), the lit-or-not LEDs reach 3.34 and 1.84 cells
  //   from the centre, and the grid's half size is 3.5 × 2 cells;
  // station: R = zoom × 1440 × 0.47;  travel alarm: D = zoom × 1440 × 0.86, half D / 2.
  // The centre moves by x (y) times the room left: half the canvas less the half size, never below 0.
  const struct {
    Face face;
    double zoom, x, y;
    double w, h; // drawable points; the canvas is round(w / h × 1440) × 1440
    double cx, cy, halfWidth, halfHeight;
  } cases[] = {
      {Face::binary, 70, 0, 0, 1920, 1080, 1280, 720, 3.34 * 201.6, 1.84 * 201.6},
      {Face::binary, 70, 0.5, 0.5, 1920, 1080, 1280 + 0.5 * (1280 - 3.5 * 201.6), 720 + 0.5 * (720 - 2 * 201.6),
       3.34 * 201.6, 1.84 * 201.6},
      {Face::binary, 40, -1, -0.25, 1920, 1080, 1280 - (1280 - 3.5 * 115.2), 720 - 0.25 * (720 - 2 * 115.2),
       3.34 * 115.2, 1.84 * 115.2},
      {Face::station, 80, 0, 0, 1920, 1080, 1280, 720, 541.44, 541.44},
      {Face::station, 80, 1, -0.5, 1920, 1080, 1280 + (1280 - 541.44), 720 - 0.5 * (720 - 541.44), 541.44, 541.44},
      {Face::station, 30, -0.75, 1, 1920, 1080, 1280 - 0.75 * (1280 - 203.04), 720 + (720 - 203.04), 203.04, 203.04},
      {Face::travel, 80, 0, 0, 1920, 1080, 1280, 720, 495.36, 495.36},
      {Face::travel, 80, -0.5, 1, 1920, 1080, 1280 - 0.5 * (1280 - 495.36), 720 + (720 - 495.36), 495.36, 495.36},
      {Face::travel, 50, 1, -1, 1080, 1080, 720 + (720 - 309.6), 720 - (720 - 309.6), 309.6, 309.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << nameOf(c.face) << " zoom " << c.zoom << " x " << c.x << " y " << c.y);
    const int W = int(std::lround(c.w / c.h * 1440)), H = 1440;
    const auto pixels = painted(c.face,
                                {{"size", engine::SettingValue::number(c.zoom)},
                                 {"x", engine::SettingValue::number(c.x)},
                                 {"y", engine::SettingValue::number(c.y)}},
                                c.w, c.h);
    ASSERT_EQ(pixels.size(), size_t(W) * H);
    const Box b = brightBounds(pixels, W, H, backgroundOf(c.face), 60);
    EXPECT_NEAR(b.cx, c.cx, 2);
    EXPECT_NEAR(b.cy, c.cy, 2);
    EXPECT_NEAR(b.halfWidth, c.halfWidth, 3);
    EXPECT_NEAR(b.halfHeight, c.halfHeight, 3);
  }
}

TEST(ClockFaces, AFaceLargerThanTheCanvasStaysCentredWhateverTheSliders) {
  // At 200 % every face outgrows a 4:3 canvas both ways: no room is left, so x and y change nothing.
  for (Face face : {Face::binary, Face::station, Face::travel}) {
    SCOPED_TRACE(nameOf(face));
    const auto centred = painted(face, {{"size", engine::SettingValue::number(200)}}, 1440, 1080);
    for (auto [x, y] : {std::pair{1.0, -1.0}, {-0.5, 0.75}}) {
      const auto moved = painted(face,
                                 {{"size", engine::SettingValue::number(200)},
                                  {"x", engine::SettingValue::number(x)},
                                  {"y", engine::SettingValue::number(y)}},
                                 1440, 1080);
      EXPECT_TRUE(moved == centred) << x << ", " << y;
    }
    // At 100 % on the same canvas the sliders do move the face.
    EXPECT_FALSE(painted(face, {{"size", engine::SettingValue::number(100)}, {"y", engine::SettingValue::number(1)}},
                         1440, 1080) == painted(face, {{"size", engine::SettingValue::number(100)}}, 1440, 1080));
  }
}

namespace {

// The colour at `turns` clockwise from 12 o'clock, `reach` of the radius `r` from the centre.
uint32_t along(const std::vector<uint32_t>& pixels, int W, const Box& face, double r, double turns, double reach) {
  const double a = turns * 2 * std::numbers::pi;
  const int x = int(std::lround(face.cx + reach * r * std::sin(a) - 0.5));
  const int y = int(std::lround(face.cy - reach * r * std::cos(a) - 0.5));
  return pixels[size_t(y) * size_t(W) + size_t(x)];
}

} // namespace

TEST(ClockFaces, HandsPointClockwiseFromTwelve) {
  // Each hand's body is read halfway along it and must not be the dial; the same place mirrored
  // about the 12-6 line must be bare dial unless another hand lies there.
  struct Hand {
    const char* name;
    double turns, reach; // direction, and where along the radius to look
  };
  const struct {
    Face face;
    int h, m, s;
    std::vector<Hand> hands;
  } cases[] = {
      // station: r = 0.95 R; hands reach 0.62 r (hour), 0.9 r (minute), 0.88 r (second); look at 0.5 r.
      {Face::station, 3, 0, 0, {{"hour", 0.25, 0.5}, {"minute", 0, 0.5}}},
      {Face::station, 9, 0, 0, {{"hour", 0.75, 0.5}, {"minute", 0, 0.5}}},
      {Face::station, 12, 30, 0, {{"hour", 0.5 / 12, 0.5}, {"minute", 0.5, 0.5}}},
      {Face::station, 12, 30, 15, {{"second", 0.25, 0.6}, {"minute", 0.5, 0.5}}},
      // travel alarm: r = 0.41 D; hands reach 0.5 r, 0.78 r, 0.82 r and the alarm at 7 h 0.42 r.
      {Face::travel, 3, 0, 0, {{"hour", 0.25, 0.4}, {"minute", 0, 0.55}, {"alarm", 7 / 12.0, 0.3}}},
      {Face::travel, 9, 0, 0, {{"hour", 0.75, 0.4}, {"minute", 0, 0.55}}},
      {Face::travel, 12, 30, 0, {{"hour", 0.5 / 12, 0.4}, {"minute", 0.5, 0.55}}},
      {Face::travel, 12, 30, 15, {{"second", 0.25, 0.5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << nameOf(c.face) << " " << c.h << ":" << c.m << ":" << c.s);
    const int W = 2560, H = 1440;
    const auto pixels = painted(c.face, {}, 1920, 1080, c.h, c.m, c.s, 0);
    const Box face = brightBounds(pixels, W, H, backgroundOf(c.face), 60);
    const double r = c.face == Face::station ? 0.95 * face.halfWidth : 0.41 * 2 * face.halfWidth;
    const uint32_t dial = along(pixels, W, face, r, 0.375, 0.5); // half past four: no hand at these times
    for (const Hand& hand : c.hands) {
      const int contrast = std::abs(brightness(along(pixels, W, face, r, hand.turns, hand.reach)) - brightness(dial));
      EXPECT_GT(contrast, 150) << "the " << hand.name << " hand at " << hand.turns << " turns";
      const double mirrored = 1 - hand.turns;
      const bool taken = std::any_of(c.hands.begin(), c.hands.end(), [&](const Hand& other) {
        return std::abs(std::remainder(other.turns - mirrored, 1.0)) < 0.02;
      });
      if (taken) continue;
      EXPECT_EQ(along(pixels, W, face, r, mirrored, hand.reach), dial) << "nothing mirrored of the " << hand.name;
    }
  }
}
