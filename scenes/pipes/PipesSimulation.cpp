/*
 * Grows pipes through a cubic occupancy grid one cell at a time, drawing every random choice from
 * random_. step either runs the fade or advances each unfinished pipe by dt·speed cells; advance
 * crosses whole cells and calls chooseNext, which marks the next cell in occupied_ before the pipe
 * reaches it. After advancing, spawning tops the active pipes up to concurrentPipes. Once
 * fillRatio reaches fillLimit or every pipe has finished, a fade of fadeDuration seconds runs and
 * reset starts the next generation. occupy is the only place that sets an entry, so occupiedCount_
 * matches the number of true entries.
 */
#include "scenes/pipes/PipesSimulation.h"

#include <cassert>

namespace noctivar::scenes {

Direction opposite(Direction d) {
  switch (d) {
  case Direction::posX: return Direction::negX;
  case Direction::negX: return Direction::posX;
  case Direction::posY: return Direction::negY;
  case Direction::negY: return Direction::posY;
  case Direction::posZ: return Direction::negZ;
  case Direction::negZ: return Direction::posZ;
  }
  // Reached only for a value outside the six enumerators.
  return d;
}

Cell operator+(Cell c, Direction d) {
  switch (d) {
  case Direction::posX: ++c.x; break;
  case Direction::negX: --c.x; break;
  case Direction::posY: ++c.y; break;
  case Direction::negY: --c.y; break;
  case Direction::posZ: ++c.z; break;
  case Direction::negZ: --c.z; break;
  }
  return c;
}

std::string_view rawValue(JointStyle style) {
  switch (style) {
  case JointStyle::ball: return "ball";
  case JointStyle::elbow: return "elbow";
  case JointStyle::mixed: return "mixed";
  }
  return "mixed";
}

PipesSimulation::PipesSimulation(const Config& config, uint64_t seed) : config_(config), random_(seed) {
  // A grid size below 1 is an empty grid: no cell exists, so nothing can ever be read or occupied.
  if (config_.gridSize > 0) {
    auto n = static_cast<size_t>(config_.gridSize);
    occupied_.assign(n * n * n, false);
  }
  for (int i = 0; i < config_.concurrentPipes; ++i) spawnPipe();
}

bool PipesSimulation::inGrid(Cell c) const {
  int n = config_.gridSize;
  return c.x >= 0 && c.x < n && c.y >= 0 && c.y < n && c.z >= 0 && c.z < n;
}

// Needs an in-grid cell: with gridSize 11, cell (1, 2, 3) maps to (3·11 + 2)·11 + 1 = 386.
size_t PipesSimulation::indexOf(Cell c) const {
  auto n = static_cast<size_t>(config_.gridSize);
  return (static_cast<size_t>(c.z) * n + static_cast<size_t>(c.y)) * n + static_cast<size_t>(c.x);
}

bool PipesSimulation::isFree(Cell cell) const { return inGrid(cell) && !occupied_[indexOf(cell)]; }

double PipesSimulation::fillRatio() const {
  if (occupied_.empty()) return 0;
  return static_cast<double>(occupiedCount_) / static_cast<double>(occupied_.size());
}

// The top 53 bits scaled by 2⁻⁵³ give a double in [0, 1).
double PipesSimulation::uniform() { return static_cast<double>(random_.next() >> 11) * 0x1p-53; }

void PipesSimulation::occupy(Cell cell) {
  assert(isFree(cell) && "occupying a cell outside the grid or one already occupied");
  occupied_[indexOf(cell)] = true;
  ++occupiedCount_;
}

void PipesSimulation::step(double dt) {
  if (phase_.isFading()) {
    double e = phase_.elapsed + dt;
    if (e >= config_.fadeDuration)
      reset();
    else
      phase_ = Phase::fading(e);
    return;
  }

  size_t count = pipes_.size();
  for (size_t i = 0; i < count; ++i)
    if (!pipes_[i].finished) advance(i, dt * config_.speed);

  int64_t active = 0;
  for (const auto& p : pipes_)
    if (!p.finished) ++active;
  // A failed spawn has already tried 64 random cells, so the top-up stops there.
  for (int64_t k = active; k < config_.concurrentPipes; ++k)
    if (!spawnPipe()) break;

  bool anyActive = false;
  for (const auto& p : pipes_)
    if (!p.finished) anyActive = true;
  // With an empty grid no pipe ever spawns, so each step outside a fade starts one and each fade
  // ends in another reset.
  if (fillRatio() >= config_.fillLimit || !anyActive) phase_ = Phase::fading(0);
}

bool PipesSimulation::spawnPipe() {
  int n = config_.gridSize;
  // A start cell must be free and have at least one free neighbour, so a new pipe is not already
  // boxed in.
  for (int attempt = 0; attempt < 64; ++attempt) {
    Cell cell;
    cell.x = static_cast<int>(random_.integer(n));
    cell.y = static_cast<int>(random_.integer(n));
    cell.z = static_cast<int>(random_.integer(n));
    // Outside the grid only happens for an empty grid (the draws give 0): nothing to read there.
    if (!isFree(cell)) continue;

    std::array<Direction, 6> candidates{};
    int64_t count = 0;
    for (Direction d : allDirections)
      if (isFree(cell + d)) candidates[static_cast<size_t>(count++)] = d;
    if (count == 0) continue;

    Direction d = candidates[static_cast<size_t>(random_.integer(count))];
    occupy(cell);
    // A paletteSize below 2 always gives colour index 0.
    int colorIndex = static_cast<int>(random_.integer(config_.paletteSize > 1 ? config_.paletteSize : 1));

    Pipe pipe;
    pipe.id = nextPipeID_++;
    pipe.colorIndex = colorIndex;
    pipe.cells.push_back(cell);
    pipe.direction = d;
    pipes_.push_back(std::move(pipe));
    return true;
  }
  return false;
}

void PipesSimulation::advance(size_t i, double amount) {
  // Rejects zero, negative and NaN amounts.
  if (!(amount > 0)) return;
  for (;;) {
    Pipe& pipe = pipes_[i];
    if (pipe.finished) return;
    if (!pipe.next && !chooseNext(i)) {
      pipes_[i].finished = true;
      return;
    }
    Pipe& p = pipes_[i];
    // Example: progress 0.7 and amount 0.5 give remaining 0.3; the cell is entered, 0.2 is left,
    // and the next pass chooses a new cell and sets progress to 0.2.
    double remaining = 1 - p.progress;
    if (amount < remaining) {
      p.progress += amount;
      return;
    }
    p.cells.push_back(*p.next);
    amount -= remaining;
    p.progress = 0;
    p.next.reset();
    if (amount <= 0) return;
  }
}

bool PipesSimulation::chooseNext(size_t i) {
  Pipe& pipe = pipes_[i];
  if (pipe.cells.empty()) return false;
  Cell head = pipe.cells.back();
  Direction d = pipe.direction;
  bool aheadFree = isFree(head + d);

  Direction chosen = d;
  // Goes straight when the cell ahead is free and the draw is at least turnChance. Otherwise a
  // free perpendicular turn is tried, with straight on as the fallback, and the pipe fails only
  // when both are blocked.
  bool straight = aheadFree && uniform() >= config_.turnChance;
  if (!straight) {
    std::array<Direction, 6> candidates{};
    int64_t count = 0;
    for (Direction c : allDirections)
      if (c != d && c != opposite(d) && isFree(head + c)) candidates[static_cast<size_t>(count++)] = c;
    if (count > 0) {
      chosen = candidates[static_cast<size_t>(random_.integer(count))];
      // Only a turn after the start cell records a joint. The extra uniform() draw happens only
      // for mixed, so the joint style changes the random sequence that follows.
      if (pipe.cells.size() >= 2) {
        bool isBall = config_.jointStyle == JointStyle::ball ||
                      (config_.jointStyle == JointStyle::mixed && uniform() < 0.5);
        pipe.joints.push_back(Joint{head, isBall});
      }
    } else if (!aheadFree) {
      return false; // boxed in
    }
  }

  pipe.direction = chosen;
  Cell next = head + chosen;
  // The cell is reserved now so that no other pipe can take it while this one is still moving
  // towards it.
  occupy(next);
  pipe.next = next;
  return true;
}

void PipesSimulation::reset() {
  pipes_.clear();
  // Keeps the grid size and clears only the marks.
  occupied_.assign(occupied_.size(), false);
  occupiedCount_ = 0;
  phase_ = Phase::growing();
  ++generation_;
  for (int i = 0; i < config_.concurrentPipes; ++i) spawnPipe();
}

} // namespace noctivar::scenes
