// The morph box's surface: its colours under a key light from the upper left, a soft fill from
// below and a glossy highlight, seen from the camera on +z.
const vec3 MORPH_EYE = vec3(0.0, 0.0, 9.0);
const vec3 MORPH_KEY = vec3(-0.42, 0.62, 0.66); // normalised
const vec3 MORPH_FILL = vec3(0.5, -0.6, 0.62);  // normalised

vec4 morphSurface(vec3 worldNormal, vec3 worldPosition, vec3 baseColor) {
  vec3 n = normalize(worldNormal);
  vec3 view = normalize(MORPH_EYE - worldPosition);
  float key = max(dot(n, MORPH_KEY), 0.0);
  float fill = max(dot(n, MORPH_FILL), 0.0);
  // Powers by squaring and products: a software rasteriser pays dearly for pow.
  float h = max(dot(n, normalize(MORPH_KEY + view)), 0.0);
  float h2 = h * h, h4 = h2 * h2, h8 = h4 * h4, h16 = h8 * h8;
  float spec = h16 * h16 * h16; // h^48
  float edge = 1.0 - max(dot(n, view), 0.0);
  float rim = edge * edge * edge;
  vec3 c = baseColor * (0.22 + 0.78 * key + 0.18 * fill) + vec3(0.45 * spec + 0.12 * rim);
  return vec4(clamp(c, 0.0, 1.0), 1.0);
}
