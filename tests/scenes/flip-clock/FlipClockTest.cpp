// The flip clock: the values it shows, how its cards flip, and the quads of a frame.
#include "scenes/flip-clock/FlipClock.h"
#include "scenes/flip-clock/FlipClockScene.h"

#include "platform/clock/FakeClock.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace noctivar;
using namespace noctivar::scenes;
using engine::SceneSettings;
using engine::SettingValue;
using engine::SpriteQuad;

namespace {

// Builds a clock config from a clock style, whether seconds are shown, and a theme; other fields
// keep their defaults.
FlipClock::Config config(bool hour24, bool seconds = false, std::string theme = "night") {
  FlipClock::Config c;
  c.hour24 = hour24;
  c.showSeconds = seconds;
  c.theme = std::move(theme);
  return c;
}

// Seconds since midnight. at(23, 59, 60) is 86,400, a full day.
double at(int h, int m, int s) { return h * 3600.0 + m * 60.0 + s; }

} // namespace

// On a twelve-hour clock, hour 0 shows 12 AM, 12 shows 12 PM, and 13 shows 1 PM. A 24-hour clock
// has an empty period.
TEST(FlipClock, DisplayValuesOnTwelveAndTwentyFourHourClocks) {
  struct Case {
    double start;
    bool hour24, seconds;
    std::vector<int> values;
    const char* period;
  } cases[] = {
      {at(0, 30, 0), false, false, {12, 30}, "AM"}, {at(12, 0, 0), false, false, {12, 0}, "PM"},
      {at(11, 59, 59), false, true, {11, 59, 59}, "AM"}, {at(13, 7, 5), false, true, {1, 7, 5}, "PM"},
      {at(0, 7, 0), true, false, {0, 7}, ""},           {at(23, 59, 59), true, true, {23, 59, 59}, ""},
      {at(23, 59, 60), true, true, {0, 0, 0}, ""}, // a leap second wraps into the next day
  };
  for (const Case& c : cases) {
    FlipClock clock(config(c.hour24, c.seconds), c.start);
    EXPECT_EQ(clock.displayValues(), c.values) << c.start;
    // There is one card per displayed value: hours and minutes, plus seconds when shown.
    EXPECT_EQ(clock.cards().size(), c.values.size());
    FlipClock::Frame frame;
    clock.build(1920, 1080, frame);
    EXPECT_EQ(frame.period, c.period) << c.start;
  }
}

TEST(FlipClock, SettingsAndThemes) {
  SceneSettings s(FlipClockScene::descriptor().settings, {{"size", SettingValue::number(50)},
                                                          {"theme", SettingValue::choice("paper")}});
  // The size setting is a percentage, so 50 becomes a sizeFactor of 0.5. The hour24 and seconds
  // values come from the descriptor's defaults.
  auto c = FlipClock::Config::from(s);
  EXPECT_TRUE(c.hour24);
  EXPECT_FALSE(c.showSeconds);
  EXPECT_FLOAT_EQ(c.sizeFactor, 0.5f);
  EXPECT_FLOAT_EQ(FlipClock::Theme::named("paper").card[0], 0.99f);
  // An unknown theme name returns the very same Theme object as "night".
  EXPECT_EQ(&FlipClock::Theme::named("sepia"), &FlipClock::Theme::named("night"));
}

// The fake clock reads 09:59:58.7; the scene keeps only whole seconds. It reads the clock once, so
// advancing the fake clock by an hour changes nothing shown.
TEST(FlipClockScene, ReadsTheInjectedLocalTimeOnce) {
  platform::FakeClock clock;
  clock.setLocalTime({9, 59, 58, 700'000'000});
  SceneSettings s(FlipClockScene::descriptor().settings, {{"seconds", SettingValue::boolean(true)}});
  FlipClockScene scene(nullptr, s, 1, clock);
  EXPECT_EQ(scene.clock().startSeconds(), at(9, 59, 58)) << "whole seconds";
  EXPECT_EQ(scene.clock().displayValues(), (std::vector<int>{9, 59, 58}));
  clock.advance(3600);
  scene.update(0.25);
  EXPECT_EQ(scene.clock().displayValues(), (std::vector<int>{9, 59, 58})) << "its own time from then on";
}

TEST(FlipClock, CardsFlipAcrossAMinuteAndAnHourTogether) {
  FlipClock clock(config(true, true), at(9, 58, 59));
  // Across a minute: 09:58:59 -> 09:59:00 flips minutes and seconds, not the hour.
  for (int i = 0; i < 120; ++i) clock.update(1.0 / 120);
  ASSERT_EQ(clock.displayValues(), (std::vector<int>{9, 59, 0}));
  EXPECT_EQ(clock.cards()[0].progress, 1);
  EXPECT_EQ(clock.cards()[1].previous, 58);
  EXPECT_EQ(clock.cards()[1].value, 59);
  EXPECT_EQ(clock.cards()[2].previous, 59);
  EXPECT_EQ(clock.cards()[2].value, 0);
  // The step that crosses the boundary counts in full: progress is 1/120 divided by the 0.55 s
  // flip, about 0.015.
  EXPECT_FLOAT_EQ(clock.cards()[1].progress, (1.0f / 120) / 0.55f) << "the step that changed it counts";
  // A flip lasts 0.55 s of scene time.
  for (int i = 0; i < 64; ++i) clock.update(1.0 / 120);
  // 65 steps of 1/120 s over a 0.55 s flip give a progress of about 0.985.
  EXPECT_LT(clock.cards()[1].progress, 1);
  for (int i = 0; i < 2; ++i) clock.update(1.0 / 120);
  // At 67 steps the progress passes 1 and is held at 1.
  EXPECT_EQ(clock.cards()[1].progress, 1);

  // Across an hour: 09:59:59 -> 10:00:00 flips all three in the same step.
  FlipClock hour(config(true, true), at(9, 59, 59));
  for (int i = 0; i < 119; ++i) hour.update(1.0 / 120);
  // 119 steps make 0.992 s, still inside 09:59:59, so no card is flipping.
  for (const auto& card : hour.cards()) EXPECT_EQ(card.progress, 1);
  hour.update(1.0 / 120);
  EXPECT_EQ(hour.displayValues(), (std::vector<int>{10, 0, 0}));
  for (const auto& card : hour.cards()) {
    // The 120th step crosses into 10:00:00, so all three cards start flipping together at about
    // 0.015.
    EXPECT_LT(card.progress, 0.1f);
    EXPECT_NE(card.previous, card.value);
  }
  EXPECT_EQ(hour.cards()[0].previous, 9);
}

TEST(FlipClock, CardQuadsAtRestAndWhileFlipping) {
  FlipClock clock(config(true), at(7, 7, 59));
  FlipClock::Frame f;
  clock.build(1920, 1080, f);
  // At 1920×1080: side = 669.6, gap = 40.176, left = (1920 − 1379.376)/2 = 270.312, top = 205.2.
  const float side = 0.62f * 1080, gap = 0.06f * side, left = (1920 - (2 * side + gap)) / 2, top = (1080 - side) / 2;
  ASSERT_EQ(f.cards.size(), 4u);
  // Each card and digit is drawn as a top half and a bottom half: 2 cards give 4 card quads, 4
  // digits give 8 digit quads, and there is one hinge per card.
  ASSERT_EQ(f.digits.size(), 8u);
  ASSERT_EQ(f.hinges.size(), 2u);
  EXPECT_TRUE(f.flapCards.empty());
  EXPECT_FLOAT_EQ(f.cards[0].rect.x, left);
  EXPECT_FLOAT_EQ(f.cards[0].rect.y, top);
  // rect is (x, y, width, height), so a half card is side/2 tall. uv.y and uv.w choose the top or
  // bottom half of the texture.
  EXPECT_FLOAT_EQ(f.cards[0].rect.w, side / 2);
  EXPECT_EQ(f.cards[0].uv, (engine::Float4{0, 0, 1, 0.5f}));
  EXPECT_EQ(f.cards[1].uv, (engine::Float4{0, 0.5f, 1, 1}));
  EXPECT_FLOAT_EQ(f.cards[2].rect.x, left + side + gap) << "the minutes card";
  // Hours 07: tens 0 at x + 0.04 side, units 7 at x + 0.5 side, top half rows.
  EXPECT_FLOAT_EQ(f.digits[0].rect.x, left + 0.04f * side);
  EXPECT_FLOAT_EQ(f.digits[0].uv.x, 0);
  EXPECT_FLOAT_EQ(f.digits[1].rect.x, left + 0.5f * side);
  // In the digit strip, digit d spans u from d/10 to (d+1)/10, so 7 gives 0.7 to 0.8 and 0 starts
  // at 0.
  EXPECT_FLOAT_EQ(f.digits[1].uv.x, 0.7f);
  EXPECT_FLOAT_EQ(f.digits[1].uv.z, 0.8f);
  EXPECT_FLOAT_EQ(f.digits[1].rect.z, 0.46f * side);
  EXPECT_FLOAT_EQ(f.digits[0].color.x, 0.86f);
  EXPECT_FLOAT_EQ(f.hinges[0].rect.y, top + side / 2 - 0.006f * side);
  EXPECT_FLOAT_EQ(f.hinges[0].rect.w, 0.012f * side);

  // Early in a flip: the old top half falls from above the hinge.
  for (int i = 0; i < 120 + 12; ++i) clock.update(1.0 / 120); // 07:08, 0.1 s into the flip
  clock.build(1920, 1080, f);
  const float q = clock.cards()[1].progress;
  ASSERT_GT(q, 0.15f);
  ASSERT_LT(q, 0.3f);
  // e is the smoothstep of q, and c = cos(πe) shrinks the flap's height from side/2 toward 0 at
  // the half-way point. With q ≈ 0.197, e ≈ 0.101 and c ≈ 0.95.
  const float e = q * q * (3 - 2 * q), c = std::cos(3.14159265f * e);
  ASSERT_EQ(f.flapCards.size(), 1u);
  EXPECT_FLOAT_EQ(f.flapCards[0].rect.w, c * side / 2);
  // The flap's bottom edge stays on the hinge, so its top is the hinge minus its height.
  EXPECT_FLOAT_EQ(f.flapCards[0].rect.y, top + side / 2 - c * side / 2);
  EXPECT_FLOAT_EQ(f.flapCards[0].color.x, 0.085f * (0.75f + 0.25f * c));
  ASSERT_EQ(f.flapDigits.size(), 2u);
  EXPECT_FLOAT_EQ(f.flapDigits[1].uv.x, 0.7f) << "showing the previous 07";
  EXPECT_FLOAT_EQ(f.flapDigits[1].uv.w, 0.5f);
  // The bottom half under it still shows the previous number, darkened.
  EXPECT_FLOAT_EQ(f.digits[7].uv.x, 0.7f);
  // The lower half darkens by up to a quarter, most when |cos πq| is 0, i.e. half-way through the
  // flip.
  EXPECT_FLOAT_EQ(f.digits[7].color.x, 0.86f * (1 - 0.25f * (1 - std::abs(std::cos(3.14159265f * q)))));
  // digits[5] is the top half of the minutes' units digit, which already shows the new 8.
  EXPECT_FLOAT_EQ(f.digits[5].uv.x, 0.8f) << "the new 08 on top";

  // Late in the flip: the new bottom half falls below the hinge.
  for (int i = 0; i < 36; ++i) clock.update(1.0 / 120);
  clock.build(1920, 1080, f);
  ASSERT_EQ(f.flapCards.size(), 1u);
  EXPECT_FLOAT_EQ(f.flapCards[0].rect.y, top + side / 2);
  EXPECT_EQ(f.flapCards[0].uv.y, 0.5f);
  EXPECT_FLOAT_EQ(f.flapDigits[1].uv.x, 0.8f) << "showing the new 08";
}

// At 15:00 on a twelve-hour clock the first card shows 3, and the period label is two quads. At
// 1280×720, side = 446.4.
TEST(FlipClockScene, DayPeriodSitsTopLeftOfTheFirstCard) {
  platform::FakeClock clock;
  clock.setLocalTime({15, 0, 0, 0});
  SceneSettings s(FlipClockScene::descriptor().settings, {{"hour24", SettingValue::boolean(false)}});
  FlipClockScene scene(nullptr, s, 1, clock);
  scene.buildQuads(1280, 720);
  ASSERT_EQ(scene.periodQuads().size(), 2u);
  const float side = 0.62f * 720, left = (1280 - (2 * side + 0.06f * side)) / 2, top = (720 - side) / 2;
  EXPECT_FLOAT_EQ(scene.periodQuads()[0].rect.y, top + 0.06f * side);
  EXPECT_FLOAT_EQ(scene.periodQuads()[0].rect.w, 0.075f * side);
  EXPECT_NEAR(scene.periodQuads()[0].rect.x, left + 0.07f * side, 0.075f * side);
  EXPECT_FLOAT_EQ(scene.periodQuads()[0].color.w, 0.85f);
  EXPECT_EQ(scene.clock().displayValues()[0], 3);
}
