// The canvas that the clock scenes share: its size rule, its time, and repaints from the static layer.
#include "scenes/shared/ClockCanvas.h"

#include <gtest/gtest.h>

using namespace noctivar;
using namespace noctivar::scenes;

TEST(ClockCanvas, SizeFollowsTheAspectWithTheWidthHeldToTheLargestTexture) {
  struct Case {
    platform::Size size;
    int maxSide;
    platform::Size expected;
  } cases[] = {
      {{1920, 1080}, 16384, {2560, 1440}},
      {{1280, 720}, 16384, {2560, 1440}},
      {{0, 0}, 16384, {1440, 1440}},      // sides below 1 count as 1
      {{16, 4096}, 16384, {6, 1440}},     // round(16 / 4096 × 1440)
      {{1, 4096}, 16384, {1, 1440}},      // at least one pixel wide
      {{1000, 1}, 16384, {16384, 16}},    // would be 1 440 000 wide: capped, aspect kept
      {{4096, 16}, 16384, {16384, 64}},
      {{1920, 1080}, 2048, {2048, 1152}}, // a small device limit
      {{1000, 1000}, 1024, {1024, 1024}}, // the height is held too
  };
  for (const Case& c : cases) {
    platform::Size s = ClockCanvas::canvasSize(c.size, c.maxSide);
    EXPECT_EQ(s, c.expected) << c.size.width << "x" << c.size.height << " max " << c.maxSide << " gave " << s.width
                             << "x" << s.height;
  }
  ClockCanvas clock(nullptr, 0);
  clock.resize({1000, 1});
  EXPECT_EQ(clock.canvas().width(), ClockCanvas::fallbackMaxSide);
  EXPECT_EQ(clock.canvas().height(), 16);
}

TEST(ClockPlacement, ZoomAndPositionFromSettingsMoveTheCentreWithinTheRoomLeft) {
  engine::SceneSettings settings;
  settings.values() = {{"size", engine::SettingValue::number(150)}, {"x", engine::SettingValue::number(-0.5)}};
  const auto p = ClockPlacement::from(settings);
  EXPECT_DOUBLE_EQ(p.zoom, 1.5);
  EXPECT_EQ(p.x, -0.5);
  EXPECT_EQ(p.y, 0) << "missing reads as 0";
  struct Case {
    ClockPlacement placement;
    double halfWidth, halfHeight;
    platform::Point expected;
  } cases[] = {
      {{1, 0, 0}, 100, 100, {1280, 720}},
      {{1, 1, -1}, 100, 100, {2460, 100}},      // flush with the right and top edges
      {{1, 0.5, 0.5}, 1280, 100, {1280, 1030}}, // as wide as the canvas: no room across
      {{1, -1, 1}, 2000, 1000, {1280, 720}},    // larger than the canvas: stays centred
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.placement.centre(2560, 1440, c.halfWidth, c.halfHeight), c.expected)
        << c.placement.x << "," << c.placement.y << " half " << c.halfWidth << "x" << c.halfHeight;
}

TEST(ClockCanvas, TimeAdvancesInWholeStepsFromTheStart) {
  ClockCanvas clock(nullptr, 3600.5);
  clock.update(0.25);
  clock.update(0.25);
  EXPECT_NEAR(clock.time(), 0.5, 1e-9);
  clock.update(1.0); // limited to 0.25 s
  EXPECT_NEAR(clock.time(), 0.75, 1e-9);
  clock.update(1.0 / 240); // half a step stays in the accumulator
  EXPECT_NEAR(clock.time(), 0.75, 1e-9);
  clock.update(1.0 / 240);
  EXPECT_NEAR(clock.now(), 3600.5 + 0.75 + 1.0 / 120, 1e-9);
}

TEST(ClockCanvas, RepaintRestoresTheStaticLayerOnlyInsideTheRegions) {
  ClockCanvas clock(nullptr, 0);
  clock.resize({64, 36}); // 2560 × 1440
  clock.paintBase(0xFF102030, [](gfx2d::Painter& p) {
    p.setFillColor({1, 1, 1, 1});
    p.fillRect({0, 0, 100, 100});
  });
  clock.canvas().fillRect(0, 0, 400, 400, 0xFFFF0000); // a "dynamic" picture over it
  clock.repaint({{50.5, 50.5, 10, 10}}, [](gfx2d::Painter& p, const platform::Rect& clip) {
    EXPECT_EQ(clip, (platform::Rect{50, 50, 11, 11})); // rounded out to whole pixels
    p.setFillColor({0, 0, 0, 1});
    p.fillRect({0, 0, 2560, 1440}); // clipped to the region
  });
  EXPECT_EQ(clock.canvas().pixel(55, 55), 0xFF000000u);
  EXPECT_EQ(clock.canvas().pixel(49, 49), 0xFFFF0000u) << "outside the region nothing changes";
  EXPECT_EQ(clock.canvas().pixel(61, 61), 0xFFFF0000u);
  clock.repaint({{150, 150, 10, 10}}, [](gfx2d::Painter&, const platform::Rect&) {});
  EXPECT_EQ(clock.canvas().pixel(155, 155), 0xFF102030u) << "the static layer's background";
  EXPECT_EQ(clock.canvas().pixel(145, 145), 0xFFFF0000u);
}
