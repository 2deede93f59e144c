// A star: a soft round glow around its streak, fading towards the tail; added to what is there.
#include "stars_common.glsl"

layout(location = 0) in vec2 local;
layout(location = 1) flat in vec2 shape;
layout(location = 2) flat in vec3 starColor;
layout(location = 0) out vec4 fragColor;

void main() {
  float len = shape.x;
  float radius = shape.y;
  float along = clamp(local.x, 0.0, len);
  vec2 off = vec2(local.x - along, local.y);
  // (1 - d^2 / R^2)^3 with R = 2.2 radius: close to a Gaussian of the radius seen through the
  // display's encoding, and exactly 0 at the quad's edge, without an exponential per fragment.
  float q = max(1.0 - dot(off, off) / (4.84 * radius * radius), 0.0);
  float glow = q * q * q;
  float trail = len > 0.0 ? mix(0.3, 1.0, along / len) : 1.0;
  fragColor = vec4(starColor * (glow * trail), 1.0);
}
