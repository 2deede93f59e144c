// Single-precision vectors and the column-major 4×4 matrix of the 3D scenes, with the view helpers.
//
// Vectors are column vectors: a point p is transformed as M * p. The types are tightly packed
// (Float3 12 bytes, Float4 16, Float4x4 64) so records built from them match GPU layouts byte for byte.
#pragma once

#include <cmath>

namespace noctivar::engine {

struct Float3 {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Float3&, const Float3&) = default;
  friend Float3 operator+(Float3 a, Float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend Float3 operator-(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend Float3 operator-(Float3 a) { return {-a.x, -a.y, -a.z}; }
  friend Float3 operator*(Float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
  friend Float3 operator*(float s, Float3 a) { return a * s; }
  friend Float3 operator/(Float3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
};

struct Float4 {
  float x = 0, y = 0, z = 0, w = 0;
  friend bool operator==(const Float4&, const Float4&) = default;
  friend Float4 operator+(Float4 a, Float4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
  friend Float4 operator*(Float4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
  Float3 xyz() const { return {x, y, z}; }
};

inline float dot(Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Float3 cross(Float3 a, Float3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Float3 a) { return std::sqrt(dot(a, a)); }
// a / |a|; a zero vector stays zero.
inline Float3 normalize(Float3 a) {
  const float l = length(a);
  return l > 0 ? a / l : a;
}

struct Float4x4 {
  Float4 columns[4];
  friend bool operator==(const Float4x4&, const Float4x4&) = default;

  friend Float4 operator*(const Float4x4& m, Float4 v) {
    return m.columns[0] * v.x + m.columns[1] * v.y + m.columns[2] * v.z + m.columns[3] * v.w;
  }
  friend Float4x4 operator*(const Float4x4& a, const Float4x4& b) {
    return {{a * b.columns[0], a * b.columns[1], a * b.columns[2], a * b.columns[3]}};
  }

  // The identity, built once and shared.
  static const Float4x4& identity();
  static Float4x4 translation(Float3 t);
  static Float4x4 scale(Float3 s);
  // The rotation by `angle` radians about the unit vector `axis` (right-hand rule), from the unit
  // quaternion (axis sin(angle/2), cos(angle/2)).
  static Float4x4 rotation(Float3 axis, float angle);
  // The rotation that takes +Y onto the direction of d (d need not be normalised).
  static Float4x4 aligningY(Float3 d);
  // A right-handed view matrix looking from eye towards center (down −Z in view space).
  static Float4x4 lookAt(Float3 eye, Float3 center, Float3 up);
};

static_assert(sizeof(Float3) == 12 && sizeof(Float4) == 16 && sizeof(Float4x4) == 64);

} // namespace noctivar::engine
