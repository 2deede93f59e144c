// Adding a scene is one folder (scenes/<id>/ with its CMakeLists.txt) and one line here.
#include "scenes/Catalogue.h"

#include "scenes/aquarium/AquariumScene.h"
#include "scenes/bezier/BezierScene.h"
#include "scenes/binary-clock/BinaryClockScene.h"
#include "scenes/block-drop/BlockDropScene.h"
#include "scenes/blue-screen/BlueScreenScene.h"
#include "scenes/brick-breaker/BrickBreakerScene.h"
#include "scenes/classic-stars/ClassicStarsScene.h"
#include "scenes/corner-bounce/CornerBounceScene.h"
#include "scenes/digital-rain/DigitalRainScene.h"
#include "scenes/fbi-warning/FBIWarningScene.h"
#include "scenes/flip-clock/FlipClockScene.h"
#include "scenes/maze-3d/MazeScene.h"
#include "scenes/morph-box/MorphBoxScene.h"
#include "scenes/orbs/OrbsScene.h"
#include "scenes/paddle-ball/PaddleBallScene.h"
#include "scenes/pipes/PipesScene.h"
#include "scenes/pixel-invaders/PixelInvadersScene.h"
#include "scenes/polygons/PolygonsScene.h"
#include "scenes/retro-shooter/RetroShooterScene.h"
#include "scenes/snake/SnakeScene.h"
#include "scenes/starfield/StarfieldScene.h"
#include "scenes/station-clock/StationClockScene.h"
#include "scenes/text-3d/Text3DScene.h"
#include "scenes/travel-alarm/TravelAlarmScene.h"

#include <array>

namespace noctivar::scenes {

namespace {
// Catalogue order: pipes, starfield, polygons, snake, paddle-ball, digital-rain, retro-shooter,
// maze-3d, block-drop, corner-bounce, pixel-invaders, brick-breaker, fbi-warning, flip-clock,
// classic-stars, blue-screen, bezier, text-3d, morph-box, station-clock, orbs, aquarium,
// travel-alarm, binary-clock. Scenes not built yet are simply absent.
const std::array types{
    engine::sceneType<PipesScene>(),
    engine::sceneType<StarfieldScene>(),
    engine::sceneType<PolygonsScene>(),
    engine::sceneType<SnakeScene>(),
    engine::sceneType<PaddleBallScene>(),
    engine::sceneType<DigitalRainScene>(),
    engine::sceneType<RetroShooterScene>(),
    engine::sceneType<MazeScene>(),
    engine::sceneType<BlockDropScene>(),
    engine::sceneType<CornerBounceScene>(),
    engine::sceneType<PixelInvadersScene>(),
    engine::sceneType<BrickBreakerScene>(),
    engine::sceneType<FBIWarningScene>(),
    engine::sceneType<FlipClockScene>(),
    engine::sceneType<ClassicStarsScene>(),
    engine::sceneType<BlueScreenScene>(),
    engine::sceneType<BezierScene>(),
    engine::sceneType<Text3DScene>(),
    engine::sceneType<MorphBoxScene>(),
    engine::sceneType<StationClockScene>(),
    engine::sceneType<OrbsScene>(),
    engine::sceneType<AquariumScene>(),
    engine::sceneType<TravelAlarmScene>(),
    engine::sceneType<BinaryClockScene>(),
};
} // namespace

std::span<const engine::SceneType> catalogue() { return types; }

} // namespace noctivar::scenes
