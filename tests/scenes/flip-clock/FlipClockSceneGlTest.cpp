// Rendered frames of the flip clock: light numerals on dark cards, split by a hinge.
#include "scenes/flip-clock/FlipClockScene.h"

#include "platform/clock/FakeClock.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

TEST(FlipClockSceneGl, NumeralsOnCardsOnTheThemeBackground) {
  platform::FakeClock clock;
  clock.setLocalTime({8, 8, 0, 0});
  const auto& d = FlipClockScene::descriptor();
  engine::SceneSettings settings(d.settings, {{"theme", engine::SettingValue::choice("paper")}});
  FlipClockScene scene(engine::MetalSupport::device(), settings, 1, clock);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  const float side = 0.62f * 180, left = (320 - 2.06f * side) / 2, top = (180 - side) / 2;
  EXPECT_EQ(frame.at(2, 2), 0xFFEDEBE3u) << "the paper background (0.93, 0.92, 0.89)";
  // The card's surface just inside its corner, and the hinge across its middle.
  const uint32_t card = frame.at(int(left + 0.02f * side), int(top + 0.2f * side));
  EXPECT_GT(card & 0xFF, 0xF0u);
  const uint32_t hinge = frame.at(int(left + 0.02f * side), int(top + side / 2));
  EXPECT_LT(hinge & 0xFF, 0xD8u);
  // The units digit 8 has dark ink across its middle column.
  int ink = 0;
  const int x = int(left + 0.73f * side);
  for (int y = int(top); y < int(top + side); ++y) ink += (frame.at(x, y) & 0xFF) < 0x60;
  EXPECT_GT(ink, 8);
}
