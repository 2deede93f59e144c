// The grid of the raycast scenes. Cell (x, y) spans [x, x + 1) × [y, y + 1) in map coordinates.
#pragma once

#include <cstddef>
#include <vector>

namespace noctivar::scenes {

// The grid: a cell above 0 is a wall whose value picks the wall texture (1 = first); 0 or less is
// open. `floor` picks the floor texture of each cell (0 = first).
struct RayMap {
  int width = 0;
  int height = 0;
  std::vector<int> cells; // width × height, index y × width + x
  std::vector<int> floor; // same layout

  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  int cell(int x, int y) const { return cells[size_t(y) * size_t(width) + size_t(x)]; }
  int& cell(int x, int y) { return cells[size_t(y) * size_t(width) + size_t(x)]; }
  // Inside the map and exactly 0.
  bool open(int x, int y) const { return inside(x, y) && cell(x, y) == 0; }
  friend bool operator==(const RayMap&, const RayMap&) = default;
};

} // namespace noctivar::scenes
