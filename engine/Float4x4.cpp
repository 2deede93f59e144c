#include "engine/Float4x4.h"

#include <bit>
#include <cstdint>

namespace noctivar::engine {

namespace {

// The estimate-and-refine reciprocal square root: a bit-level first guess, then two Newton steps.
// Written out so every machine gives the same bits.
float fastRsqrt(float x) {
  float y = std::bit_cast<float>(0x5f3759dfu - (std::bit_cast<uint32_t>(x) >> 1));
  y = y * (1.5f - 0.5f * x * y * y);
  y = y * (1.5f - 0.5f * x * y * y);
  return y;
}

Float3 fastNormalize(Float3 v) { return v * fastRsqrt(dot(v, v)); }

// Rotation matrix of the quaternion (x, y, z | w), in the form that tolerates a non-unit quaternion.
Float4x4 fromQuaternion(float x, float y, float z, float w) {
  const float xx = x * x, yy = y * y, zz = z * z, ww = w * w;
  const float xy = x * y, xz = x * z, yz = y * z, wx = w * x, wy = w * y, wz = w * z;
  return {{{ww + xx - yy - zz, 2 * (xy + wz), 2 * (xz - wy), 0},
           {2 * (xy - wz), ww - xx + yy - zz, 2 * (yz + wx), 0},
           {2 * (xz + wy), 2 * (yz - wx), ww - xx - yy + zz, 0},
           {0, 0, 0, 1}}};
}

} // namespace

const Float4x4& Float4x4::identity() {
  static const Float4x4 m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  return m;
}

Float4x4 Float4x4::translation(Float3 t) { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {t.x, t.y, t.z, 1}}}; }

Float4x4 Float4x4::scale(Float3 s) { return {{{s.x, 0, 0, 0}, {0, s.y, 0, 0}, {0, 0, s.z, 0}, {0, 0, 0, 1}}}; }

Float4x4 Float4x4::rotation(Float3 axis, float angle) {
  const float s = std::sin(angle / 2);
  return fromQuaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2));
}

Float4x4 Float4x4::aligningY(Float3 d) {
  const Float3 n = fastNormalize(d);
  const float c = n.y;
  if (c > 0.9999f) return identity();
  if (c < -0.9999f) return fromQuaternion(1, 0, 0, 7.549790126404332e-08f); // half-turn about +X
  const Float3 axis = fastNormalize(Float3{n.z, 0, -n.x});
  const float angle = std::acos(c);
  const float s = std::sin(angle / 2);
  return fromQuaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2));
}

Float4x4 Float4x4::lookAt(Float3 eye, Float3 center, Float3 up) {
  const Float3 f = normalize(center - eye);
  const Float3 s = normalize(cross(f, up));
  const Float3 u = cross(s, f);
  return {{{s.x, u.x, -f.x, 0}, {s.y, u.y, -f.y, 0}, {s.z, u.z, -f.z, 0}, {-dot(s, eye), -dot(u, eye), dot(f, eye), 1}}};
}

} // namespace noctivar::engine
