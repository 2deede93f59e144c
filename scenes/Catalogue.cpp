// The catalogue: every scene type in catalogue order. Adding a scene is one folder and one line here.
#include "engine/AppSettings.h"
#include "engine/SceneRandom.h"
#include "engine/SceneRegistry.h"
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

namespace noctivar::engine {

namespace {
// Catalogue order: pipes, starfield, polygons, snake, paddle-ball, digital-rain, retro-shooter,
// maze-3d, block-drop, corner-bounce, pixel-invaders, brick-breaker, fbi-warning, flip-clock,
// classic-stars, blue-screen, bezier, text-3d, morph-box, station-clock, orbs, aquarium,
// travel-alarm, binary-clock. Scenes not built yet are simply absent.
const std::array catalogue{
    sceneType<scenes::PipesScene>(),
    sceneType<scenes::StarfieldScene>(),
    sceneType<scenes::PolygonsScene>(),
    sceneType<scenes::SnakeScene>(),
    sceneType<scenes::PaddleBallScene>(),
    sceneType<scenes::DigitalRainScene>(),
    sceneType<scenes::RetroShooterScene>(),
    sceneType<scenes::MazeScene>(),
    sceneType<scenes::BlockDropScene>(),
    sceneType<scenes::CornerBounceScene>(),
    sceneType<scenes::PixelInvadersScene>(),
    sceneType<scenes::BrickBreakerScene>(),
    sceneType<scenes::FBIWarningScene>(),
    sceneType<scenes::FlipClockScene>(),
    sceneType<scenes::ClassicStarsScene>(),
    sceneType<scenes::BlueScreenScene>(),
    sceneType<scenes::BezierScene>(),
    sceneType<scenes::Text3DScene>(),
    sceneType<scenes::MorphBoxScene>(),
    sceneType<scenes::StationClockScene>(),
    sceneType<scenes::OrbsScene>(),
    sceneType<scenes::AquariumScene>(),
    sceneType<scenes::TravelAlarmScene>(),
    sceneType<scenes::BinaryClockScene>(),
};
} // namespace

std::span<const SceneType> SceneRegistry::all() { return catalogue; }

const SceneType* SceneRegistry::type(std::string_view id) { return type(all(), id); }

const SceneType* SceneRegistry::resolve(const AppSettings& settings, SceneRandom& random) {
  return resolve(all(), settings, random);
}

} // namespace noctivar::engine
