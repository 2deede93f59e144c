// Pipes growing cell by cell through a cubic grid: the pure model behind the pipes scene.
//
// Everything random comes from one SceneRandom seeded with the scene's seed, so a seed and a sequence
// of step lengths determine the whole history. No drawing, no platform calls.
#pragma once

#include "engine/SceneRandom.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace noctivar::scenes {

enum class Direction { posX, negX, posY, negY, posZ, negZ };

inline constexpr std::array<Direction, 6> allDirections{Direction::posX, Direction::negX, Direction::posY,
                                                        Direction::negY, Direction::posZ, Direction::negZ};

Direction opposite(Direction d);

struct Cell {
  int x = 0;
  int y = 0;
  int z = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The neighbour of `c` in direction `d`.
Cell operator+(Cell c, Direction d);

enum class JointStyle { ball, elbow, mixed };

// "ball", "elbow" or "mixed".
std::string_view rawValue(JointStyle style);

class PipesSimulation {
public:
  struct Config {
    int gridSize = 11;          // cells along each edge of the cube
    int concurrentPipes = 3;    // pipes growing at the same time
    double speed = 5;           // cells per second
    double turnChance = 0.3;    // 0...1, chance of trying to turn at each cell
    JointStyle jointStyle = JointStyle::mixed;
    int paletteSize = 8;        // colour indices drawn from
    double fillLimit = 0.45;    // occupied fraction at which the picture is complete
    double fadeDuration = 1.6;  // seconds of fading before a new picture
    friend bool operator==(const Config&, const Config&) = default;
  };

  struct Joint {
    Cell cell;
    bool isBall = false;
    friend bool operator==(const Joint&, const Joint&) = default;
  };

  struct Pipe {
    int64_t id = 0;
    int colorIndex = 0;            // 0 ..< max(paletteSize, 1)
    std::vector<Cell> cells;       // fully entered cells in order; the first is the start
    std::vector<Joint> joints;     // cells where the pipe turned, in order
    Direction direction = Direction::posX; // travel towards `next`
    double progress = 0;           // 0 <= progress < 1 of the way from the last cell to `next`
    std::optional<Cell> next;      // the cell being entered; already occupied
    bool finished = false;
    friend bool operator==(const Pipe&, const Pipe&) = default;
  };

  struct Phase {
    enum class Kind { growing, fading };
    Kind kind = Kind::growing;
    double elapsed = 0; // seconds of fading; 0 while growing
    static Phase growing() { return {}; }
    static Phase fading(double elapsed) { return {Kind::fading, elapsed}; }
    bool isFading() const { return kind == Kind::fading; }
    friend bool operator==(const Phase&, const Phase&) = default;
  };

  // Starts growing: spawns `concurrentPipes` pipes (failed spawns are ignored). A gridSize below 1
  // gives an empty grid in which no pipe can ever start.
  PipesSimulation(const Config& config, uint64_t seed);

  // Advances by dt seconds (the scene uses a fixed step of 1/120 s).
  void step(double dt);

  // True when the cell lies inside the grid and is not occupied.
  bool isFree(Cell cell) const;

  // Occupied fraction of the grid; 0 for an empty grid.
  double fillRatio() const;

  const Config& config() const { return config_; }
  const std::vector<Pipe>& pipes() const { return pipes_; }
  const Phase& phase() const { return phase_; }
  // gridSize³ entries; cell (x, y, z) is at (z·gridSize + y)·gridSize + x.
  const std::vector<bool>& occupied() const { return occupied_; }
  int64_t occupiedCount() const { return occupiedCount_; }
  int64_t generation() const { return generation_; }
  const engine::SceneRandom& random() const { return random_; }
  int64_t nextPipeID() const { return nextPipeID_; }

  friend bool operator==(const PipesSimulation&, const PipesSimulation&) = default;

private:
  bool inGrid(Cell cell) const;
  size_t indexOf(Cell cell) const;
  bool spawnPipe();
  void occupy(Cell cell);
  void reset();
  void advance(size_t pipe, double amount);
  bool chooseNext(size_t pipe);
  double uniform();

  Config config_;
  std::vector<Pipe> pipes_;
  Phase phase_;
  std::vector<bool> occupied_;
  int64_t occupiedCount_ = 0;
  int64_t generation_ = 0;
  engine::SceneRandom random_;
  int64_t nextPipeID_ = 0;
};

} // namespace noctivar::scenes
