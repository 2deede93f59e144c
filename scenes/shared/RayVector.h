// The two-component vectors of the raycast scenes: map positions (Float2) and grid squares (Int2).
#pragma once

namespace noctivar::scenes {

struct Float2 {
  float x = 0, y = 0;
  friend bool operator==(const Float2&, const Float2&) = default;
  friend Float2 operator+(Float2 a, Float2 b) { return {a.x + b.x, a.y + b.y}; }
  friend Float2 operator-(Float2 a, Float2 b) { return {a.x - b.x, a.y - b.y}; }
  friend Float2 operator*(Float2 a, float s) { return {a.x * s, a.y * s}; }
  friend Float2 operator/(Float2 a, float s) { return {a.x / s, a.y / s}; }
};

struct Int2 {
  int x = 0, y = 0;
  friend bool operator==(const Int2&, const Int2&) = default;
  friend Int2 operator+(Int2 a, Int2 b) { return {a.x + b.x, a.y + b.y}; }
};

} // namespace noctivar::scenes
