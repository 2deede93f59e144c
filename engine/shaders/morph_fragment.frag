// The morph box's surface: its colours under a key light from the upper left, a soft fill from
// below and a glossy highlight, seen from the camera on +z.
layout(location = 0) in vec3 worldNormal;
layout(location = 1) in vec3 worldPosition;
layout(location = 2) in vec3 baseColor;
layout(location = 0) out vec4 fragColor;

const vec3 EYE = vec3(0.0, 0.0, 9.0);
const vec3 KEY = vec3(-0.42, 0.62, 0.66); // normalised
const vec3 FILL = vec3(0.5, -0.6, 0.62);  // normalised

void main() {
  vec3 n = normalize(worldNormal);
  vec3 view = normalize(EYE - worldPosition);
  float key = max(dot(n, KEY), 0.0);
  float fill = max(dot(n, FILL), 0.0);
  // Powers by squaring and products: a software rasteriser pays dearly for pow.
  float h = max(dot(n, normalize(KEY + view)), 0.0);
  float h2 = h * h, h4 = h2 * h2, h8 = h4 * h4, h16 = h8 * h8;
  float spec = h16 * h16 * h16; // h^48
  float edge = 1.0 - max(dot(n, view), 0.0);
  float rim = edge * edge * edge;
  vec3 c = baseColor * (0.22 + 0.78 * key + 0.18 * fill) + vec3(0.45 * spec + 0.12 * rim);
  fragColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
