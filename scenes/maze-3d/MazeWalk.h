// A walk through endless mazes: the pure model of the "maze-3d" scene. A right-hand wall follower
// walks from the maze's corner to a spinning octahedron over the farthest cell; the view then spins
// and fades to white and a new maze begins. It owns its canvas and draws the first-person view into
// it; the scene only presents the canvas.
#pragma once

#include "engine/FixedStep.h"
#include "engine/Float4x4.h"
#include "engine/PixelCanvas.h"
#include "engine/SceneRandom.h"
#include "engine/SceneSettings.h"
#include "scenes/shared/RayMap.h"
#include "scenes/shared/Raycaster.h"

#include <array>
#include <cstdint>
#include <string>

namespace noctivar::scenes {

class MazeWalk {
public:
  struct Config {
    float walk = 1.2f;
    int mazeCells = 9;
    std::string walls = "brick";
    bool pixelated = true;
    // From the scene's settings: "walk", "size", "walls", "pixelated".
    static Config from(const engine::SceneSettings& settings);
  };

  // Headings: 0 = +x, 1 = +y, 2 = −x, 3 = −y; +1 (mod 4) is a right turn.
  static constexpr std::array<Int2, 4> dirs{{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}};
  static constexpr float pi = 3.1415925f;
  static constexpr float twoPi = 6.283185f;

  MazeWalk(const Config& config, uint64_t seed);

  void update(double dt);
  // Sizes the canvas for a drawable of this aspect (the scale does not matter).
  void resize(double width, double height);
  // Brings the canvas up to date: the view, the goal marker and the fade (nothing when unchanged).
  void draw();

  const engine::PixelCanvas& canvas() const { return canvas_; }
  // Whether the canvas's shape differs from the drawable's (an upright or very wide screen): it is
  // then shown whole with its own aspect rather than stretched.
  bool letterboxed() const { return letterboxed_; }
  const Config& config() const { return config_; }
  const Raycaster& raycaster() const { return raycaster_; }
  const RayMap& map() const { return map_; }
  Int2 cell() const { return cell_; }
  int heading() const { return heading_; }
  Float2 position() const { return position_; }
  float angle() const { return angle_; }
  float progress() const { return progress_; }
  bool lastWasMove() const { return lastWasMove_; }
  Float2 goal() const { return goal_; }
  float celebrate() const { return celebrate_; }
  double mazeTime() const { return mazeTime_; }
  double time() const { return time_; }
  const engine::SceneRandom& random() const { return random_; }
  // Mazes begun so far (1 after construction).
  int mazes() const { return mazes_; }
  // The camera of the view.
  RayCamera camera() const { return {position_, angle_, 1.2f, 0}; }
  // The marker's rotation angle at a time: time × 1.3 reduced to [0, 2π) in double precision
  // before it becomes a float, so that it keeps turning smoothly after months.
  static float markerAngle(double time);

  // Test hook: start walking the given map from (1, 1), as a new maze does after carving it.
  void startMaze(RayMap map);

private:
  void newMaze();
  void nextAction();
  void turn(int heading);
  void move();
  void step(float d, double seconds);
  bool open(Int2 square) const { return map_.open(square.x, square.y); }
  void drawPolyhedron(const RayCamera& camera);
  void fillTriangle(engine::Float3 a, engine::Float3 b, engine::Float3 c, uint32_t color);

  Config config_;
  RayMap map_;
  Int2 cell_{1, 1};
  int heading_ = 0;
  Float2 position_{1.5f, 1.5f};
  float angle_ = 0;
  Float2 moveFrom_{1.5f, 1.5f}, moveTo_{1.5f, 1.5f};
  float angleFrom_ = 0, angleTo_ = 0;
  float progress_ = 1;
  float actionDuration_ = 0.4f;
  Float2 goal_{1.5f, 1.5f};
  float celebrate_ = 0;
  double mazeTime_ = 0;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  Raycaster raycaster_;
  engine::PixelCanvas canvas_{426, 240, 0xFF000000};
  bool lastWasMove_ = true;
  int mazes_ = 0;
  bool dirty_ = true; // the canvas lags behind the model
  bool letterboxed_ = false;
};

} // namespace noctivar::scenes
