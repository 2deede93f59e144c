// Deep space behind the stars: near black, a faint glow of the stars' colour around the vanishing
// point, darker towards the corners.
#include "stars_common.glsl"

layout(std140, FRAGMENT_BYTES(0)) uniform StarsBackgroundUniforms { STAR_UNIFORM_MEMBERS } u;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 fragColor;

void main() {
  vec2 q = (uv - 0.5) * vec2(u.aspect, 1.0);
  float r2 = dot(q, q);
  vec3 deep = vec3(0.0009, 0.0011, 0.0024) * (1.0 - 0.5 * min(r2, 1.0));
  vec3 c = deep + u.color.rgb * (0.0022 / (1.0 + 5.0 * r2));
  // Half a step of fixed per-pixel noise breaks the banding of so dark a gradient.
  float n = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
  // So dark a colour lies on the linear segment of the display encoding: c x 12.92, no power.
  fragColor = vec4(c * 12.92 + (n - 0.5) / 255.0, 1.0);
}
