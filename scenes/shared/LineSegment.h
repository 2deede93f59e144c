// The line records shared by the Polygons and Bezier scenes and their shader pair
// "poly_vertex" / "poly_fragment": one instanced quad per segment, in scene coordinates (x from
// −bounds.x to bounds.x, y from −1 to 1) that the vertex shader maps onto the drawable.
#pragma once

#include "engine/Float4x4.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace noctivar::scenes {

struct Vec2 {
  float x = 0, y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// One line as "poly_vertex" reads it from vertex buffer 0.
struct LineSegment {
  engine::Float4 endpoints; // (x0, y0, x1, y1)
  engine::Float4 color;     // (r, g, b, a), not premultiplied
};
static_assert(sizeof(LineSegment) == 32);

// Vertex bytes 1 of the line pipelines.
struct LineUniforms {
  float pixelSize[2];
  float bounds[2];
  float lineWidth; // pixels
  float unused = 0;
};
static_assert(sizeof(LineUniforms) == 24);

// The cycling rainbow of both scenes at phase t (period about 1).
inline engine::Float3 rainbow(float t) {
  return {0.5f + 0.5f * std::cos(6.283f * t), 0.5f + 0.5f * std::cos(6.283f * (t + 0.333f)),
          0.5f + 0.5f * std::cos(6.283f * (t + 0.667f))};
}

// Appends a copy of `points` to a trail (oldest first) and drops the oldest entries beyond `limit`.
// A full trail reuses the storage of the entry it drops, so a running trail allocates nothing.
inline void appendTrail(std::vector<std::vector<Vec2>>& history, const std::vector<Vec2>& points, int limit) {
  if (limit <= 0) {
    history.clear();
    return;
  }
  const size_t cap = static_cast<size_t>(limit);
  if (history.size() > cap) history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(cap));
  if (history.size() == cap) {
    std::rotate(history.begin(), history.begin() + 1, history.end());
    history.back() = points;
  } else {
    history.push_back(points);
  }
}

} // namespace noctivar::scenes
