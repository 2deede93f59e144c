// The backdrop of the pipes: the palette's vertical gradient with a soft light behind the grid.
#include "pipes_common.glsl"

layout(std140, FRAGMENT_BYTES(0)) uniform PipesBackgroundUniforms { PIPE_UNIFORM_MEMBERS } u;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 fragColor;

void main() {
  vec3 top = u.backgroundTop.rgb;
  vec3 bottom = u.backgroundBottom.rgb;
  vec3 c = mix(top, bottom, smoothstep(0.0, 1.0, uv.y));
  // A wide, faint glow a little above the centre lifts the middle of the frame.
  float r = length((uv - vec2(0.5, 0.42)) * vec2(1.25, 1.0));
  c += top * 1.6 * (1.0 - smoothstep(0.0, 0.75, r));
  c *= mix(1.0, 0.7, smoothstep(0.45, 1.0, r));
  fragColor = vec4(linearToSrgb(c) + ditherNoise(gl_FragCoord.xy), 1.0);
}
