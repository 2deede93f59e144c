// The warning page's model: the tape counter, the PLAY blink, stamping on the kept page twice a
// second, and the page itself (title box, titles that spill over it).
#include "scenes/fbi-warning/FBIWarningScene.h"

#include "engine/SceneRandom.h"

#include <gtest/gtest.h>

using namespace noctivar;
using namespace noctivar::scenes;

namespace {

// Builds settings from the scene's own descriptor with the given stored values; an empty map
// stores none.
engine::SceneSettings settingsWith(std::map<std::string, engine::SettingValue> stored = {}) {
  return engine::SceneSettings(FBIWarningScene::descriptor().settings, stored);
}

// Counts pixels exactly equal to color in the half-open rectangle [x0, x1) × [y0, y1); an empty
// rectangle gives 0.
int lit(const engine::PixelCanvas& c, int x0, int y0, int x1, int y1, uint32_t color) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += c.pixel(x, y) == color;
  return n;
}

} // namespace

// The cases show time in seconds and phase in minutes, with fractions of a second dropped. For
// example {7.25, 99.99}: 7.25 + 5999.4 = 6006.65 s, shown as 1:40:06.
TEST(FBIWarning, TapeCounter) {
  struct Case {
    double time, phase;
    const char* text;
  } cases[] = {
      {0, 0, "0:00:00"},   {59.99, 0, "0:00:59"}, {3600, 0, "1:00:00"}, // hours are not padded
      {0, 100, "1:40:00"}, {0.5, 1.5, "0:01:30"}, {7.25, 99.99, "1:40:06"},
  };
  for (const Case& c : cases) EXPECT_EQ(FBIWarningScene::counter(c.time, c.phase), c.text) << c.time << " " << c.phase;
}

TEST(FBIWarning, TheSeedPicksWhereTheTapeStartsAndTheTapeSetsTheWear) {
  FBIWarningScene a(nullptr, settingsWith(), 42);
  engine::SceneRandom random(42);
  // The phase is 100 times the first unit() draw of a SceneRandom with the same seed.
  EXPECT_EQ(a.phase(), 100 * random.unit());
  EXPECT_NE(FBIWarningScene(nullptr, settingsWith(), 43).phase(), a.phase());
  struct Case {
    const char* tape;
    float strength;
  } cases[] = {{"clean", 0.25f}, {"worn", 0.6f}, {"chewed", 1.0f}};
  for (const Case& c : cases)
    EXPECT_EQ(FBIWarningScene(nullptr, settingsWith({{"tape", engine::SettingValue::choice(c.tape)}}), 1).strength(),
              c.strength);
  EXPECT_EQ(a.style().modeB, engine::PixelPresentStyle::ModeB::tape);
  a.update(0.25);
  // presentTime adds the phase to the elapsed scene time, as a float.
  EXPECT_FLOAT_EQ(a.presentTime(), float(0.25 + a.phase()));
}

TEST(FBIWarning, PlayBlinksAtOneHertzAndTheCounterEndsFortyPixelsFromTheRight) {
  FBIWarningScene scene(nullptr, settingsWith(), 96624215);
  const uint32_t green = FBIWarningScene::osdColor;
  std::vector<int> play;
  // 15 steps of 1/60 s reach 0.25 s. Each later pass samples and then adds 0.5 s, so the samples
  // fall at 0.25, 0.75, 1.25 and 1.75 s.
  for (int i = 0; i < 15; ++i) scene.update(1.0 / 60); // look a quarter second into each half
  for (int half = 0; half < 4; ++half) {
    scene.prepare();
    // The PLAY indicator occupies the 75×25 area at (40, 34).
    play.push_back(lit(scene.canvas(), 40, 34, 40 + 75, 34 + 25, green));
    // The counter's last lit column is 919: its end is 40 pixels from the right edge.
    int right = -1;
    for (int x = 0; x < 960; ++x)
      if (lit(scene.canvas(), x, 476, x + 1, 501, green)) right = x;
    EXPECT_EQ(right, 919);
    for (int i = 0; i < 30; ++i) scene.update(1.0 / 60);
  }
  EXPECT_GT(play[0], 0);
  EXPECT_EQ(play[1], 0);
  EXPECT_EQ(play[2], play[0]);
  EXPECT_EQ(play[3], 0);
  // Over 2.25 s of updates and four prepare calls, the scene redrew four times.
  EXPECT_EQ(scene.redraws(), 4) << "twice a second";
}

// prepare stamps the display over a copy of the kept base page, so every changed pixel must lie in
// the PLAY rows 34–58 or the counter rows 476–500.
TEST(FBIWarning, TheDisplayIsStampedOnTheKeptPage) {
  FBIWarningScene scene(nullptr, settingsWith(), 1);
  scene.prepare();
  const auto& base = scene.base();
  const auto pixels = scene.canvas().pixels();
  size_t differ = 0, outsideBands = 0;
  for (size_t i = 0; i < base.size(); ++i) {
    if (base[i] == pixels[i]) continue;
    ++differ;
    // The canvas is 960 pixels wide, so the index divided by 960 is the row.
    const int y = int(i / 960);
    outsideBands += !((y >= 34 && y < 59) || (y >= 476 && y < 501));
  }
  EXPECT_GT(differ, 100u);
  EXPECT_EQ(outsideBands, 0u);

  // With the display off, the canvas equals the base after each of three prepares half a second
  // apart.
  FBIWarningScene plain(nullptr, settingsWith({{"osd", engine::SettingValue::boolean(false)}}), 1);
  for (int i = 0; i < 3; ++i) {
    plain.prepare();
    EXPECT_TRUE(std::equal(plain.base().begin(), plain.base().end(), plain.canvas().pixels().begin()));
    plain.update(0.5);
  }
  EXPECT_GT(plain.presentTime(), plain.phase()) << "the tape keeps playing without the display";
}

TEST(FBIWarning, ThePage) {
  // The box bounds come from page fractions: 0.27×960 → 259, 0.73×960 → 700, 0.11×540 → 59,
  // 0.28×540 → 151.
  const int boxLeft = int(0.27 * 960), boxRight = int(0.73 * 960), boxTop = int(0.11 * 540), boxBottom = int(0.28 * 540);
  FBIWarningScene standard(nullptr, settingsWith(), 1);
  const auto& page = standard.canvas();
  EXPECT_EQ(page.pixel(boxLeft + 3, boxTop + 3), 0xFFB80F0Fu) << "the red box";
  EXPECT_GT(lit(page, boxLeft, boxTop, boxRight, boxBottom, 0xFFFFFFFFu), 500) << "the title";
  EXPECT_GT(lit(page, 0, 200, 960, 460, 0xFFF3F3F3u), 2000) << "the message, in grey 0.95";

  // A title of 24 W's is wider than the box.
  FBIWarningScene wide(nullptr, settingsWith({{"title", engine::SettingValue::text("WWWWWWWWWWWWWWWWWWWWWWWW")}}), 1);
  const int leftSpill = lit(wide.canvas(), 0, boxTop, boxLeft, boxBottom, 0xFFFFFFFFu);
  const int rightSpill = lit(wide.canvas(), boxRight + 1, boxTop, 960, boxBottom, 0xFFFFFFFFu);
  EXPECT_GT(leftSpill, 100) << "a long title spills over both sides";
  // Similar white counts on both sides, within a fifth, mean the title stays centred on the box as
  // it spills over.
  EXPECT_NEAR(leftSpill, rightSpill, leftSpill / 5);
}
