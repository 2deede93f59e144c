// Perfect mazes carved into a grid map, and shortest routes on a grid map.
#pragma once

#include "engine/SceneRandom.h"
#include "scenes/shared/RayMap.h"
#include "scenes/shared/RayVector.h"

#include <optional>
#include <vector>

namespace noctivar::scenes {

class GridMaze {
public:
  // A maze of cw × ch cells (each raised to at least 1) on a (2 cw + 1) × (2 ch + 1) map whose walls
  // hold `wall`; maze cell (cx, cy) is square (2 cx + 1, 2 cy + 1). Draws exactly one value from
  // `random` per carved passage, so cw × ch − 1 in all.
  static RayMap generate(int cw, int ch, int wall, engine::SceneRandom& random);

  // The shortest 4-connected route over cells that are exactly 0, from the first step after `from`
  // up to and including `to`: empty when they are equal, none when `to` cannot be reached or either
  // end lies outside the map.
  static std::optional<std::vector<Int2>> path(const RayMap& map, Int2 from, Int2 to);
};

} // namespace noctivar::scenes
