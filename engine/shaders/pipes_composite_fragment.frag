// The pipes' frame from the backdrop (drawn once per size) and the pipes' multisample target, in
// which they were drawn over transparent black: each sample holds colour times coverage and the
// coverage. Averaging the samples and laying them over the backdrop gives the same sums as
// blending onto the backdrop per sample and resolving. Rectangles without pipes copy the backdrop.
layout(FRAGMENT_TEXTURE(0)) uniform sampler2DMS pipes;
layout(FRAGMENT_TEXTURE(1)) uniform sampler2D backdrop;
// x: 1 where the pipes are to be resolved, 0 for the plain backdrop.
layout(std140, FRAGMENT_BYTES(0)) uniform PipesCompositeMode { vec4 mode; };

layout(location = 0) out vec4 fragColor;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec3 back = texelFetch(backdrop, p, 0).rgb;
  if (mode.x < 0.5) {
    fragColor = vec4(back, 1.0);
    return;
  }
  int n = textureSamples(pipes);
  vec4 sum = vec4(0.0);
  for (int i = 0; i < n; ++i) sum += texelFetch(pipes, p, i);
  vec4 c = sum / float(n);
  fragColor = vec4(c.rgb + (1.0 - c.a) * back, 1.0);
}
