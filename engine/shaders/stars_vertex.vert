// One star per instance, a strip of 4 vertices: a quad around the segment from the star's tail (where
// it was a quarter of `streak` depth units ago) to where it is now (the head), wide enough for its glow.
#include "stars_common.glsl"

struct StarInstance {
  vec4 position; // x, y, z, brightness
  vec4 extra;    // tint, phase, 0, 0
};

layout(std430, VERTEX_BUFFER(0)) readonly buffer StarInstances { StarInstance stars[]; };
layout(std140, VERTEX_BYTES(1)) uniform StarsVertexUniforms { STAR_UNIFORM_MEMBERS } u;

layout(location = 0) out vec2 local;         // pixels: x along the streak from the tail, y across
layout(location = 1) flat out vec2 shape;    // streak length and glow radius, in pixels
layout(location = 2) flat out vec3 starColor; // encoded for the target, brightness and fades applied

// Pixel position (y up) of a point of the field: the field is seen through a pinhole at the origin.
vec2 project(vec3 p) {
  vec2 ndc = vec2(p.x / (p.z * u.aspect), p.y / p.z);
  return (ndc * 0.5 + 0.5) * u.pixelSize;
}

void main() {
  StarInstance s = stars[gl_InstanceID];
  vec3 p = s.position.xyz;
  vec2 head = project(p);
  vec2 tail = project(vec3(p.xy, p.z + 0.25 * u.streak));
  vec2 d = head - tail;
  float len = length(d);
  vec2 dir = len > 1e-4 ? d / len : vec2(1.0, 0.0);
  vec2 across = vec2(-dir.y, dir.x);

  // Near stars are larger; stars below a pixel keep a pixel's footprint and lose brightness instead,
  // so they do not flicker as they cross pixel centres.
  float radius = clamp(0.25 + 0.6 / p.z, 0.45, 2.4) * u.pointScale;
  float energy = 1.0;
  if (radius < 0.85) {
    energy = (radius / 0.85) * (radius / 0.85);
    radius = 0.85;
  }
  float extent = radius * 2.2; // where the glow's falloff reaches 0

  // Distant stars are faint, so the far end of the field reads as depth rather than as a cluster.
  float distance = clamp(2.5 / p.z, 0.12, 1.0);
  float fadeIn = smoothstep(FAR_PLANE, FAR_PLANE - 4.0, p.z);
  float fadeOut = smoothstep(u.nearPlane, u.nearPlane + 0.3, p.z);
  float tint = s.extra.x;
  float phase = s.extra.y;
  // A whole number of cycles per period: the twinkle repeats exactly when the time wraps.
  float cycles = 8.0 + floor(phase / TWO_PI * 16.0);
  float wave = 0.5 + 0.5 * sin(cycles * TWO_PI / TWINKLE_PERIOD * u.time + phase);
  float twinkle = 1.0 - 0.55 * u.twinkle * wave;
  vec3 tinted = max(u.color.rgb * (vec3(1.0) + tint * vec3(-0.22, -0.05, 0.28)), vec3(0.0));
  // Encoded once per star here; the fragments only scale it by the glow's falloff, which is shaped
  // for encoded values, so no fragment pays for the encoding.
  starColor = linearToSrgb(tinted * (s.position.w * energy * distance * fadeIn * fadeOut * twinkle * 1.8));
  shape = vec2(len, radius);

  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1)); // (0,0) (1,0) (0,1) (1,1)
  local = vec2(mix(-extent, len + extent, corner.x), (corner.y * 2.0 - 1.0) * extent);
  vec2 pixel = tail + dir * local.x + across * local.y;
  gl_Position = vec4(pixel / u.pixelSize * 2.0 - 1.0, 0.0, 1.0);
}
