// The crash page's model: settings, the progress in random jumps, the reboot and restart, the code
// square, and the classic page's blinking cursor.
#include "scenes/blue-screen/BlueScreenScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

using namespace noctivar;
using namespace noctivar::scenes;

namespace {

// An empty map yields the descriptor's default values. The given entries override them.
engine::SceneSettings settingsWith(std::map<std::string, engine::SettingValue> stored = {}) {
  return engine::SceneSettings(BlueScreenScene::descriptor().settings, stored);
}

// Records the scene time and the new percentage for each change. The defaulted == lets two traces
// be compared as whole vectors.
struct Jump {
  double time;
  int percent;
  bool operator==(const Jump&) const = default;
};

// Every change of the percentage over `seconds` of scene time, at 60 updates a second.
std::vector<Jump> trace(BlueScreenScene& scene, double seconds) {
  // Runs int(seconds × 60) updates. For example, 2.45 s gives 147 updates. A change is recorded
  // only when the percentage differs from the last one seen.
  std::vector<Jump> out;
  int last = scene.percent();
  for (int i = 0; i < int(seconds * 60); ++i) {
    scene.update(1.0 / 60);
    if (scene.percent() != last) out.push_back({scene.time(), last = scene.percent()});
  }
  return out;
}

// Reads pixels row by row within the rect. Its edges are truncated to whole pixels.
std::vector<uint32_t> region(const engine::PixelCanvas& c, const platform::Rect& r) {
  std::vector<uint32_t> out;
  for (int y = int(r.minY()); y < int(r.maxY()); ++y)
    for (int x = int(r.minX()); x < int(r.maxX()); ++x) out.push_back(c.pixel(x, y));
  return out;
}

} // namespace

TEST(BlueScreen, SettingsShapeThePage) {
  struct Case {
    const char* style;
    const char* color;
    const char* code;
    uint32_t background;
    std::string shownCode;
    // The modern page uses a 1600-wide canvas and the classic page a 720-wide one.
    int width;
  } cases[] = {
      {"modern", "blue", "lunch break", 0xFF0A6CC2, "LUNCH_BREAK", 1600},
      {"classic", "blue", "a b  c", 0xFF0000A8, "A_B__C", 720},
      {"modern", "green", "x", 0xFF0E7A3D, "X", 1600},
      {"classic", "black", "x", 0xFF050505, "X", 720},
  };
  for (const Case& c : cases) {
    BlueScreenScene scene(nullptr,
                          settingsWith({{"style", engine::SettingValue::choice(c.style)},
                                        {"color", engine::SettingValue::choice(c.color)},
                                        {"code", engine::SettingValue::text(c.code)}}),
                          1);
    EXPECT_EQ(scene.background(), c.background) << c.style << " " << c.color;
    EXPECT_EQ(scene.code(), c.shownCode);
    EXPECT_EQ(scene.canvas().width(), c.width);
  }
}

TEST(BlueScreen, ProgressClimbsInJumpsAfterPausesThatTheSeedDecides) {
  BlueScreenScene a(nullptr, settingsWith(), 96624215), b(nullptr, settingsWith(), 96624215),
      other(nullptr, settingsWith(), 7);
  // The first pause lies in [0.5, 2).
  EXPECT_GE(a.nextStep(), 0.5);
  EXPECT_LT(a.nextStep(), 2.0);
  const auto ta = trace(a, 120), tb = trace(b, 120), to = trace(other, 120);
  EXPECT_EQ(ta, tb) << "the same seed gives the same sequence";
  EXPECT_NE(ta, to);
  ASSERT_GT(ta.size(), 10u);
  const std::set<int> sizes(BlueScreenScene::jumps.begin(), BlueScreenScene::jumps.end());
  for (size_t i = 1; i < ta.size(); ++i) {
    const double pause = ta[i].time - ta[i - 1].time;
    // Steps into 0 after a reboot, and steps out of 100, are not ordinary jumps and are skipped.
    if (ta[i].percent == 0) continue; // back from a reboot
    if (ta[i - 1].percent == 100) continue;
    // Each step must be one of the listed jump sizes. A step that lands on 100 may be smaller,
    // because the percentage is held there.
    EXPECT_TRUE(sizes.count(ta[i].percent - ta[i - 1].percent) || ta[i].percent == 100) << i;
    // Pauses are short (0.4–2.2 s) or long (3–8 s). The 0.02 s margin covers the 1/60 s update
    // granularity.
    const bool shortPause = pause > 0.4 - 0.02 && pause < 2.2 + 0.02, longPause = pause > 3 - 0.02 && pause < 8 + 0.02;
    EXPECT_TRUE(shortPause || longPause) << "pause " << pause;
  }
}

TEST(BlueScreen, AFasterCrashShortensThePauses) {
  // crash = 2 halves the pauses: the fast scene, traced over half the time, reaches the same
  // percentages with the first jump at about half the time, within one frame.
  BlueScreenScene slow(nullptr, settingsWith(), 11), fast(nullptr, settingsWith({{"crash", engine::SettingValue::number(2)}}), 11);
  const auto ts = trace(slow, 60), tf = trace(fast, 30);
  ASSERT_GE(ts.size(), 3u);
  ASSERT_GE(tf.size(), 3u);
  EXPECT_EQ(tf[0].percent, ts[0].percent);
  EXPECT_NEAR(tf[0].time, ts[0].time / 2, 1.0 / 60 + 1e-9);
  EXPECT_EQ(tf[2].percent, ts[2].percent);
}

TEST(BlueScreen, TheJumpThatReaches100StartsTheRebootAndAfter2point5sItStartsAgain) {
  int sawEight = 0, sawReboot = 0;
  for (uint64_t seed = 1; seed < 60; ++seed) {
    BlueScreenScene scene(nullptr, settingsWith(), seed);
    // Sets the page to 90 % with the next jump due almost at once, so one update makes exactly one
    // jump.
    scene.setProgress(90, 1e-9);
    scene.update(1.0 / 60);
    // 90 + 8 is 98: no reboot yet (98 + 8 would pass 100, but only the jump taken counts).
    EXPECT_EQ(scene.rebooting() > 0, scene.percent() == 100) << "seed " << seed << " percent " << scene.percent();
    // Counts seeds whose jump from 90 was 8, landing on 98 with no reboot.
    sawEight += scene.percent() == 98;
    if (scene.percent() != 100) continue;
    ++sawReboot;
    EXPECT_EQ(scene.state(), "100-true-0");
    scene.prepare();
    EXPECT_EQ(scene.canvas().pixel(800, 500), 0xFF000000u) << "black while rebooting; 100 % is never drawn";
    // 147 frames (2.45 s) after the jump the page still reads 100. Adding 0.1 s passes 2.5 s,
    // which restarts it at 0 with no reboot in progress.
    trace(scene, 2.45);
    EXPECT_EQ(scene.percent(), 100);
    scene.update(0.1);
    EXPECT_EQ(scene.percent(), 0);
    EXPECT_EQ(scene.rebooting() > 0, false);
    scene.prepare();
    EXPECT_EQ(scene.canvas().pixel(5, 5), scene.background()) << "the page again, at 0 %";
  }
  EXPECT_GT(sawEight, 0);
  EXPECT_GT(sawReboot, 0);
}

TEST(BlueScreen, TheCodeSquareIsTheSameForEverySeed) {
  BlueScreenScene a(nullptr, settingsWith(), 1), b(nullptr, settingsWith(), 2);
  a.prepare();
  b.prepare();
  // The square is 21 × 21 cells and must be pixel-identical for seeds 1 and 2.
  const auto square = a.codeSquare();
  EXPECT_EQ(region(a.canvas(), square), region(b.canvas(), square));
  // The finder corners stay white; the rest is a mix.
  const double cell = square.width / 21;
  // Cells (1, 1), (1, 19) and (19, 1) lie in the three corner finders, and (3, 3) in the centre of
  // the top-left one. All four must be white.
  for (auto [r, c] : {std::pair{1, 1}, {1, 19}, {19, 1}, {3, 3}})
    EXPECT_EQ(a.canvas().pixel(int(square.x + (c + 0.5) * cell), int(square.y + (r + 0.5) * cell)), 0xFFFFFFFFu);
  // The 7 × 7-cell block starting at cell (7, 7) must hold more than 20 pixels each of background
  // and of white.
  const auto pixels = region(a.canvas(), {square.x + 7 * cell, square.y + 7 * cell, 7 * cell, 7 * cell});
  EXPECT_GT(std::count(pixels.begin(), pixels.end(), a.background()), 20);
  EXPECT_GT(std::count(pixels.begin(), pixels.end(), 0xFFFFFFFFu), 20);
}

TEST(BlueScreen, RepaintingThePercentLineLeavesTheRestOfThePage) {
  BlueScreenScene scene(nullptr, settingsWith(), 3);
  scene.prepare();
  std::vector<uint32_t> before(scene.canvas().pixels().begin(), scene.canvas().pixels().end());
  while (scene.percent() == 0) scene.update(1.0 / 60);
  scene.prepare();
  // The counter reads 2 after the two prepares with a percentage change between them.
  EXPECT_EQ(scene.redraws(), 2);
  const int W = scene.canvas().width();
  int changedAbove = 0, changedInLine = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == scene.canvas().pixels()[i]) continue;
    const int y = int(i / size_t(W));
    (y >= 550 && y < 550 + 51 ? changedInLine : changedAbove)++;
  }
  EXPECT_GT(changedInLine, 0);
  EXPECT_EQ(changedAbove, 0);
}

TEST(BlueScreen, TheClassicCursorBlinksTwiceASecond) {
  BlueScreenScene scene(nullptr, settingsWith({{"style", engine::SettingValue::choice("classic")}}), 5);
  const auto line = scene.cursorLine();
  std::vector<std::string> states;
  std::vector<std::vector<uint32_t>> pictures;
  // 15 updates put each sample a quarter second into a half-second blink phase. The following
  // samples are 30 updates (0.5 s) apart.
  for (int k = 0; k < 15; ++k) scene.update(1.0 / 60); // look a quarter second into each half
  for (int i = 0; i < 4; ++i) {
    scene.prepare();
    states.push_back(scene.state());
    pictures.push_back(region(scene.canvas(), line));
    for (int k = 0; k < 30; ++k) scene.update(1.0 / 60);
  }
  // The last character of the state string alternates 1, 2, 1. The cursor line's pixels alternate
  // with it, matching every other sample.
  EXPECT_EQ(states[0].back(), '1') << "cursor shown";
  EXPECT_EQ(states[1].back(), '2');
  EXPECT_EQ(states[2].back(), '1');
  EXPECT_NE(pictures[0], pictures[1]);
  EXPECT_EQ(pictures[0], pictures[2]);
  EXPECT_EQ(pictures[1], pictures[3]);
  // The banner's grey box is painted once and stays.
  EXPECT_EQ(scene.canvas().pixel(318, 74), 0xFFABABABu);
}

TEST(BlueScreen, TheFirstJumpsFollowSplitMix64DrawnAsJumpThenU1ThenU2) {
  // Worked out from SplitMix64 by hand for seed 16: the first unit gives the first pause; each jump
  // then takes next() mod 6, u1 (a long pause below 0.25) and u2 (its length), in that order.
  BlueScreenScene scene(nullptr, settingsWith(), 16);
  // Seed 16 fixes the first pause at about 1.05 s.
  EXPECT_DOUBLE_EQ(scene.nextStep(), 1.0500837739306923);
  const struct {
    int percent;
    double nextStep;
  } jumps[] = {{2, 1.4633942953320345}, {14, 4.868528747644888}, {22, 1.9768694731755954}, {27, 0.45199515155184}};
  for (const auto& j : jumps) {
    const int before = scene.percent();
    // Waits up to 10 s for the next change, so a missing jump fails on the percentage instead of
    // hanging.
    for (int i = 0; i < 60 * 10 && scene.percent() == before; ++i) scene.update(1.0 / 60);
    EXPECT_EQ(scene.percent(), j.percent);
    EXPECT_DOUBLE_EQ(scene.nextStep(), j.nextStep) << "at " << j.percent << " %";
  }
}

TEST(BlueScreen, OnlyTheModernPageRebootsTheClassicPageNeverBlanks) {
  for (const char* style : {"modern", "classic"}) {
    SCOPED_TRACE(style);
    BlueScreenScene scene(nullptr, settingsWith({{"style", engine::SettingValue::choice(style)}}), 8);
    const bool modern = scene.modern();
    int reboots = 0, blackFrames = 0, otherPercents = 0;
    // Four minutes at 60 updates a second. A reboot counts only on the step where it begins. The
    // canvas is sampled every 15th frame, four times a second.
    for (int frame = 0; frame < 60 * 60 * 4; ++frame) { // four minutes
      const bool wasRebooting = scene.rebooting() > 0;
      scene.update(1.0 / 60);
      reboots += !wasRebooting && scene.rebooting() > 0;
      otherPercents += scene.percent() != 0;
      if (frame % 15) continue;
      scene.prepare();
      blackFrames += scene.canvas().pixel(5, 5) == 0xFF000000u;
    }
    if (modern) {
      EXPECT_GE(reboots, 2) << "the modern page climbs to 100 % and reboots again and again";
      EXPECT_GT(blackFrames, 0);
      continue;
    }
    // On the classic page there is no reboot, no black sample, and the percentage stays at 0
    // throughout.
    EXPECT_EQ(reboots, 0);
    EXPECT_EQ(blackFrames, 0) << "the classic page never goes black";
    EXPECT_EQ(otherPercents, 0);
  }
}
