// A rendered frame of the binary clock: LEDs glowing red on the near-black background.
#include "scenes/binary-clock/BinaryClockScene.h"

#include "platform/clock/FakeClock.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

TEST(BinaryClockSceneGl, ShowsLitLeds) {
  const auto& d = BinaryClockScene::descriptor();
  platform::FakeClock clock;
  clock.setLocalTime({23, 59, 59, 950'000'000}); // all six columns have lit bits
  BinaryClockScene scene(engine::MetalSupport::device(), engine::SceneSettings(d.settings, {}), 0, clock);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  EXPECT_GT(frame.count(0xFF07080Au), 320 * 180 / 3) << "the background";
  int red = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) {
      uint32_t p = frame.at(x, y);
      red += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 120;
    }
  EXPECT_GT(red, 100) << "lit LEDs";
}
