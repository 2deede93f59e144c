// Maps written as rows of text, for the tests of the raycaster, the maze and the two corridor
// scenes: '#' is wall 1, a digit is that wall ('0' open), anything else open; every floor is 0.
#pragma once

#include "scenes/shared/RayMap.h"

#include <string>
#include <vector>

namespace noctivar::scenes::scenetest {

inline RayMap parseRayMap(const std::vector<std::string>& rows) {
  RayMap m;
  m.height = int(rows.size());
  m.width = int(rows[0].size());
  for (const auto& r : rows)
    for (char c : r) m.cells.push_back(c == '#' ? 1 : (c >= '0' && c <= '9') ? c - '0' : 0);
  m.floor.assign(m.cells.size(), 0);
  return m;
}

} // namespace noctivar::scenes::scenetest
