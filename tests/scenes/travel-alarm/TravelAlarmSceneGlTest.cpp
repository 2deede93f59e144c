// A rendered frame of the travel alarm: the black case with its dark dial.
#include "scenes/travel-alarm/TravelAlarmScene.h"

#include "platform/clock/FakeClock.h"

#include "../support/SceneGlRender.h"

using namespace noctivar;
using namespace noctivar::scenes;

TEST(TravelAlarmSceneGl, ShowsTheCaseAndDial) {
  platform::FakeClock clock;
  clock.setLocalTime({10, 10, 30, 0});
  TravelAlarmScene scene(engine::MetalSupport::device(),
                         engine::SceneSettings(TravelAlarmScene::descriptor().settings, {}), 0, clock);
  auto frame = scenetest::renderFrame(scene, 320, 180);
  EXPECT_EQ(frame.at(2, 2), 0xFF16171Au);
  const uint32_t dial = frame.at(175, 95); // between the centre and 4 o'clock
  EXPECT_LT((dial >> 16) & 0xFF, 0x20u);
  EXPECT_NE(dial, 0xFF16171Au);
}
