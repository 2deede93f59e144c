// Upright (portrait) and very wide screens and the scenes that once cut their picture off or
// stretched it: the two canvas clocks, the falling-block sidebar, the two corridor views and the two
// fixed pages. Landscape sizes come along as the control.
#include "scenes/block-drop/BlockDropFrame.h"
#include "scenes/blue-screen/BlueScreenScene.h"
#include "scenes/fbi-warning/FBIWarningScene.h"
#include "scenes/maze-3d/MazeScene.h"
#include "scenes/retro-shooter/RetroShooterScene.h"
#include "scenes/station-clock/StationClockScene.h"
#include "scenes/travel-alarm/TravelAlarmScene.h"

#include "../support/ClockFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace noctivar;
using namespace noctivar::scenes;

namespace {

// Drawable sizes in pixels; the list runs from tall portrait through square to wide landscape.
struct Size {
  int w, h;
};
// 1280×720 and 1920×1080 are the landscape controls; 333×777 is an odd portrait size.
const Size kSizes[] = {{1080, 1920}, {333, 777}, {720, 1280}, {1000, 1000}, {1280, 720}, {1920, 1080}};

std::string named(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// The clock's face: the bounds of the canvas pixels brighter than the background (the shadow is
// darker and does not count).
struct Bounds {
  int x0, y0, x1, y1;
};
// The bounds start inverted (x0 at the width, x1 at -1), so when no pixel qualifies x1 stays below
// x0, which the caller checks first.
Bounds brighterThan(const engine::PixelCanvas& canvas, uint32_t background) {
  auto level = [](uint32_t c) { return int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF); };
  // level sums the three colour channels, so a pixel counts only when it is brighter than the
  // background by more than 36 in total, an average of 12 per channel.
  const int floor = level(background) + 3 * 12;
  Bounds b{canvas.width(), canvas.height(), -1, -1};
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x)
      if (level(canvas.pixel(x, y)) > floor) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

// The face is whole when it keeps off every edge and is as wide as it is high (round or square).
void expectWholeFace(const engine::PixelCanvas& canvas, uint32_t background) {
  // Every check below reads these bounds, so a face touching an edge or squashed in either
  // direction fails.
  const Bounds b = brighterThan(canvas, background);
  ASSERT_GE(b.x1, b.x0) << "a face was drawn";
  EXPECT_GT(b.x0, 0);
  EXPECT_GT(b.y0, 0);
  EXPECT_LT(b.x1, canvas.width() - 1);
  EXPECT_LT(b.y1, canvas.height() - 1);
  // A ratio within 0.02 of 1 means the face is neither widened nor narrowed by the screen's shape.
  EXPECT_NEAR(double(b.x1 - b.x0) / double(b.y1 - b.y0), 1, 0.02) << "width / height of the face";
}

// How much taller than wide a canvas pixel appears on a w × h drawable.
double stretch(const engine::PixelPresentStyle& style, const engine::PixelCanvas& canvas, Size s) {
  // Fit shows the canvas whole at its own aspect, so a canvas pixel is never stretched.
  if (style.modeA == engine::PixelPresentStyle::ModeA::fit) return 1; // shown whole at its own aspect
  // Otherwise the canvas fills the drawable and each axis scales on its own; e.g. 320×200 on
  // 1080×1920 gives (1920 / 200) / (1080 / 320) = 9.6 / 3.375 ≈ 2.84.
  return (double(s.h) / canvas.height()) / (double(s.w) / canvas.width());
}

} // namespace

TEST(UprightScreens, ClocksShowTheirWholeFace) {
  // Both clocks read the same fixed time, and drawAll is given that time as seconds of the day.
  auto clock = scenetest::clockAt(10, 8, 30);
  for (Size s : kSizes) {
    SCOPED_TRACE(named(s));
    {
      SCOPED_TRACE("station clock");
      StationClockScene station(nullptr, engine::SceneSettings(StationClockScene::descriptor().settings, {}), 0,
                                *clock);
      station.resize({double(s.w), double(s.h)}, 1);
      // 10 h 8 min 30 s is 36000 + 480 + 30 = 36510 seconds.
      station.drawAll(10 * 3600 + 8 * 60 + 30, 0.5);
      expectWholeFace(station.canvas(), station.background());
    }
    {
      SCOPED_TRACE("travel alarm");
      TravelAlarmScene alarm(nullptr,
                             engine::SceneSettings(TravelAlarmScene::descriptor().settings,
                                                   {{"case", engine::SettingValue::choice("white")}}),
                             0, *clock);
      alarm.resize({double(s.w), double(s.h)}, 1);
      alarm.drawAll(10 * 3600 + 8 * 60 + 30);
      expectWholeFace(alarm.canvas(), alarm.background());
    }
  }
}

// The atlas is made once with a null device; only the layout of the quads is checked, not their
// pixels.
TEST(UprightScreens, TheBlockDropSidebarStaysOnScreen) {
  static const engine::TextAtlas atlas(
      nullptr, " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz:.,!?%-+/'()#*@&", "Menlo-Bold", 64);
  // A narrow well and a wide one, since the well width changes how much room the sidebar is left.
  for (int wellWidth : {8, 14}) {
    BlockDropGame::Config config;
    config.width = wellWidth;
    BlockDropGame game(config, 3);
    BlockDropFrame frame;
    for (Size s : kSizes) {
      SCOPED_TRACE(named(s) + ", a well " + std::to_string(wellWidth) + " wide");
      frame.build(game, float(s.w), float(s.h), atlas);
      ASSERT_FALSE(frame.text.empty());
      // Every quad of every list, frame, blocks, text and preview, must lie inside the drawable.
      for (const auto* list : {&frame.frame, &frame.blocks, &frame.text, &frame.preview})
        for (const engine::SpriteQuad& q : *list) {
          EXPECT_GE(q.rect.x, 0);
          EXPECT_GE(q.rect.y, 0);
          EXPECT_LE(q.rect.x + q.rect.z, float(s.w));
          EXPECT_LE(q.rect.y + q.rect.w, float(s.h));
        }
    }
  }
}

TEST(UprightScreens, CorridorViewsAreNotStretched) {
  const auto& shooterSpecs = RetroShooterScene::descriptor().settings;
  const auto& mazeSpecs = MazeScene::descriptor().settings;
  for (Size s : kSizes) {
    SCOPED_TRACE(named(s));
    RetroShooterScene shooter(nullptr, engine::SceneSettings(shooterSpecs, {}), 1);
    shooter.resize({double(s.w), double(s.h)}, 1);
    EXPECT_NEAR(stretch(shooter.style(), shooter.game().canvas(), s), 1, 0.01) << "retro shooter";
    // The maze is checked with and without its pixel look, since either setting can change its
    // style.
    for (bool pixelated : {true, false}) {
      MazeScene maze(nullptr, engine::SceneSettings(mazeSpecs, {{"pixelated", engine::SettingValue::boolean(pixelated)}}),
                     1);
      maze.resize({double(s.w), double(s.h)}, 1);
      EXPECT_NEAR(stretch(maze.style(), maze.walk().canvas(), s), 1, 0.01) << "maze, pixel look " << pixelated;
    }
  }
}

TEST(UprightScreens, FixedPagesKeepTheirShapeInBarsOfTheirOwnColour) {
  using Placement = engine::PixelPresentStyle::ModeA;
  const struct {
    Size size;
    // Placement must be fill exactly on these 16:9 and 16:10 sizes and fit on every other size.
    bool fills; // 16:9 and 16:10 screens: the page fills them as before
  } cases[] = {{{1080, 1920}, false}, {{333, 777}, false}, {{3440, 1440}, false}, {{1000, 1000}, false},
               {{1920, 1080}, true},  {{1280, 720}, true},  {{1440, 900}, true},   {{2560, 1600}, true}};
  // Turns an ARGB value into a red-green-blue triple in 0 to 1, dropping alpha, to compare with
  // the style's bar colour.
  auto colour = [](uint32_t argb) {
    return engine::Float3{float(argb >> 16 & 0xFF) / 255, float(argb >> 8 & 0xFF) / 255, float(argb & 0xFF) / 255};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(named(c.size));
    auto expectShape = [&](const engine::PixelPresentStyle& style, const engine::PixelCanvas& canvas) {
      // max(k, 1 / k) treats widening and narrowing alike, so neither may exceed 15%.
      const double k = stretch(style, canvas, c.size);
      EXPECT_LE(std::max(k, 1 / k), 1.15);
      EXPECT_EQ(style.modeA == Placement::fill, c.fills);
    };
    for (const char* look : {"modern", "classic"})
      for (const char* tint : {"blue", "green"}) {
        SCOPED_TRACE(std::string(look) + " " + tint);
        BlueScreenScene page(nullptr,
                             engine::SceneSettings(BlueScreenScene::descriptor().settings,
                                                   {{"style", engine::SettingValue::choice(look)},
                                                    {"color", engine::SettingValue::choice(tint)}}),
                             1);
        // Half the size at scale 2, so the drawable has the same pixel count as the other scenes
        // below.
        page.resize({c.size.w / 2.0, c.size.h / 2.0}, 2);
        expectShape(page.style(), page.canvas());
        EXPECT_EQ(page.style().color, colour(page.background())) << "the bars are the page's";
      }
    BlueScreenScene rebooting(nullptr, engine::SceneSettings(BlueScreenScene::descriptor().settings, {}), 1);
    rebooting.resize({double(c.size.w), double(c.size.h)}, 1);
    // Setting progress to 99 and then stepping until rebooting turns positive brings the page to
    // its black rebooting screen.
    rebooting.setProgress(99, 0);
    while (rebooting.rebooting() <= 0) rebooting.update(1.0 / 60);
    EXPECT_EQ(rebooting.style().color, colour(0xFF000000)) << "black bars around the black screen";

    FBIWarningScene warning(nullptr, engine::SceneSettings(FBIWarningScene::descriptor().settings, {}), 1);
    warning.resize({double(c.size.w), double(c.size.h)}, 1);
    // The warning page must keep its shape on every size too, with black bars.
    expectShape(warning.style(), warning.canvas());
    EXPECT_EQ(warning.style().color, colour(0xFF000000));
  }
}
