// The pipes resolved onto the backdrop (drawn once per size) where they may be. They were drawn
// over transparent black, so each sample of their multisample target holds colour times coverage
// and the coverage: averaging the samples and laying them over the backdrop gives the same sums
// as blending onto the backdrop per sample and resolving.
layout(FRAGMENT_TEXTURE(0)) uniform sampler2DMS pipes;
layout(FRAGMENT_TEXTURE(1)) uniform sampler2D backdrop;

layout(location = 0) out vec4 fragColor;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  int n = textureSamples(pipes);
  vec4 sum = vec4(0.0);
  for (int i = 0; i < n; ++i) sum += texelFetch(pipes, p, i);
  vec4 c = sum / float(n);
  fragColor = vec4(c.rgb + (1.0 - c.a) * texelFetch(backdrop, p, 0).rgb, 1.0);
}
