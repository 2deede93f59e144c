// A rendered frame of the station clock: the white dial on the dark background.
#include "scenes/station-clock/StationClockScene.h"

#include "platform/clock/FakeClock.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

TEST(StationClockSceneGl, ShowsTheDialOnTheBackground) {
  platform::FakeClock clock;
  clock.setLocalTime({10, 10, 30, 0});
  StationClockScene scene(engine::MetalSupport::device(),
                          engine::SceneSettings(StationClockScene::descriptor().settings, {}), 0, clock);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  EXPECT_EQ(frame.at(2, 2), 0xFF0C0C0Du);
  // Between the centre and the 4 o'clock marker the dial is bare.
  EXPECT_GT((frame.at(185, 100) >> 16) & 0xFF, 0xF0u);
}
