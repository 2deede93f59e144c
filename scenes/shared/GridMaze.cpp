/*
 * Carves a perfect maze by depth-first search with an explicit stack, and finds shortest routes by
 * breadth-first search over squares that are exactly 0. Both walk the same four offsets in the
 * same order. So for a given sequence of random values the maze is fixed, and among equally short
 * routes the search keeps the one it reaches first.
 */
#include "scenes/shared/GridMaze.h"

#include <algorithm>
#include <array>

namespace noctivar::scenes {

namespace {
// The order (+x, −x, +y, −y) decides which neighbour each random value picks, so reordering it
// changes every maze made from the same random sequence.
constexpr std::array<Int2, 4> kOffsets{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
}

RayMap GridMaze::generate(int cw, int ch, int wall, engine::SceneRandom& random) {
  cw = std::max(cw, 1);
  ch = std::max(ch, 1);
  RayMap map;
  map.width = 2 * cw + 1;
  map.height = 2 * ch + 1;
  // The product is taken in size_t so that a large width × height cannot overflow int before the
  // allocation.
  const size_t squares = size_t(map.width) * size_t(map.height);
  map.cells.assign(squares, wall);
  map.floor.assign(squares, 0);

  // Indexed by maze cell (cw × ch), not by map square.
  std::vector<char> visited(size_t(cw) * size_t(ch), 0);
  auto seen = [&](Int2 c) -> char& { return visited[size_t(c.y) * size_t(cw) + size_t(c.x)]; };
  seen({0, 0}) = 1;
  map.cell(1, 1) = 0;
  std::vector<Int2> stack{{0, 0}};
  std::array<Int2, 4> candidates;
  while (!stack.empty()) {
    const Int2 c = stack.back();
    size_t count = 0;
    for (Int2 o : kOffsets) {
      const Int2 n = c + o;
      if (n.x >= 0 && n.y >= 0 && n.x < cw && n.y < ch && !seen(n)) candidates[count++] = o;
    }
    // A dead end: back up one cell. The loop ends when backtracking has emptied the stack.
    if (count == 0) {
      stack.pop_back();
      continue;
    }
    // With three unvisited neighbours, next() % 3 picks among them in kOffsets order.
    const Int2 o = candidates[random.next() % count];
    const Int2 n = c + o;
    seen(n) = 1;
    // Opens the wall square between the two cells. For example, from cell (0, 0), which is square
    // (1, 1), stepping (1, 0) opens square (2, 1) and then square (3, 1) for cell (1, 0).
    map.cell(2 * c.x + 1 + o.x, 2 * c.y + 1 + o.y) = 0;
    map.cell(2 * n.x + 1, 2 * n.y + 1) = 0;
    stack.push_back(n);
  }
  return map;
}

std::optional<std::vector<Int2>> GridMaze::path(const RayMap& map, Int2 from, Int2 to) {
  if (!map.inside(from.x, from.y) || !map.inside(to.x, to.y)) return std::nullopt;
  // Checked before any cell is indexed.
  if (map.cells.size() < size_t(map.width) * size_t(map.height)) return std::nullopt;
  const int start = from.y * map.width + from.x, goal = to.y * map.width + to.x;
  std::vector<int> cameFrom(map.cells.size(), -1);
  std::vector<char> seen(map.cells.size(), 0);
  std::vector<int> queue{start};
  seen[size_t(start)] = 1;
  size_t read = 0;
  // The queue never shrinks and read is its head. When start equals goal the loop is skipped and
  // the route comes out empty.
  while (queue[read] != goal) {
    const int current = queue[read++];
    const int x = current % map.width, y = current / map.width;
    for (Int2 o : kOffsets) {
      const int nx = x + o.x, ny = y + o.y;
      if (!map.inside(nx, ny) || map.cell(nx, ny) != 0) continue;
      const int n = ny * map.width + nx;
      if (seen[size_t(n)]) continue;
      seen[size_t(n)] = 1;
      cameFrom[size_t(n)] = current;
      queue.push_back(n);
    }
    // The queue is used up without reaching the goal. Checking here, after expanding, keeps
    // queue[read] from reading past the end.
    if (read == queue.size()) return std::nullopt;
  }
  std::vector<Int2> route;
  // Follows cameFrom back from the goal. The start itself is left out, so the route begins with
  // the first step.
  for (int at = goal; at != start; at = cameFrom[size_t(at)]) route.push_back({at % map.width, at / map.width});
  std::reverse(route.begin(), route.end());
  return route;
}

} // namespace noctivar::scenes
